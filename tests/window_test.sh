#!/usr/bin/env bash
# The program in a real X window (Xvfb), driven by real key presses (xdotool) from the
# notice to a word typed on both keyboards, then ended with Escape. At every step the
# window must show exactly what a scripted run with the same buttons saves as its snapshot,
# and a few screens are checked pixel by pixel: the notice gives way to the main menu, whose
# highlighted first item is black text, and the typed word appears on both keyboards.
# Every step has a time limit of its own, and the whole test one (well under ctest's 180 s);
# a step that fails or runs out of time is named in one "FAIL: step ...:" line.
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
readonly kTotalLimit=150  # the whole test
readonly kRunLimit=60     # the scripted run
readonly kStartLimit=30   # the X server, the window
readonly kStepLimit=20    # one key's effect on the window
readonly kExitLimit=15    # Escape to the program's end
readonly kToolLimit=15    # one call of xdotool or of an ImageMagick tool

# The limit $1, cut to what is left of the whole test's; fails the step $2 when nothing is.
limit_of() {
    local left=$((kTotalLimit - SECONDS))
    ((left > 0)) || fail "step $2: the test's ${kTotalLimit}s are used up"
    echo $(($1 < left ? $1 : left))
}

# bounded STEP LIMIT COMMAND...: runs the external COMMAND for at most LIMIT seconds (and
# no longer than the test has left); fails STEP when it runs out of time, else gives the
# command's status.
bounded() {
    local name=$1 limit status=0
    limit=$(limit_of "$2" "$name") || exit 1
    shift 2
    timeout -k 2 "$limit" "$@" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "step $name: no end within ${limit}s ($*)"
    fi
    return "$status"
}

# step STEP LIMIT COMMAND...: as bounded, and fails STEP when the command fails.
step() {
    local name=$1 status=0
    bounded "$@" || status=$?
    [ "$status" -eq 0 ] || fail "step $name: status $status ($(printf '%s ' "${@:3}"))"
}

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
    step "count pixels of $(basename "$1") in $2" "$kToolLimit" \
        convert "$1" -crop "$2" +repage -fx "$3" -format '%[fx:round(mean*w*h)]' info:
}
# Black: every channel below 60 of 255, as the cores of bold black text. Dark: the mean of
# the channels below 3/4, as the thin black text of the typed word on its white plate.
readonly kBlack='max(r,max(g,b))<0.235'
readonly kDark='(r+g+b)/3<0.75'

# The count of pixels in which two images differ (compare's status 1 means they differ).
differing_pixels() {
    bounded "compare with the snapshot of $(basename "$2")" "$kToolLimit" \
        compare -metric AE "$1" "$2" null: 2>&1 || true
}

# The root-mean-square difference of two images, from 0 (equal) to 1.
distance() {
    local out
    out=$(bounded "distance of $(basename "$1") and $(basename "$2")" "$kToolLimit" \
        compare -metric RMSE "$1" "$2" null: 2>&1) || [ -n "$out" ] || exit 1
    sed -n 's/.*(\(.*\)).*/\1/p' <<<"$out"
}

# Saves the program's screen (the top-left 480x272 of the X screen) as NAME.png.
capture() {
    step "screen capture for $1" "$kToolLimit" \
        import -display "$display" -window root "$work/root.png"
    step "screen crop for $1" "$kToolLimit" \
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

(cd "$appdir" && step "scripted run (see $work/reference.log)" "$kRunLimit" \
    env -u DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    PSP_HOST_NO_DELAY=1 PSP_HOST_INPUT="$script" PSP_HOST_SNAPSHOTS="$work/reference" \
    "$program" 2>"$work/reference.log")
for step in "${steps[@]}"; do
    [ -f "${snapshot_of[${step##*:}]}" ] || fail "step scripted run: no snapshot for ${step##*:}"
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
    local deadline
    deadline=$((SECONDS + $(limit_of "$kStartLimit" "X server start")))
    while ((SECONDS < deadline)); do
        if read -r display <"$work/display" && [ -n "$display" ]; then
            display=":$display"
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null ||
            fail "step X server start: Xvfb ended (see $work/xvfb.log)"
        sleep 0.1
    done
    fail "step X server start: Xvfb did not start within ${kStartLimit}s (see $work/xvfb.log)"
}
start_xvfb
export DISPLAY="$display"
screen_size=$(step "X screen size" "$kToolLimit" xdotool getdisplaygeometry) || exit 1
[ "$screen_size" = "640 480" ] || fail "step X screen size: $screen_size, not 640x480"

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
window_deadline=$((SECONDS + $(limit_of "$kStartLimit" "window wait")))
for attempt in 1 2 3; do
    start_program
    while ((SECONDS < window_deadline)); do
        if grep -q "unable to initialize SDL" "$work/program.log"; then
            # It runs on without video: stop it and start again.
            kill "$app_pid" 2>/dev/null || true
            wait "$app_pid" 2>/dev/null || true
            [ "$attempt" -lt 3 ] && continue 2
            fail "step window wait: SDL could not open the display three times:" \
                "$(tail -c 2000 "$work/program.log")"
        fi
        kill -0 "$app_pid" 2>/dev/null ||
            fail "step window wait: the program ended before its window appeared:" \
                "$(tail -c 2000 "$work/program.log")"
        window=$(bounded "window wait" 5 xdotool search --onlyvisible --pid "$app_pid" \
            2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break 2
        sleep 0.1
    done
    break
done
[ -n "$window" ] || fail "step window wait: no window of the program within ${kStartLimit}s"

geometry=$(step "window geometry" "$kToolLimit" xdotool getwindowgeometry --shell "$window") ||
    exit 1
geometry=$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$geometry" | tr '\n' ' ')
[ "$geometry" = "X=0 Y=0 WIDTH=480 HEIGHT=272 " ] ||
    fail "step window geometry: not 480x272 at the screen's top-left corner: $geometry"
step "window focus" "$kToolLimit" xdotool windowfocus --sync "$window"

# Waits until the window shows the scripted run's snapshot of screen NAME.
wait_for_screen() {
    local name=$1 deadline differing=""
    deadline=$((SECONDS + $(limit_of "$kStepLimit" "screen $name")))
    while ((SECONDS < deadline)); do
        kill -0 "$app_pid" 2>/dev/null || fail "step screen $name: the program ended on the way"
        capture "$name"
        differing=$(differing_pixels "$work/$name.png" "${snapshot_of[$name]}") || exit 1
        [ "$differing" = "0" ] && return 0
        sleep 0.2
    done
    fail "step screen $name: not shown within ${kStepLimit}s ($differing pixels differ" \
        "from the scripted run's snapshot)"
}

for step in "${steps[@]}"; do
    key=${step%%:*}
    name=${step##*:}
    if [ "$key" != "-" ]; then
        # Released at once: the tap falls between two of the program's samples and must
        # still count.
        step "key $key for $name" "$kToolLimit" xdotool key --delay 0 "$key"
    fi
    wait_for_screen "$name"
    sleep 0.1  # the release reaches a sample before the next press
done

# ---------------------------------------------------------------------------------------
# What the screens show.

shot() {
    echo "$work/$1.png"
}
# An empty COUNT: its step has failed and said so.
expect_at_least() {  # WHAT COUNT MINIMUM
    [ -n "$2" ] || exit 1
    [ "$2" -ge "$3" ] || fail "step check: $1: $2, expected at least $3"
}
expect_none() {  # WHAT COUNT
    [ -n "$2" ] || exit 1
    [ "$2" -eq 0 ] || fail "step check: $1: $2, expected none"
}

notice_to_main=$(distance "$(shot notice)" "$(shot main-menu)")
[ -n "$notice_to_main" ] || exit 1
awk -v d="$notice_to_main" 'BEGIN { exit !(d > 0.2) }' ||
    fail "step check: the main menu hardly differs from the notice (RMS difference $notice_to_main)"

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
word_ink=$(count_pixels "$(shot multitap-word)" "$kMobileWord" "$kDark") || exit 1
expect_at_least "dark pixels in the word area after circle" "$word_ink" 8

# The QWERTY keyboard shows the word too, and longer after cross typed its first key.
readonly kQwertyWord=156x16+15+48
qwerty_ink=$(count_pixels "$(shot qwerty)" "$kQwertyWord" "$kDark") || exit 1
typed_ink=$(count_pixels "$(shot qwerty-word)" "$kQwertyWord" "$kDark") || exit 1
expect_at_least "dark pixels in the QWERTY word area" "$qwerty_ink" 8
expect_at_least "dark pixels in the QWERTY word area after typing" "$typed_ink" \
    $((qwerty_ink + 8))

# ---------------------------------------------------------------------------------------
# Escape ends the program with status 0.

step "key Escape" "$kToolLimit" xdotool key Escape
status=""
deadline=$((SECONDS + $(limit_of "$kExitLimit" "exit after Escape")))
while ((SECONDS < deadline)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
        status=0
        wait "$app_pid" || status=$?
        app_pid=""
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "step exit after Escape: the program still runs ${kExitLimit}s after it"
[ "$status" -eq 0 ] || fail "step exit after Escape: the program ended with status $status" \
    "($(tr '\n' ' ' <"$work/program.log"))"

echo "window test passed: ${#steps[@]} screens, Escape ended the program with status 0"
