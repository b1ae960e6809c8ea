#!/usr/bin/env bash
# scripts/run.sh as a user runs it, on a copy of the source tree taken now, so that its
# builds stay out of the suite's own build folders:
#   - any argument but --music: the usage line, status 2, nothing built;
#   - SIGTERM to the script during its build: one line, status 143, and no process of the
#     build is left;
#   - two run.sh at once in the fresh tree, the plain and the music program: the second waits
#     for the first's build, and both programs run (each on a virtual X screen of its own);
#   - DISPLAY set to a display that does not answer: one line says so, and the plain program
#     runs on a virtual X screen (an Xvfb that does not reset) whose number is printed;
#     its window is there, Escape ends it with status 0; then the install command works;
#   - no DISPLAY, --music: the music program on a virtual X screen; Ctrl-C (SIGINT to the
#     whole process group) ends it with status 0;
#   - no DISPLAY, SIGTERM to the script alone: status 0;
#   - no DISPLAY, a program that refuses to start: its status is the script's;
#   - a DISPLAY that answers: the program opens its window there, no virtual X screen;
#   - Ctrl-C (SIGINT to the group), SIGTERM to the script alone, SIGHUP to the group (the
#     terminal closed) at early moments after the virtual screen's line, from 0 to 0.2 s,
#     while the program loads: status 0.
# The virtual X screen is 480x272 and does not reset. After each run no process of it is
# left, nor its X server, nor a temporary folder.
# Every wait has a time limit; a failing case is named in one "FAIL:" line.
# Usage: run_script_test.sh
# Needs Xvfb (xvfb), xdotool (xdotool).
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 0 ] || fail "usage: run_script_test.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
for need in Xvfb:xvfb xdotool:xdotool setsid:util-linux; do
    command -v "${need%%:*}" >/dev/null ||
        fail "${need%%:*} is missing (Debian package ${need##*:})"
done

readonly kLimit=60         # seconds for one wait: a window, an end
readonly kBuildLimit=600   # seconds for a build of both programs, two at once on a busy machine

work="$(mktemp -d)"
tree="$work/tree"
own_xvfb=""
run_pid=""
runs=()  # every run started: its process group

# The processes with a TMPDIR in $work/NAME (the pattern NAME): what runs started, in any
# session.
processes_of() {
    { grep -l -z -x "TMPDIR=$work/$1\.tmp" /proc/[0-9]*/environ 2>/dev/null || true; } |
        cut -d/ -f3
}

cleanup() {
    local status=$? pid
    for pid in "${runs[@]}"; do
        kill -KILL -- "-$pid" 2>/dev/null || true
    done
    for pid in $(processes_of ".*"); do
        kill -KILL "$pid" 2>/dev/null || true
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

# ---------------------------------------------------------------------------------------
# Running the script

# start_run CASE [-u VAR | VAR=VALUE]... -- [ARG...]: starts run.sh in a session and process group
# of its own (as a terminal's foreground job; SIGINT not ignored), with TMPDIR in a scratch
# folder of its own ($work/CASE.tmp) and the splash waits skipped. Its output goes to
# $work/CASE.out.
start_run() {
    local name=$1
    shift
    local vars=()
    while [ "$1" != "--" ]; do
        vars+=("$1")
        shift
    done
    shift
    mkdir "$work/$name.tmp"
    (trap - INT && exec setsid env -u SDL_VIDEODRIVER "${vars[@]}" TMPDIR="$work/$name.tmp" \
        SDL_AUDIODRIVER=dummy PSP_HOST_NO_DELAY=1 bash "$tree/scripts/run.sh" "$@" \
        </dev/null >"$work/$name.out" 2>&1) &
    run_pid=$!
    runs+=("$run_pid")
    current=$name
}

# use_run CASE PID: the helpers below act on the run of CASE, started with PID.
use_run() {
    current=$1
    run_pid=$2
}

# Waits for the run's end; sets status to its status.
wait_for_end() {
    local i
    for ((i = 0; i < kLimit * 10; i++)); do
        if ! kill -0 "$run_pid" 2>/dev/null; then
            status=0
            wait "$run_pid" || status=$?
            run_pid=""
            return 0
        fi
        sleep 0.1
    done
    fail "$current: run.sh still runs after ${kLimit}s: $(tail -n 3 "$work/$current.out")"
}

# The processes left in the run's process group.
group_members() {
    ps -e -o pid=,pgid= | awk -v g="$1" '$2 == g { print $1 }'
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
            fail "$current: run.sh ended without printing /$1/: $(tail -n 3 "$work/$current.out")"
        sleep 0.01
    done
    fail "$current: no line /$1/ within ${limit}s"
}

# The pid of the program that the run started (a member of its process group that runs a
# program of the build), and its path on standard output as "PID PATH".
wait_for_program() {
    local i pid exe
    for ((i = 0; i < kLimit * 10; i++)); do
        for pid in $(group_members "$run_pid"); do
            exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
            case $exe in
            "$app"/*)
                echo "$pid $exe"
                return 0
                ;;
            esac
        done
        kill -0 "$run_pid" 2>/dev/null ||
            fail "$current: run.sh ended before the program ran: $(tail -n 3 "$work/$current.out")"
        sleep 0.1
    done
    fail "$current: no program of $app running within ${kLimit}s"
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
            fail "$current: the program ended without a window on $2: $(tail -n 3 "$work/$current.out")"
        sleep 0.1
    done
    fail "$current: no window of the program on display $2 within ${kLimit}s"
}

# The virtual X server of the run: an Xvfb that run.sh started.
kXvfb="$(readlink -f "$(command -v Xvfb)")"
readonly kXvfb
xvfb_of_run() {
    local pid
    for pid in $(ps -e -o pid=,ppid= | awk -v p="$run_pid" '$2 == p { print $1 }'); do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$kXvfb" ]; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# After the run with process group GROUP and virtual X server XVFB (none: ""): nothing is
# left, in its group or elsewhere.
expect_nothing_left() {
    local group=$1 server=$2 left
    left=$(group_members "$group")
    [ -z "$left" ] || fail "$current: processes left of the run: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    left=$(processes_of "$current")
    [ -z "$left" ] || fail "$current: processes left of the run: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
    left=$(ls -A "$work/$current.tmp")
    [ -z "$left" ] || fail "$current: left in TMPDIR: $left"
    if [ -n "$server" ]; then
        ! kill -0 "$server" 2>/dev/null || fail "$current: the virtual X server still runs"
    fi
}

expect_no_sdl_failure() {
    ! grep -q "unable to initialize SDL" "$work/$current.out" ||
        fail "$current: the program could not initialize SDL: $(cat "$work/$current.out")"
}

# A display number with no X server: no socket, no lock file.
free_display() {
    local n
    for ((n = 77; n < 200; n++)); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
            echo "$n"
            return 0
        fi
    done
    fail "no free display number from 77 to 199"
}

# The virtual screen's number from run.sh's line and its server's pid, as "NUMBER PID";
# checks that the server does not reset.
virtual_display() {
    local line number
    line=$(wait_for_output "virtual X screen on display :[0-9]+") || exit 1
    number=$(sed -E 's/.*display :([0-9]+).*/\1/' <<<"$line")
    local server size
    server=$(xvfb_of_run) || fail "$current: no Xvfb of the run for display :$number"
    tr '\0' ' ' <"/proc/$server/cmdline" | grep -q -- " -noreset " ||
        fail "$current: the virtual X screen resets when its last client leaves: $(tr '\0' ' ' <"/proc/$server/cmdline")"
    size=$(DISPLAY=":$number" timeout 10 xdotool getdisplaygeometry) ||
        fail "$current: display :$number does not answer"
    [ "$size" = "480 272" ] || fail "$current: the virtual X screen is $size, not 480 272"
    echo "$number $server"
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
    echo "ok: $current: usage, status 2, nothing built"
done
set --

# ---------------------------------------------------------------------------------------
# SIGTERM to the script while it compiles: it ends, and its build with it.

# Waits until a compiler of the tree's build runs.
wait_for_compiler() {
    local end=$((SECONDS + kBuildLimit)) pid
    while ((SECONDS < end)); do
        for pid in $(processes_of "$current"); do
            case $(cat "/proc/$pid/comm" 2>/dev/null) in
            cc1 | cc1plus) return 0 ;;
            esac
        done
        kill -0 "$run_pid" 2>/dev/null ||
            fail "$current: run.sh ended before its build compiled: $(tail -n 3 "$work/$current.out")"
        sleep 0.1
    done
    fail "$current: no compiler of the build within ${kBuildLimit}s"
}

start_run build-term -u DISPLAY --
group=$run_pid
wait_for_compiler
kill -TERM "$run_pid"
wait_for_end
left=$(processes_of "$current")
[ -z "$left" ] ||
    fail "$current: processes of the build left: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
[ "$status" -eq 143 ] || fail "$current: status $status, expected 143: $(tail -n 3 "$work/$current.out")"
[ "$(tail -n 1 "$work/$current.out")" = "run.sh: the build stopped on SIGTERM" ] ||
    fail "$current: the last line is not the build's stop: $(tail -n 3 "$work/$current.out")"
expect_nothing_left "$group" ""
echo "ok: SIGTERM to run.sh during its build: status 143, one line, no process of the build left"

# ---------------------------------------------------------------------------------------
# Two run.sh at once on the tree, whose build was stopped half-way: one waits for the
# other's build; both programs run on virtual screens of their own.

start_run pair-plain -u DISPLAY --
plain=$run_pid
start_run pair-music -u DISPLAY -- --music
music=$run_pid
for pair in "pair-plain $plain dictionary_app" "pair-music $music dictionary_app_music"; do
    read -r name pid expected <<<"$pair"
    use_run "$name" "$pid"
    wait_for_output "virtual X screen on display" "$kBuildLimit" >/dev/null
done
for pair in "pair-plain $plain dictionary_app" "pair-music $music dictionary_app_music"; do
    read -r name pid expected <<<"$pair"
    use_run "$name" "$pid"
    screen=$(virtual_display) || exit 1
    read -r number server <<<"$screen"
    program=$(wait_for_program) || exit 1
    read -r pid exe <<<"$program"
    [ "$exe" = "$app/$expected" ] || fail "$current: ran $exe, expected $app/$expected"
    wait_for_window "$pid" ":$number" >/dev/null
done
for pair in "pair-plain $plain" "pair-music $music"; do
    read -r name pid <<<"$pair"
    use_run "$name" "$pid"
    kill -INT -- "-$run_pid"
    wait_for_end
    [ "$status" -eq 0 ] || fail "$current: status $status after Ctrl-C: $(tail -n 3 "$work/$current.out")"
    expect_nothing_left "$pid" ""
    expect_no_sdl_failure
done
waited=$(grep -l "^run.sh: another run.sh builds in build/normal: waiting for its build$" \
    "$work/pair-plain.out" "$work/pair-music.out" | wc -l)
[ "$waited" -eq 1 ] || fail "two at once: $waited of the two runs waited for the other's build"
echo "ok: two run.sh at once: one waited for the other's build; both programs ran, Ctrl-C, status 0"

# ---------------------------------------------------------------------------------------
# A stale DISPLAY: the plain program on a virtual X screen, ended with Escape.

stale=$(free_display)
start_run stale DISPLAY=":$stale" --
wait_for_output "display :$stale cannot be opened" >/dev/null
screen=$(virtual_display) || exit 1
read -r number server <<<"$screen"
program=$(wait_for_program) || exit 1
read -r pid exe <<<"$program"
[ "$exe" = "$app/dictionary_app" ] || fail "$current: ran $exe, expected the plain program"
window=$(wait_for_window "$pid" ":$number") || exit 1
DISPLAY=":$number" timeout 10 xdotool windowfocus --sync "$window" ||
    fail "$current: cannot focus the window"
# The program may end, and run.sh take its X server away, before xdotool has sent the
# release: its status says nothing; the run's end does.
DISPLAY=":$number" timeout 10 xdotool key Escape 2>/dev/null || true
group=$run_pid
wait_for_end
[ "$status" -eq 0 ] || fail "$current: status $status after Escape: $(tail -n 3 "$work/$current.out")"
expect_nothing_left "$group" "$server"
expect_no_sdl_failure
echo "ok: stale DISPLAY: one line says so; the plain program on virtual display :$number; Escape, status 0"

# The install command right after the run script.
cmake --install "$tree/build/normal" --prefix "$work/installed" >"$work/install.out" 2>&1 ||
    fail "install after run.sh: $(tail -n 3 "$work/install.out")"
for file in dictionary_app dictionary_app_music; do
    [ -x "$work/installed/$file" ] || fail "install after run.sh: no $file"
done
for folder in images fonts music; do
    [ -d "$work/installed/$folder" ] || fail "install after run.sh: no $folder"
done
echo "ok: the install command after run.sh"

# ---------------------------------------------------------------------------------------
# No DISPLAY, --music: the music program; Ctrl-C.

start_run music -u DISPLAY -- --music
screen=$(virtual_display) || exit 1
read -r number server <<<"$screen"
program=$(wait_for_program) || exit 1
read -r pid exe <<<"$program"
[ "$exe" = "$app/dictionary_app_music" ] || fail "$current: ran $exe, expected the music program"
wait_for_window "$pid" ":$number" >/dev/null
group=$run_pid
kill -INT -- "-$group"
wait_for_end
[ "$status" -eq 0 ] || fail "$current: status $status after Ctrl-C: $(tail -n 3 "$work/$current.out")"
expect_nothing_left "$group" "$server"
expect_no_sdl_failure
echo "ok: no DISPLAY, --music: the music program on virtual display :$number; Ctrl-C, status 0"

# No DISPLAY, SIGTERM to the script alone.
start_run term -u DISPLAY --
screen=$(virtual_display) || exit 1
read -r number server <<<"$screen"
program=$(wait_for_program) || exit 1
read -r pid exe <<<"$program"
wait_for_window "$pid" ":$number" >/dev/null
group=$run_pid
kill -TERM "$group"
wait_for_end
[ "$status" -eq 0 ] || fail "$current: status $status after SIGTERM: $(tail -n 3 "$work/$current.out")"
expect_nothing_left "$group" "$server"
echo "ok: no DISPLAY, SIGTERM to run.sh: status 0"

# No DISPLAY, a program that fails (a host setting it refuses): its status is the script's.
start_run refused -u DISPLAY PSP_HOST_INPUT="$work/no-such-script.txt" --
group=$run_pid
wait_for_end
grep -q "virtual X screen on display" "$work/$current.out" ||
    fail "$current: no virtual X screen: $(tail -n 3 "$work/$current.out")"
[ "$status" -eq 2 ] || fail "$current: status $status, expected the program's 2: $(tail -n 3 "$work/$current.out")"
grep -q "^psphost: PSP_HOST_INPUT" "$work/$current.out" ||
    fail "$current: no refusal of the program: $(tail -n 3 "$work/$current.out")"
expect_nothing_left "$group" ""
echo "ok: no DISPLAY, the program refuses to start: its status 2, nothing left"

# ---------------------------------------------------------------------------------------
# A DISPLAY that answers: the program's window there, no virtual screen.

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
program=$(wait_for_program) || exit 1
read -r pid exe <<<"$program"
[ "$exe" = "$app/dictionary_app" ] || fail "$current: ran $exe, expected the plain program"
wait_for_window "$pid" ":$own" >/dev/null
! grep -q "virtual X screen" "$work/$current.out" ||
    fail "$current: a virtual X screen although :$own answers: $(cat "$work/$current.out")"
! xvfb_of_run >/dev/null || fail "$current: an X server was started although :$own answers"
group=$run_pid
kill -INT -- "-$group"
wait_for_end
[ "$status" -eq 0 ] || fail "$current: status $status after Ctrl-C"
expect_nothing_left "$group" ""
expect_no_sdl_failure
echo "ok: DISPLAY :$own answers: the window there, no virtual X screen"

# ---------------------------------------------------------------------------------------
# Exit requests early after the virtual screen's line, while the program loads: status 0.
# "SIGNAL TARGET DELAY": TARGET "group" is the run's process group (as the terminal sends
# Ctrl-C or its hang-up), "script" run.sh alone.

early=()
for delay in 0 0.05 0.1 0.2; do
    early+=("INT group $delay" "INT group $delay" "INT group $delay")
done
for delay in 0 0.1; do
    early+=("TERM script $delay" "HUP group $delay")
done
n=0
for row in "${early[@]}"; do
    read -r signal target delay <<<"$row"
    n=$((n + 1))
    start_run "early-$n-SIG$signal-to-$target-after-${delay}s" -u DISPLAY --
    wait_for_output "virtual X screen on display :[0-9]+" >/dev/null
    sleep "$delay"
    if [ "$target" = group ]; then
        kill -"$signal" -- "-$run_pid"
    else
        kill -"$signal" "$run_pid"
    fi
    group=$run_pid
    wait_for_end
    [ "$status" -eq 0 ] || fail "$current: status $status: $(tail -n 3 "$work/$current.out")"
    expect_nothing_left "$group" ""
done
echo "ok: SIGINT, SIGTERM and SIGHUP from 0 to 0.2 s after the virtual screen's line: status 0, nothing left (${#early[@]} runs)"

echo "run script test passed"
