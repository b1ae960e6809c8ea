#!/usr/bin/env bash
# Builds both programs in build/normal and runs one in a window: dictionary_app, or with
# --music dictionary_app_music. Any other argument gets the usage line and status 2, before
# anything is built.
#
# A second run.sh on the same tree waits for the first one's build (a lock on
# build/normal.lock), then builds what is left. SIGINT, SIGTERM or SIGHUP during the build
# stops all of it (every process of the build has ended when the script does), with one line
# and status 128 + the signal's number.
#
# The window opens on $DISPLAY when that display can be opened; otherwise (DISPLAY unset,
# or set to a display that does not answer) on a virtual X screen (Xvfb) of its own, whose
# display number is printed. Escape, Ctrl-C, SIGTERM or SIGHUP ends the program with status
# 0, at any moment from its start on; the virtual screen and the temporary folder go with
# it. The script ends with the program's status.
# Usage: scripts/run.sh [--music]
set -euo pipefail

usage() {
    echo "usage: scripts/run.sh [--music]" >&2
    exit 2
}
program=dictionary_app
case $# in
0) ;;
1) [ "$1" = --music ] || usage
   program=dictionary_app_music ;;
*) usage ;;
esac

cd "$(dirname "$0")/.."

# ---------------------------------------------------------------------------------------
# Exit requests and the processes that get them

signalled=""    # the first exit request: INT, TERM or HUP
group=""        # the session of the build step that runs now
program_pid=""  # the program, once started
xvfb_pid=""
work=""
stopping=""     # set at the end: every child still running is ended
on_signal() {
    [ -n "$signalled" ] || signalled=$1
    if [ -n "$group" ]; then
        stop_step "$group"
    fi
    if [ -n "$program_pid" ]; then
        terminate "$program_pid"
    fi
}
terminate() {
    kill -TERM "$1" 2>/dev/null || true
}
# SIGTERM to a build step's session, and to the step itself if it has not made it yet.
stop_step() {
    kill -TERM -- "-$1" "$1" 2>/dev/null || true
}
for name in INT TERM HUP; do
    # shellcheck disable=SC2064  # the name now
    trap "on_signal $name" "$name"
done

# wait_for PID [STOP]: waits for the child PID to end, through any number of signals, and
# sets ended_status to its status exactly (128 + N for a death by signal N). With STOP,
# after an exit request (or at the end), "STOP PID" runs every half second until the child
# has ended: a signal that comes in the instant between the fork and the exec is lost.
# It looks every 0.1 s: a wait that a trapped signal interrupts can lose the child's status,
# while one for a child already ended returns that status at once.
wait_for() {
    local pid=$1 stop=${2:-} i=0
    while kill -0 "$pid" 2>/dev/null; do
        if [ -n "$stop" ] && [ -n "$signalled$stopping" ] && ((i % 5 == 0)); then
            "$stop" "$pid"
        fi
        i=$((i + 1))
        sleep 0.1 || true  # Ctrl-C ends the sleep too
    done
    ended_status=0
    wait "$pid" || ended_status=$?
}

cleanup() {
    stopping=1
    [ -z "$program_pid" ] || wait_for "$program_pid" terminate
    [ -z "$xvfb_pid" ] || wait_for "$xvfb_pid" terminate
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------
# The build

# True while a process of session GROUP (its process group) runs; zombies do not count.
group_runs() {
    local stat rest fields
    for stat in /proc/[0-9]*/stat; do
        { read -r rest <"$stat"; } 2>/dev/null || continue  # ended meanwhile
        rest=${rest##*) }  # after the command's name, which may hold anything
        read -r -a fields <<<"$rest"
        [ "${fields[2]}" = "$1" ] && [ "${fields[0]}" != Z ] && return 0
    done
    return 1
}

# Ends what is left of session GROUP: SIGTERM, then SIGKILL after 10 s.
stop_group() {
    local i
    kill -TERM -- "-$1" 2>/dev/null || true
    for ((i = 0; i < 150; i++)); do
        group_runs "$1" || return 0
        [ "$i" -ne 100 ] || kill -KILL -- "-$1" 2>/dev/null || true
        sleep 0.1 || true
    done
    echo "run.sh: processes of the build did not end" >&2
}

# After an exit request during the build: one line, status 128 + the signal's number.
stop_if_signalled() {
    [ -n "$signalled" ] || return 0
    echo "run.sh: the build stopped on SIG$signalled" >&2
    exit $((128 + $(kill -l "$signalled")))
}

# step COMMAND...: one step of the build, in a session of its own (setsid: a background
# child is no process group leader, so setsid makes the session without a fork and its
# number is the child's pid). An exit request ends the whole session.
step() {
    setsid "$@" &
    group=$!
    wait_for "$group" stop_step
    local status=$ended_status
    if [ -n "$signalled" ]; then
        stop_group "$group"
    fi
    group=""
    stop_if_signalled
    return "$status"
}

mkdir -p build
exec {lock}>>build/normal.lock
if ! flock -n "$lock"; then
    echo "run.sh: another run.sh builds in build/normal: waiting for its build" >&2
    # The child's descriptor is the script's: the lock stays with the script.
    step flock "$lock"
fi
# In the foreground: a SIGTERM to the script alone waits for the package manager's end.
installed=0
bash scripts/install-deps.sh || installed=$?
stop_if_signalled
[ "$installed" -eq 0 ] || exit "$installed"
step cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Both programs, so that the install command finds what it installs.
step cmake --build build/normal -j"$(nproc)" --target dictionary_app dictionary_app_music
exec {lock}>&-
program="$PWD/build/normal/app/$program"

# ---------------------------------------------------------------------------------------
# The program

# An exit request from here on ends the run with status 0.
[ -z "$signalled" ] || exit 0
work=$(mktemp -d "${TMPDIR:-/tmp}/run-xvfb.XXXXXX")

# Starts the program with the exit signals blocked and at their default action (a
# background command of a script ignores SIGINT), so that one that comes while it loads
# waits for its entry, which takes them. The file $1 is made once they are blocked: a
# signal before it ended the launcher before the program ran.
readonly kLauncher='
use POSIX ();
my ($started, @command) = @ARGV;
POSIX::sigprocmask(POSIX::SIG_BLOCK,
                   POSIX::SigSet->new(POSIX::SIGINT, POSIX::SIGTERM, POSIX::SIGHUP))
    or die "run.sh: cannot block the exit signals: $!\n";
$SIG{$_} = "DEFAULT" for qw(INT TERM HUP);
open(my $mark, ">", $started) or die "run.sh: $started: $!\n";
close($mark);
exec { $command[0] } @command;
print STDERR "run.sh: cannot run $command[0]: $!\n";
POSIX::_exit(127);
'

# run_program DISPLAY: runs the program on DISPLAY and ends the script with its status.
run_program() {
    [ -z "$signalled" ] || exit 0
    DISPLAY=$1 perl -e "$kLauncher" "$work/started" "$program" &
    program_pid=$!
    wait_for "$program_pid" terminate
    program_pid=""
    local status=$ended_status
    # Ended by an exit request (its own, or the SIGTERM passed on) before the program ran.
    case $status in
    129 | 130 | 143) [ -z "$signalled" ] || [ -e "$work/started" ] || status=0 ;;
    esac
    exit "$status"
}

if [ -n "${DISPLAY:-}" ]; then
    if timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; then
        run_program "$DISPLAY"
    fi
    echo "run.sh: display $DISPLAY cannot be opened: running in a virtual X screen" >&2
fi

# The virtual X screen, in a session of its own: Ctrl-C on the terminal is for the program,
# and the X server would end on it too, under the program's feet. -noreset: the server would
# otherwise reset when its first client (SDL's probe of the display) disconnects, and the
# program's own connection could meet that reset. -displayfd: Xvfb takes a free display and
# writes its number once it accepts clients.
setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 480x272x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 300); do
    [ -z "$signalled" ] || exit 0
    if read -r display <"$work/display" && [ -n "$display" ]; then
        break
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        wait_for "$xvfb_pid"
        xvfb_pid=""
        echo "run.sh: the virtual X screen (Xvfb) did not start: $(tail -n 1 "$work/xvfb.log")" >&2
        exit 1
    fi
    sleep 0.1 || true
done
if [ -z "$display" ]; then
    echo "run.sh: the virtual X screen (Xvfb) did not start within 30 s" >&2
    exit 1
fi
echo "run.sh: virtual X screen on display :$display (480x272); Escape or Ctrl-C ends the" \
    "program" >&2
run_program ":$display"
