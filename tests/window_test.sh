#!/usr/bin/env bash
# The program in a real X window (Xvfb), driven by real key presses (xdotool) from the
# notice to a word typed on both keyboards, then ended with Escape. At every step the
# window must show exactly what a scripted run with the same buttons saves as its snapshot,
# and a few screens are checked pixel by pixel: the notice gives way to the main menu, whose
# highlighted first item is black text, and the typed word appears on both keyboards.
# Usage: window_test.sh PROGRAM
# Needs Xvfb (xvfb), xdotool (xdotool), convert, import and compare (imagemagick).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: window_test.sh PROGRAM"
[ -x "$1" ] || fail "no program at $1"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
appdir="$(dirname "$program")"

for need in Xvfb:xvfb xdotool:xdotool convert:imagemagick import:imagemagick \
    compare:imagemagick; do
    command -v "${need%%:*}" >/dev/null ||
        fail "${need%%:*} is missing (Debian package ${need##*:})"
done

# Time limits, in seconds.
readonly kStartLimit=30  # the X server, the window
readonly kStepLimit=20   # one key's effect on the window
readonly kExitLimit=15   # Escape to the program's end

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
    local status=$?
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "screens and logs kept in $work" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# ---------------------------------------------------------------------------------------
# The road: each step is one key, the button it stands for, and the name of the screen it
# leads to. The first step, the notice, is no key.

declare -A button_of_key=([x]=CROSS [s]=CIRCLE [v]=SELECT [Down]=DOWN)
steps=(
    "-:notice"
    "x:main-menu"
    "Down:main-menu-dictionary"
    "x:dictionary-menu"
    "x:multitap"
    "x:multitap-a"
    "x:multitap-b"
    "x:multitap-c"
    "s:multitap-word"
    "v:qwerty"
    "x:qwerty-word"
)

# ---------------------------------------------------------------------------------------
# Pictures

# The count of pixels of IMAGE inside AREA (WxH+X+Y) for which the -fx CONDITION holds.
count_pixels() {
    convert "$1" -crop "$2" +repage -fx "$3" -format '%[fx:round(mean*w*h)]' info:
}
# Black: every channel below 60 of 255, as the cores of bold black text. Dark: the mean of
# the channels below 3/4, as the thin black text of the typed word on its white plate.
readonly kBlack='max(r,max(g,b))<0.235'
readonly kDark='(r+g+b)/3<0.75'

# The count of pixels in which two images differ.
differing_pixels() {
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

# The root-mean-square difference of two images, from 0 (equal) to 1.
distance() {
    compare -metric RMSE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true
}

# Saves the program's screen (the top-left 480x272 of the X screen) as NAME.png.
capture() {
    import -display "$display" -window root "$work/root.png" &&
        convert "$work/root.png" -crop 480x272+0+0 +repage "$work/$1.png"
}

# ---------------------------------------------------------------------------------------
# The scripted run: the same buttons, one snapshot per step.

script="$work/road.txt"
echo NONE >"$script"  # the priming read
samples=1
declare -A snapshot_of=()
for step in "${steps[@]}"; do
    key=${step%%:*}
    if [ "$key" != "-" ]; then
        printf '%s\nNONE\n' "${button_of_key[$key]}" >>"$script"
        samples=$((samples + 2))
    fi
    snapshot_of[${step##*:}]=$(printf '%s/reference/%04d.bmp' "$work" $((samples + 1)))
done
# One more sample, so that the last step's snapshot is taken.
echo NONE >>"$script"

(cd "$appdir" && env -u DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    PSP_HOST_NO_DELAY=1 PSP_HOST_INPUT="$script" PSP_HOST_SNAPSHOTS="$work/reference" \
    "$program" 2>"$work/reference.log") || fail "the scripted run failed (see $work/reference.log)"
for step in "${steps[@]}"; do
    [ -f "${snapshot_of[${step##*:}]}" ] || fail "the scripted run saved no snapshot for ${step##*:}"
done

# ---------------------------------------------------------------------------------------
# The X server, on a free display: Xvfb takes the first one whose lock it gets and writes
# its number to -displayfd once it accepts clients.

display=""
start_xvfb() {
    local i
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for ((i = 0; i < kStartLimit * 10; i++)); do
        if read -r display <"$work/display" && [ -n "$display" ]; then
            display=":$display"
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended at its start (see $work/xvfb.log)"
        sleep 0.1
    done
    fail "Xvfb did not start within ${kStartLimit}s (see $work/xvfb.log)"
}
start_xvfb
export DISPLAY="$display"
[ "$(xdotool getdisplaygeometry)" = "640 480" ] || fail "the X screen is not 640x480"

# ---------------------------------------------------------------------------------------
# The program in its window.

start_program() {
    (cd "$appdir" && exec env -u PSP_HOST_INPUT -u PSP_HOST_SNAPSHOTS -u PSP_HOST_REALTIME \
        SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy PSP_HOST_NO_DELAY=1 \
        "$program" 2>"$work/program.log") &
    app_pid=$!
}

# Waits for the program's window; a start on which SDL could not reach the X server that
# had just come up is tried again, twice at most.
window=""
for attempt in 1 2 3; do
    start_program
    for ((i = 0; i < kStartLimit * 10; i++)); do
        if grep -q "unable to initialize SDL" "$work/program.log"; then
            # It runs on without video: stop it and start again.
            kill "$app_pid" 2>/dev/null || true
            wait "$app_pid" 2>/dev/null || true
            [ "$attempt" -lt 3 ] && continue 2
            fail "SDL could not open the display three times: $(tail -c 2000 "$work/program.log")"
        fi
        kill -0 "$app_pid" 2>/dev/null ||
            fail "the program ended before its window appeared: $(tail -c 2000 "$work/program.log")"
        window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break 2
        sleep 0.1
    done
    break
done
[ -n "$window" ] || fail "no window of the program within ${kStartLimit}s"

geometry=$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=' |
    tr '\n' ' ')
[ "$geometry" = "X=0 Y=0 WIDTH=480 HEIGHT=272 " ] ||
    fail "the window is not 480x272 at the screen's top-left corner: $geometry"
xdotool windowfocus --sync "$window"

# Waits until the window shows the scripted run's snapshot of screen NAME.
wait_for_screen() {
    local name=$1 deadline=$((SECONDS + kStepLimit)) differing=""
    while ((SECONDS < deadline)); do
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended on the way to $name"
        capture "$name"
        differing=$(differing_pixels "$work/$name.png" "${snapshot_of[$name]}")
        [ "$differing" = "0" ] && return 0
        sleep 0.2
    done
    fail "the window does not show $name within ${kStepLimit}s ($differing pixels differ" \
        "from the scripted run's snapshot)"
}

for step in "${steps[@]}"; do
    key=${step%%:*}
    name=${step##*:}
    if [ "$key" != "-" ]; then
        # Released at once: the tap falls between two of the program's samples and must
        # still count.
        xdotool key --delay 0 "$key"
    fi
    wait_for_screen "$name"
    sleep 0.1  # the release reaches a sample before the next press
done

# ---------------------------------------------------------------------------------------
# What the screens show.

shot() {
    echo "$work/$1.png"
}
expect_at_least() {  # WHAT COUNT MINIMUM
    [ "$2" -ge "$3" ] || fail "$1: $2, expected at least $3"
}
expect_none() {  # WHAT COUNT
    [ "$2" -eq 0 ] || fail "$1: $2, expected none"
}

notice_to_main=$(distance "$(shot notice)" "$(shot main-menu)")
awk -v d="$notice_to_main" 'BEGIN { exit !(d > 0.2) }' ||
    fail "the main menu hardly differs from the notice (RMS difference $notice_to_main)"

# The main menu's first item is highlighted: bold black text on its plate, none on the
# second one's; after Down the second item has it.
readonly kFirstItem=30x22+71+95
readonly kSecondItem=30x22+71+138
expect_at_least "black pixels on the first main-menu item" \
    "$(count_pixels "$(shot main-menu)" "$kFirstItem" "$kBlack")" 10
expect_none "black pixels on the second main-menu item" \
    "$(count_pixels "$(shot main-menu)" "$kSecondItem" "$kBlack")"
expect_at_least "black pixels on the second main-menu item after Down" \
    "$(count_pixels "$(shot main-menu-dictionary)" "$kSecondItem" "$kBlack")" 10

# The word area of the multi-tap keyboard: empty at first and while a key's characters are
# stepped through; the committed "c" is there.
readonly kMobileWord=156x16+144+48
for name in multitap multitap-c; do
    expect_none "dark pixels in the word area ($name)" \
        "$(count_pixels "$(shot "$name")" "$kMobileWord" "$kDark")"
done
word_ink=$(count_pixels "$(shot multitap-word)" "$kMobileWord" "$kDark")
expect_at_least "dark pixels in the word area after circle" "$word_ink" 8

# The QWERTY keyboard shows the word too, and longer after cross typed its first key.
readonly kQwertyWord=156x16+15+48
qwerty_ink=$(count_pixels "$(shot qwerty)" "$kQwertyWord" "$kDark")
typed_ink=$(count_pixels "$(shot qwerty-word)" "$kQwertyWord" "$kDark")
expect_at_least "dark pixels in the QWERTY word area" "$qwerty_ink" 8
expect_at_least "dark pixels in the QWERTY word area after typing" "$typed_ink" \
    $((qwerty_ink + 8))

# ---------------------------------------------------------------------------------------
# Escape ends the program with status 0.

xdotool key Escape
status=""
deadline=$((SECONDS + kExitLimit))
while ((SECONDS < deadline)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        status=0
        wait "$app_pid" || status=$?
        app_pid=""
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "the program still runs ${kExitLimit}s after Escape"
[ "$status" -eq 0 ] || fail "the program ended with status $status after Escape" \
    "($(tr '\n' ' ' <"$work/program.log"))"

echo "window test passed: ${#steps[@]} screens, Escape ended the program with status 0"
