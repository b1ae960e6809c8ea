#!/usr/bin/env bash
# scripts/run.sh as a user runs it, on a copy of the source tree taken now, so that its
# builds stay out of the suite's own build folders:
#   - any argument but --music: the usage line, status 2, nothing built;
#   - SIGTERM to the script, Ctrl-C or the terminal's hangup (SIGINT or SIGHUP to its
#     process group) while it compiles: status 143, 130 or 129, no process of the build is
#     left and no program was made;
#   - two run.sh at once in the half-built tree, the plain program without DISPLAY and the
#     music program with a DISPLAY that does not open (one line says so): one waits for the
#     other's build (one line says so), and both run on a 480x272 virtual X screen of their
#     own whose number is printed; Ctrl-C ends both with status 0;
#   - on the virtual X screen, Escape, SIGTERM to the script and SIGHUP to its process group
#     (the terminal closed): status 0; then, although the music program was removed before
#     these runs of the plain one, the install command lays out both programs, the three
#     objects and the data folders;
#   - a program that refuses to start: its status is the script's;
#   - a DISPLAY that opens: the program's window there, no virtual X screen; closing the
#     window (as a window manager asks for it): status 0;
#   - Ctrl-C or SIGTERM right after the virtual screen's line, while the program loads:
#     status 0, or the signal's own status when the program had not taken the signals yet.
# After each run no process of it is left (its X server neither), nor a temporary file.
# Every wait has a time limit; a failing case is named in one "FAIL:" line.
# Usage: run_script_test.sh
# Needs Xvfb (xvfb), xdotool (xdotool), c++ and the X11 headers (build-essential, libx11-dev).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 0 ] || fail "usage: run_script_test.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
for need in Xvfb:xvfb xdotool:xdotool c++:build-essential; do
    command -v "${need%%:*}" >/dev/null ||
        fail "${need%%:*} is missing (Debian package ${need##*:})"
done

readonly kLimit=60        # seconds for one wait: a window, an end
readonly kBuildLimit=600  # seconds for a build of both programs, two at once on a busy machine

work="$(mktemp -d)"
tree="$work/tree"
own_xvfb=""
runs=()  # every run started: its process group

# The processes with a TMPDIR in $work/NAME (the pattern NAME): what the runs started, in
# any process group.
processes_of() {
    { grep -l -z -x "TMPDIR=$work/$1\.tmp" /proc/[0-9]*/environ 2>/dev/null || true; } |
        cut -d/ -f3
}

# The command lines of the processes PID...
described() {
    local pid
    for pid in "$@"; do
        echo "$pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
}

cleanup() {
    local status=$? pid
    for pid in "${runs[@]}" $(processes_of ".*"); do
        kill -KILL -- "-$pid" "$pid" 2>/dev/null || true
    done
    if [ -n "$own_xvfb" ]; then
        kill "$own_xvfb" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "outputs kept in $work" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mkdir -p "$tree"
for part in CMakeLists.txt src host images fonts music scripts tests; do
    cp -R "$root/$part" "$tree/"
done
[ ! -e "$root/bench" ] || cp -R "$root/bench" "$tree/"
app="$tree/build/normal/app"

# close_window WINDOW: asks the window's program to close it, as a window manager does when
# its close button is pressed.
c++ -x c++ -o "$work/close_window" - -lX11 <<'EOF' || fail "cannot build close_window"
#include <X11/Xlib.h>
#include <cstdlib>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (argc != 2 || display == nullptr) {
        return 1;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::strtoul(argv[1], nullptr, 0);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return 0;
}
EOF

# A display number that nothing uses: no socket (in /tmp or abstract), no lock file. A stale
# one, left by a server that crashed, counts as used and stays. Far above the numbers that
# Xvfb -displayfd takes (the lowest free ones), and wide enough for any number of test runs.
free_display() {
    local n sockets
    sockets=$(cat /proc/net/unix)$'\n'
    for ((n = 1000; n < 30000; n++)); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] &&
            [[ "$sockets" != *"@/tmp/.X11-unix/X$n"$'\n'* ]]; then
            echo "$n"
            return 0
        fi
    done
    fail "no free display number from 1000 to 29999"
}

# ---------------------------------------------------------------------------------------
# Running the script

# start_run CASE [-u VAR | VAR=VALUE]... -- [ARG...]: starts run.sh in a process group of its
# own (as a terminal's foreground job), with TMPDIR in a scratch folder of its own
# ($work/CASE.tmp) and the splash waits skipped. Its output goes to $work/CASE.out.
start_run() {
    current=$1
    shift
    local vars=()
    while [ "$1" != "--" ]; do
        vars+=("$1")
        shift
    done
    shift
    mkdir "$work/$current.tmp"
    set -m
    env -u SDL_VIDEODRIVER "${vars[@]}" TMPDIR="$work/$current.tmp" SDL_AUDIODRIVER=dummy \
        PSP_HOST_NO_DELAY=1 bash "$tree/scripts/run.sh" "$@" </dev/null \
        >"$work/$current.out" 2>&1 &
    run_pid=$!
    set +m
    runs+=("$run_pid")
}

# use_run CASE PID: the helpers below act on the run of CASE, started with PID.
use_run() {
    current=$1
    run_pid=$2
}

last_lines() {
    tail -n 3 "$work/$current.out"
}

# Waits for the run's end; sets status to its status.
wait_for_end() {
    local i
    for ((i = 0; i < kLimit * 10; i++)); do
        if ! kill -0 "$run_pid" 2>/dev/null; then
            status=0
            wait "$run_pid" || status=$?
            return 0
        fi
        sleep 0.1
    done
    fail "$current: run.sh still runs after ${kLimit}s: $(last_lines)"
}

# wait_for_output LINE-REGEX [SECONDS]: waits for the line in the run's output, at most
# SECONDS (kLimit) and looking every 10 ms; prints the matching line.
wait_for_output() {
    local limit=${2:-$kLimit} line
    local end=$((SECONDS + limit))
    while ((SECONDS < end)); do
        if line=$(grep -E -m 1 "$1" "$work/$current.out"); then
            echo "$line"
            return 0
        fi
        kill -0 "$run_pid" 2>/dev/null ||
            fail "$current: run.sh ended without printing /$1/: $(last_lines)"
        sleep 0.01
    done
    fail "$current: no line /$1/ within ${limit}s"
}

# wait_for_process PATH-PATTERN [SECONDS]: waits for a process of the run whose program
# matches PATH-PATTERN; prints "PID PATH".
wait_for_process() {
    local limit=${2:-$kLimit} pid exe
    local end=$((SECONDS + limit))
    while ((SECONDS < end)); do
        for pid in $(processes_of "$current"); do
            exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
            # shellcheck disable=SC2053  # a pattern
            if [[ "$exe" == $1 ]]; then
                echo "$pid $exe"
                return 0
            fi
        done
        kill -0 "$run_pid" 2>/dev/null ||
            fail "$current: run.sh ended before running $1: $(last_lines)"
        sleep 0.1
    done
    fail "$current: no process of $1 within ${limit}s"
}

# Waits for a visible window of process PID on display DISPLAY; prints its id.
wait_for_window() {
    local i window
    for ((i = 0; i < kLimit * 10; i++)); do
        window=$(DISPLAY=$2 timeout 5 xdotool search --onlyvisible --pid "$1" 2>/dev/null |
            head -n 1) || true
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        kill -0 "$1" 2>/dev/null ||
            fail "$current: the program ended without a window on $2: $(last_lines)"
        sleep 0.1
    done
    fail "$current: no window of the program on display $2 within ${kLimit}s"
}

# The virtual X screen's number from run.sh's line; checks its size.
virtual_display() {
    local line number size
    line=$(wait_for_output "virtual X screen on display :[0-9]+") || exit 1
    number=$(sed -E 's/.*display :([0-9]+).*/\1/' <<<"$line")
    size=$(DISPLAY=":$number" timeout 10 xdotool getdisplaygeometry) ||
        fail "$current: display :$number does not answer"
    [ "$size" = "480 272" ] || fail "$current: the virtual X screen is $size, not 480 272"
    echo "$number"
}

# The program EXPECTED of the run, on display DISPLAY: checks that it runs and shows its
# window there; prints "PID WINDOW".
program_window() {
    local program pid exe window
    program=$(wait_for_process "$app/*") || exit 1
    read -r pid exe <<<"$program"
    [ "$exe" = "$app/$1" ] || fail "$current: runs $exe, expected $app/$1"
    window=$(wait_for_window "$pid" "$2") || exit 1
    echo "$pid $window"
}

# After the run's end: nothing of it is left, no process (its X server neither), no
# temporary file.
expect_nothing_left() {
    local left
    left=$(processes_of "$current")
    # shellcheck disable=SC2086  # one pid a word
    [ -z "$left" ] || fail "$current: processes left of the run: $(described $left)"
    left=$(ls -A "$work/$current.tmp")
    [ -z "$left" ] || fail "$current: left in TMPDIR: $left"
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "$current: status $status, expected $1: $(last_lines)"
    ! grep -q "unable to initialize SDL" "$work/$current.out" ||
        fail "$current: the program could not initialize SDL: $(cat "$work/$current.out")"
}

# ---------------------------------------------------------------------------------------
# Arguments other than --music: usage, status 2, nothing built.

for args in "--help" "--Music" "-m" "music" "" "--music --music" "--music extra"; do
    if [ -z "$args" ]; then
        set -- ""
    else
        read -r -a words <<<"$args"
        set -- "${words[@]}"
    fi
    current="arguments '$args'"
    status=0
    timeout -k 5 "$kLimit" bash "$tree/scripts/run.sh" "$@" </dev/null >"$work/usage.out" \
        2>"$work/usage.err" || status=$?
    [ "$status" -eq 2 ] || fail "$current: status $status, expected 2"
    [ ! -s "$work/usage.out" ] || fail "$current: wrote on standard output: $(cat "$work/usage.out")"
    [ "$(cat "$work/usage.err")" = "usage: scripts/run.sh [--music]" ] ||
        fail "$current: standard error is not the usage line: $(cat "$work/usage.err")"
    [ ! -e "$tree/build" ] || fail "$current: something was built"
done
set --
echo "ok: 7 wrong argument lists: usage, status 2, nothing built"

# ---------------------------------------------------------------------------------------
# An exit request while the script compiles: it ends with the signal's status, and its
# build with it. "SIGNAL TARGET STATUS": TARGET "group" is the run's process group (as the
# terminal sends Ctrl-C and its hangup), "script" run.sh alone.

for row in "TERM script 143" "INT group 130" "HUP group 129"; do
    read -r signal target expected <<<"$row"
    start_run "build-SIG$signal-to-$target" -u DISPLAY --
    wait_for_process "*/cc1plus" "$kBuildLimit" >/dev/null
    if [ "$target" = group ]; then
        kill -"$signal" -- "-$run_pid"
    else
        kill -"$signal" "$run_pid"
    fi
    wait_for_end
    expect_status "$expected"
    expect_nothing_left
    for file in dictionary_app dictionary_app_music; do
        [ ! -e "$app/$file" ] || fail "$current: the build went on to $file"
    done
    echo "ok: SIG$signal to the $target during the build: status $expected, the build stopped"
done

# ---------------------------------------------------------------------------------------
# Two run.sh at once on the half-built tree: both build and run on virtual screens of their
# own; Ctrl-C ends them.

stale=$(free_display)
start_run pair-plain -u DISPLAY --
plain=$run_pid
start_run pair-music DISPLAY=":$stale" -- --music
music=$run_pid
wait_for_output "^run.sh: display :$stale cannot be opened" "$kBuildLimit" >/dev/null
for pair in "pair-plain $plain dictionary_app" "pair-music $music dictionary_app_music"; do
    read -r name pid expected <<<"$pair"
    use_run "$name" "$pid"
    wait_for_output "virtual X screen on display" "$kBuildLimit" >/dev/null
    number=$(virtual_display) || exit 1
    program_window "$expected" ":$number" >/dev/null
done
for pair in "pair-plain $plain" "pair-music $music"; do
    read -r name pid <<<"$pair"
    use_run "$name" "$pid"
    kill -INT -- "-$run_pid"
    wait_for_end
    expect_status 0
    expect_nothing_left
done
waited=$(grep -l "^run.sh: another run.sh builds in build/normal: waiting for it$" \
    "$work/pair-plain.out" "$work/pair-music.out" | wc -l)
[ "$waited" -eq 1 ] || fail "two at once: $waited of the two runs waited for the other's build"
echo "ok: two run.sh at once (one with display :$stale, which does not open): one waited for" \
    "the other's build; both programs on virtual screens; Ctrl-C, status 0"

# ---------------------------------------------------------------------------------------
# The other ends on the virtual X screen: status 0. The first run, of the plain program,
# builds the music program again too, for the install command after them.

rm "$app/dictionary_app_music"

for end in Escape TERM-to-script HUP-to-group; do
    start_run "end-$end" -u DISPLAY --
    number=$(virtual_display) || exit 1
    shown=$(program_window dictionary_app ":$number") || exit 1
    read -r pid window <<<"$shown"
    case $end in
    Escape)
        DISPLAY=":$number" timeout 10 xdotool windowfocus --sync "$window" ||
            fail "$current: cannot focus the window"
        # The program may end, and its X server go, before xdotool has sent the release.
        DISPLAY=":$number" timeout 10 xdotool key Escape 2>/dev/null || true
        ;;
    TERM-to-script) kill -TERM "$run_pid" ;;
    HUP-to-group) kill -HUP -- "-$run_pid" ;;
    esac
    wait_for_end
    expect_status 0
    expect_nothing_left
    echo "ok: $end on the virtual X screen: status 0, nothing left"
done

# The install command after the plain program's runs.
cmake --install "$tree/build/normal" --prefix "$work/installed" >"$work/install.out" 2>&1 ||
    fail "install after run.sh: $(tail -n 3 "$work/install.out")"
for file in dictionary_app dictionary_app_music; do
    [ -x "$work/installed/$file" ] || fail "install after run.sh: no $file"
done
for object in CSurface.o CMenuSurface.o CKeyboardSurface.o; do
    [ -s "$work/installed/$object" ] || fail "install after run.sh: no $object"
done
for folder in images fonts music; do
    [ -d "$work/installed/$folder" ] || fail "install after run.sh: no $folder"
done
echo "ok: the install command after run.sh"

# A program that refuses to start (a setting it refuses): its status is the script's.
start_run refused -u DISPLAY PSP_HOST_INPUT="$work/no-such-script.txt" --
wait_for_end
grep -q "^psphost: PSP_HOST_INPUT" "$work/$current.out" ||
    fail "$current: no refusal of the program: $(last_lines)"
expect_status 2
expect_nothing_left
echo "ok: the program refuses to start: its status 2, nothing left"

# ---------------------------------------------------------------------------------------
# A DISPLAY that opens: the program's window there, no virtual screen; closing the window.

: >"$work/own-display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 3>"$work/own-display" \
    >"$work/own-xvfb.log" 2>&1 &
own_xvfb=$!
own=""
for ((i = 0; i < kLimit * 10; i++)); do
    if read -r own <"$work/own-display" && [ -n "$own" ]; then
        break
    fi
    kill -0 "$own_xvfb" 2>/dev/null || fail "own X server: Xvfb ended: $(cat "$work/own-xvfb.log")"
    sleep 0.1
done
[ -n "$own" ] || fail "own X server: not started within ${kLimit}s"
start_run display DISPLAY=":$own" --
shown=$(program_window dictionary_app ":$own") || exit 1
read -r pid window <<<"$shown"
! grep -q "virtual X screen" "$work/$current.out" ||
    fail "$current: a virtual X screen although :$own opens: $(cat "$work/$current.out")"
for pid in $(processes_of "$current"); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$(readlink -f "$(command -v Xvfb)")" ] ||
        fail "$current: an X server was started although :$own opens"
done
DISPLAY=":$own" "$work/close_window" "$window" || fail "$current: cannot close the window"
wait_for_end
expect_status 0
expect_nothing_left
echo "ok: DISPLAY :$own opens: the window there, no virtual X screen; closed, status 0"

# ---------------------------------------------------------------------------------------
# Exit requests right after the virtual screen's line, while the program loads: status 0,
# or the signal's own when the program had not taken the signals yet; nothing left.

for row in "INT group 0" "INT group 0.1" "TERM script 0"; do
    read -r signal target delay <<<"$row"
    start_run "early-SIG$signal-to-$target-after-${delay}s" -u DISPLAY --
    wait_for_output "virtual X screen on display :[0-9]+" >/dev/null
    sleep "$delay"
    if [ "$target" = group ]; then
        kill -"$signal" -- "-$run_pid"
    else
        kill -"$signal" "$run_pid"
    fi
    wait_for_end
    [ "$status" -eq 0 ] || [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
        fail "$current: status $status: $(last_lines)"
    expect_nothing_left
    echo "ok: SIG$signal to the $target ${delay}s after the virtual screen's line: status $status"
done

echo "run script test passed"
