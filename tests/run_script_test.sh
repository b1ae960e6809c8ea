#!/usr/bin/env bash
# scripts/run.sh as a user runs it, on a copy of the source tree taken now, so that its
# builds stay out of the suite's own build folders. The copy's install-deps.sh is a stand-in
# that records its run and only then brings in the build's and the display's commands
# (cmake, make, the compilers, pkg-config, Xvfb, xdotool): each run starts as on a fresh
# machine, with only /usr/bin and /usr/sbin without those on its PATH.
#   - any argument but --music: the usage line, status 2, nothing built or installed;
#   - Ctrl-C, SIGTERM or the terminal's hangup to the run's process group while it compiles:
#     status 130, 143 or 129, no process of the build left, no program made; the same with
#     Ctrl-C typed on a real terminal set to `stty tostop`;
#   - two at once in the half-built tree, the plain program without DISPLAY and the music
#     program with a DISPLAY that does not open (one line says so), the second started while
#     the first compiles: its build begins after the first's has ended, and one line says
#     that it waits; both run on a 480x272 virtual X screen of their own whose number is
#     printed; Ctrl-C ends both with status 0;
#   - on the virtual X screen, Escape, and SIGTERM or SIGHUP to the script or to its process
#     group: status 0, one exit request; then, although the music program was
#     removed before these runs of the plain one, the install command lays out both
#     programs, the three objects and the data folders;
#   - a program that refuses to start: its status is the script's;
#   - a DISPLAY that opens: the program's window there, no virtual X screen; closing the
#     window: status 0;
#   - Ctrl-C while the virtual X screen starts, and Ctrl-C or SIGTERM right after its line,
#     while the program loads: status 0, or 130 or 143 when the program had not taken the
#     signal yet;
#   - a DISPLAY that accepts and never answers: after a few seconds one line says so and the
#     program runs on a virtual X screen; Ctrl-C or SIGTERM while run.sh tries it (after the
#     build, before the program): status 130 or 143, no virtual X screen;
#   - on a real terminal set to `stty tostop`: the build's output, the program on the
#     virtual X screen, a Ctrl-C typed: status 0.
# Every exit request reaches the program once (its trace). After each run no process of it
# is left, nor a temporary file, nor its X server's lock file or socket.
# Every wait has a time limit; a failing case is named in one "FAIL:" line.
# Usage: run_script_test.sh
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 0 ] || fail "usage: run_script_test.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
# Xvfb, xdotool, c++ and the X11 headers, and python3 for a terminal (a pty) and a display
# that never answers.
bash "$root/scripts/install-deps.sh" python3 || fail "cannot install the test's packages"
readonly python=/usr/bin/python3

readonly kLimit=60        # seconds for one wait: a window, an end
readonly kBuildLimit=600  # seconds for a build of both programs, two at once on a busy machine

work="$(mktemp -d)"
tree="$work/tree"
own_xvfb=""
listener=""
hanging_socket=""
runs=()  # every run started: its process group

# The processes with a TMPDIR in $work/NAME (the pattern NAME): what the runs started, in
# any process group or session.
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
    [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
    # Xvfb misses a SIGTERM that comes as it goes back to waiting: it gets one until it ends.
    while [ -n "$own_xvfb" ] && kill "$own_xvfb" 2>/dev/null &&
        [ "$(cut -d' ' -f3 "/proc/$own_xvfb/stat" 2>/dev/null)" != Z ]; do
        sleep 0.1
    done
    wait 2>/dev/null || true
    [ -z "$hanging_socket" ] || rm -f "$hanging_socket"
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
# A fresh machine: the commands of /usr/bin and /usr/sbin, but those of the packages that
# install-deps.sh installs come only with its run, into the run's own $work/CASE.tools.
# Every step is recorded in $work/steps.log as "CASE STEP": install-deps, and each cmake
# command's begin and end.

readonly kInstalled="make c++ g++ cc gcc pkg-config Xvfb xdotool"
steps="$work/steps.log"
: >"$steps"
mkdir "$work/bin"
for file in /usr/sbin/* /usr/bin/*; do
    case " cmake $kInstalled " in
    *" ${file##*/} "*) ;;
    *) ln -sf "$file" "$work/bin/" ;;
    esac
done
cat >"$work/cmake" <<EOF
#!/bin/bash
run=\$(basename "\${TMPDIR%.tmp}")
echo "\$run cmake-begin \$*" >>"$steps"
status=0
$(command -v cmake) "\$@" || status=\$?
echo "\$run cmake-end" >>"$steps"
exit \$status
EOF
chmod +x "$work/cmake"
{
    echo '#!/bin/bash'
    echo '# Stands in for the package installer: records its run, and the commands come in.'
    echo 'set -eu'
    echo "tools=\${TMPDIR%.tmp}.tools"
    echo "echo \"\$(basename \"\${TMPDIR%.tmp}\") install-deps \$*\" >>\"$steps\""
    echo "ln -s \"$work/cmake\" \"\$tools/cmake\""
    for name in $kInstalled; do
        path=$(command -v "$name") || fail "$name is missing"
        echo "ln -s \"$path\" \"\$tools/$name\""
    done
} >"$tree/scripts/install-deps.sh"

# steps_of CASE: the recorded steps of the run of CASE.
steps_of() {
    grep "^$1 " "$steps" | cut -d' ' -f2- || true
}

# ---------------------------------------------------------------------------------------
# Helpers: a window's closing, a terminal, a display that never answers.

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

# terminal.py OUTPUT COMMAND...: runs COMMAND on a new terminal (a pty) whose foreground
# process group it is, and copies what the terminal shows to OUTPUT. A SIGUSR1 types Ctrl-C.
# Ends with COMMAND's status (128 + N for a signal N).
cat >"$work/terminal.py" <<'EOF'
import os, pty, select, signal, sys

output, command = sys.argv[1], sys.argv[2:]
pid, master = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
signal.signal(signal.SIGUSR1, lambda *_: os.write(master, b"\x03"))
status = None
shown = True
with open(output, "ab", buffering=0) as out:
    while status is None or shown:
        if shown:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    out.write(data.replace(b"\r\n", b"\n"))
                    continue
                shown = False
            elif status is not None:
                break
        if status is None:
            done, raw = os.waitpid(pid, os.WNOHANG if shown else 0)
            if done:
                status = raw
code = os.waitstatus_to_exitcode(status)
sys.exit(128 - code if code < 0 else code)
EOF

# hanging_display.py SOCKET LOG: accepts X clients on SOCKET and never answers them; one
# line in LOG for each.
cat >"$work/hanging_display.py" <<'EOF'
import socket, sys

path, log = sys.argv[1:]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(16)
clients = []
while True:
    client, _ = server.accept()
    clients.append(client)
    with open(log, "a") as out:
        out.write("accepted\n")
EOF

# A display number that nothing uses: no socket (in /tmp or abstract), no lock file. A stale
# one, left by a server that crashed, counts as used and stays. Far above the numbers that
# Xvfb -displayfd takes (the lowest free ones), and wide enough for any number of test runs.
free_display() {
    local n sockets
    sockets=$(cat /proc/net/unix)$'\n'
    for ((n = ${1:-1000}; n < 30000; n++)); do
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
# own (as a terminal's foreground job), on the fresh machine's PATH, with TMPDIR in a scratch
# folder of its own ($work/CASE.tmp), a trace ($work/CASE.trace), and the splash waits
# skipped. Its output goes to $work/CASE.out.
start_run() {
    start_on "" "$@"
}

# start_terminal_run CASE ...: start_run's run on a terminal of its own set to `stty tostop`,
# where a background process group that writes stops; type_ctrl_c types Ctrl-C there.
start_terminal_run() {
    start_on terminal "$@"
}

start_on() {
    local terminal=$1 vars=()
    current=$2
    shift 2
    while [ "$1" != "--" ]; do
        vars+=("$1")
        shift
    done
    shift
    local command=(bash "$tree/scripts/run.sh" "$@")
    if [ -n "$terminal" ]; then
        # shellcheck disable=SC2016  # for the inner shell
        command=("$python" "$work/terminal.py" "$work/$current.out" bash -c \
            'stty tostop && stty -a | tr " ;" "\n\n" | grep -qx tostop || exit 97
            exec bash "$0" "$@"' "${command[@]:1}")
    fi
    mkdir "$work/$current.tmp" "$work/$current.tools"
    : >"$work/$current.out"
    set -m
    env -u SDL_VIDEODRIVER "${vars[@]}" PATH="$work/$current.tools:$work/bin" \
        TMPDIR="$work/$current.tmp" SDL_AUDIODRIVER=dummy PSP_HOST_NO_DELAY=1 \
        PSP_HOST_TRACE="$work/$current.trace" CMAKE_BUILD_PARALLEL_LEVEL=4 "${command[@]}" \
        </dev/null >>"$work/$current.out" 2>&1 &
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

# send SIGNAL TARGET: SIGNAL to the run's process group ("group") or to run.sh alone
# ("script"); "Ctrl-C terminal" types it on the run's terminal.
send() {
    case $2 in
    group) kill -"$1" -- "-$run_pid" ;;
    script) kill -"$1" "$run_pid" ;;
    terminal) kill -USR1 "$run_pid" ;;
    *) fail "send: no target $2" ;;
    esac
}

# Fails when a process of the run has stopped (a background group's write to its terminal).
expect_none_stopped() {
    local pid state
    for pid in $(processes_of "$current"); do
        state=$(sed -E 's/^[0-9]+ \(.*\) (.).*/\1/' "/proc/$pid/stat" 2>/dev/null) || continue
        [ "$state" != T ] || fail "$current: stopped: $(described "$pid")"
    done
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
        expect_none_stopped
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
        expect_none_stopped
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
        expect_none_stopped
        sleep 0.01
    done
    fail "$current: no process of $1 within ${limit}s"
}

# wait_for_step STEP-REGEX [SECONDS]: waits for the run's recorded step.
wait_for_step() {
    local limit=${2:-$kLimit}
    local end=$((SECONDS + limit))
    until steps_of "$current" | grep -q -E "$1"; do
        ((SECONDS < end)) || fail "$current: no step /$1/ within ${limit}s"
        kill -0 "$run_pid" 2>/dev/null ||
            fail "$current: run.sh ended before the step /$1/: $(last_lines)"
        sleep 0.1
    done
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

# The run's virtual X screen: the number from run.sh's line; checks its size. Remembers its
# server for expect_nothing_left; prints the number.
virtual_display() {
    local line number size server
    line=$(wait_for_output "virtual X screen on display :[0-9]+") || exit 1
    number=$(sed -E 's/.*display :([0-9]+).*/\1/' <<<"$line")
    server=$(wait_for_process "$(readlink -f "$(command -v Xvfb)")") || exit 1
    server=${server%% *}
    echo "$server $number" >"$work/$current.server"
    # Out of the script's process group: a SIGTERM or a hangup sent there would end the X
    # server, or reset it, under the program before its exit request is done.
    read -r -a stat <"/proc/$server/stat"
    [ "${stat[4]}" != "$(cut -d' ' -f5 "/proc/${stat[3]}/stat")" ] ||
        fail "$current: its X server is in the process group of run.sh"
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
# temporary file, and of an X server that it started (or of PID) no lock file, and no socket
# of its display.
expect_nothing_left() {
    local left server="" number="" lock
    left=$(processes_of "$current")
    # shellcheck disable=SC2086  # one pid a word
    [ -z "$left" ] || fail "$current: processes left of the run: $(described $left)"
    left=$(ls -A "$work/$current.tmp")
    [ -z "$left" ] || fail "$current: left in TMPDIR: $left"
    [ ! -e "$work/$current.server" ] || read -r server number <"$work/$current.server"
    server=${1:-$server}
    [ -n "$server" ] || return 0
    # The lock file holds its server's process id; a server that came since has another.
    for lock in /tmp/.X*-lock; do
        [ ! -e "$lock" ] || [ "$(tr -d ' \n' <"$lock" 2>/dev/null)" != "$server" ] ||
            fail "$current: its X server's lock file is left: $lock"
    done
    if [ -n "$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
        if [ -e "/tmp/.X11-unix/X$number" ] ||
            grep -q "@/tmp/.X11-unix/X$number$" /proc/net/unix; then
            fail "$current: the socket of its display :$number is left"
        fi
    fi
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "$current: status $status, expected $1: $(last_lines)"
    ! grep -q "unable to initialize SDL" "$work/$current.out" ||
        fail "$current: the program could not initialize SDL: $(cat "$work/$current.out")"
}

# The program had one exit request, as its trace shows: not two for one signal. With
# "at-most", none is fine too (an exit request before the trace was opened).
expect_one_request() {
    local requests=0
    [ ! -e "$work/$current.trace" ] ||
        requests=$(grep -c -x "exit-request" "$work/$current.trace" || true)
    [ "$requests" -eq 1 ] || { [ "${1:-}" = at-most ] && [ "$requests" -eq 0 ]; } ||
        fail "$current: $requests exit requests in the program's trace"
}

# Its first recorded step is install-deps, as on a fresh machine it must be.
expect_installed_first() {
    [ "$(steps_of "$current" | head -n 1)" = "install-deps " ] ||
        fail "$current: its first step is not install-deps: $(steps_of "$current" | head -n 3)"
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
    [ ! -s "$steps" ] || fail "$current: it went on to $(cat "$steps")"
done
set --
echo "ok: 7 wrong argument lists: usage, status 2, nothing built"

# ---------------------------------------------------------------------------------------
# An exit request while the script compiles: it ends with the signal's status, and its
# build with it. "SIGNAL TARGET STATUS": TARGET "group" is the run's process group (as a
# terminal, timeout or a CI runner sends), "terminal" a Ctrl-C typed on a terminal set to
# `stty tostop`, where the build must run in the foreground.

for row in "INT group 130" "TERM group 143" "HUP group 129" "INT terminal 130"; do
    read -r signal target expected <<<"$row"
    if [ "$target" = terminal ]; then
        start_terminal_run "build-SIG$signal-on-$target" -u DISPLAY --
    else
        start_run "build-SIG$signal-to-$target" -u DISPLAY --
    fi
    wait_for_process "*/cc1plus" "$kBuildLimit" >/dev/null
    expect_installed_first
    send "$signal" "$target"
    wait_for_end
    expect_status "$expected"
    expect_nothing_left
    for file in dictionary_app dictionary_app_music; do
        [ ! -e "$app/$file" ] || fail "$current: the build went on to $file"
    done
    echo "ok: SIG$signal to the $target during the build: status $expected, the build stopped"
done

# ---------------------------------------------------------------------------------------
# Two run.sh at once on the half-built tree, the second started while the first compiles:
# the second's build begins after the first's has ended. Both run on virtual screens of
# their own; Ctrl-C ends them.

stale=$(free_display)
start_run pair-plain -u DISPLAY --
plain=$run_pid
wait_for_step "^cmake-begin --build" "$kBuildLimit"
wait_for_process "*/cc1plus" "$kBuildLimit" >/dev/null
start_run pair-music DISPLAY=":$stale" -- --music
music=$run_pid
wait_for_output "^run.sh: another run.sh builds in build/normal: waiting for it$" >/dev/null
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
    send INT group
    wait_for_end
    expect_status 0
    expect_one_request
    expect_nothing_left
    expect_installed_first
done
! grep -q "waiting for it" "$work/pair-plain.out" ||
    fail "two at once: the first run waited: $(cat "$work/pair-plain.out")"
# The builds in the order of their steps: all of the first's before any of the second's.
order=$(grep -E "^pair-(plain|music) " "$steps" | cut -d' ' -f1 | uniq | tr '\n' ' ')
[ "$order" = "pair-plain pair-music " ] ||
    fail "two at once: the builds overlap: $(grep -E "^pair-" "$steps" | tr '\n' ';')"
[ "$(steps_of pair-plain | tail -n 1)" = "cmake-end" ] ||
    fail "two at once: the first's build did not end: $(steps_of pair-plain)"
echo "ok: two run.sh at once (one with display :$stale, which does not open): the second's" \
    "build after the first's; both programs on virtual screens; Ctrl-C, status 0"

# ---------------------------------------------------------------------------------------
# The other ends on the virtual X screen: status 0. The first run, of the plain program,
# builds the music program again too, for the install command after them.

rm "$app/dictionary_app_music"

for end in Escape TERM-to-script HUP-to-script HUP-to-group TERM-to-group; do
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
    *-to-*) send "${end%%-*}" "${end##*-}" ;;
    esac
    wait_for_end
    expect_status 0
    expect_one_request
    expect_nothing_left
    echo "ok: $end on the virtual X screen: status 0, one exit request, nothing left"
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
expect_one_request
expect_nothing_left
echo "ok: DISPLAY :$own opens: the window there, no virtual X screen; closed, status 0"

# ---------------------------------------------------------------------------------------
# Exit requests while the virtual screen starts, or right after its line while the program
# loads: status 0, or the status of the signal passed on when the program had not taken it
# yet (130), or of the script's own when the program had not started (130 or 143).

for row in "INT group server" "INT group 0" "INT group 0.1" "TERM script 0"; do
    read -r signal target delay <<<"$row"
    start_run "early-SIG$signal-to-$target-after-$delay" -u DISPLAY --
    server=""
    if [ "$delay" = server ]; then
        server=$(wait_for_process "$(readlink -f "$(command -v Xvfb)")") || exit 1
        server=${server%% *}
    else
        wait_for_output "virtual X screen on display :[0-9]+" >/dev/null
        sleep "$delay"
    fi
    send "$signal" "$target"
    wait_for_end
    case $status in
    0) expect_one_request at-most ;;
    130 | $((128 + $(kill -l "$signal")))) ;;
    *) fail "$current: status $status: $(last_lines)" ;;
    esac
    expect_nothing_left ${server:+"$server"}
    if [ "$delay" = server ]; then
        delay="while the virtual screen starts"
    else
        delay="${delay}s after its line"
    fi
    echo "ok: SIG$signal to the $target $delay: status $status, nothing left"
done

# ---------------------------------------------------------------------------------------
# A DISPLAY that accepts connections and never answers: given up after a few seconds, for a
# virtual screen; or an exit request while run.sh waits for it, after the build and before
# the program: the script's end, no virtual screen.

mkdir -p /tmp/.X11-unix
hanging=$(free_display 2000)
hanging_socket=/tmp/.X11-unix/X$hanging
"$python" "$work/hanging_display.py" "$hanging_socket" "$work/hanging.log" &
listener=$!
for ((i = 0; i < kLimit * 10; i++)); do
    [ ! -S "$hanging_socket" ] || break
    kill -0 "$listener" 2>/dev/null || fail "the display that never answers did not start"
    sleep 0.1
done
[ -S "$hanging_socket" ] || fail "the display that never answers did not start"

for row in "none - 0" "INT group 130" "TERM script 143"; do
    read -r signal target expected <<<"$row"
    : >"$work/hanging.log"
    start_run "hanging-display-SIG$signal-to-$target" DISPLAY=":$hanging" --
    wait_for_process "$(readlink -f "$(command -v xdotool)")" "$kBuildLimit" >/dev/null
    for ((i = 0; i < kLimit * 100; i++)); do
        [ ! -s "$work/hanging.log" ] || break
        sleep 0.01
    done
    [ -s "$work/hanging.log" ] || fail "$current: no connection to display :$hanging"
    if [ "$signal" = none ]; then
        wait_for_output "^run.sh: display :$hanging cannot be opened" >/dev/null
        number=$(virtual_display) || exit 1
        program_window dictionary_app ":$number" >/dev/null
        send TERM script
    else
        send "$signal" "$target"
    fi
    wait_for_end
    expect_status "$expected"
    if [ "$signal" = none ]; then
        expect_one_request
    else
        ! grep -q -E "cannot be opened|virtual X screen" "$work/$current.out" ||
            fail "$current: went on after the exit request: $(last_lines)"
        [ ! -e "$work/$current.trace" ] || fail "$current: the program ran"
    fi
    expect_nothing_left
    if [ "$signal" = none ]; then
        echo "ok: display :$hanging never answers: given up, the virtual screen; status 0"
    else
        echo "ok: display :$hanging never answers, SIG$signal to the $target while run.sh" \
            "tries it: status $expected, no virtual screen"
    fi
done

# ---------------------------------------------------------------------------------------
# On a terminal set to `stty tostop`: the build writes there, the program runs on the
# virtual screen and writes there, a Ctrl-C typed there ends it.

start_terminal_run terminal -u DISPLAY --
number=$(virtual_display) || exit 1
program_window dictionary_app ":$number" >/dev/null
grep -q "Built target dictionary_app_music" "$work/$current.out" ||
    fail "$current: no output of the build on the terminal: $(last_lines)"
send INT terminal
wait_for_end
expect_status 0
expect_one_request
expect_nothing_left
echo "ok: on a terminal set to tostop: the build's output, the program; Ctrl-C, status 0"

echo "run script test passed"
