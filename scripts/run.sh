#!/usr/bin/env bash
# Builds both programs in build/normal and runs one in a window: dictionary_app, or with
# --music dictionary_app_music. The window opens on $DISPLAY when that opens, otherwise on a
# virtual X screen (Xvfb) of its own, whose display number is printed.
#
# The build, the X server and the program each run in a process group of their own, and
# SIGINT, SIGTERM or SIGHUP to the script is passed on to the one that runs. During the
# build the script then ends with 128 + the signal's number; once the program runs, with the
# program's status (0 on an exit request).
# Usage: scripts/run.sh [--music]
set -euo pipefail

case "$#:${1:-}" in
0:) program=dictionary_app ;;
1:--music) program=dictionary_app_music ;;
*)
    echo "usage: scripts/run.sh [--music]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/.."

signal=""  # the last exit request: INT, TERM or HUP
child=""   # the process group that runs now
xvfb=""
work=""
on_signal() {
    signal=$1
    [ -z "$child" ] || kill -s "$1" -- "-$child" 2>/dev/null || true
}
for name in INT TERM HUP; do
    # shellcheck disable=SC2064  # the name now
    trap "on_signal $name" "$name"
done
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" && wait "$xvfb"; } 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# start COMMAND...: starts COMMAND in the background in a process group of its own.
start() {
    set -m
    "$@" &
    child=$!
    set +m
    [ -z "$signal" ] || kill -s "$signal" -- "-$child" 2>/dev/null || true
}

# Waits for the child through any signal passed on; sets status to its status.
wait_child() {
    while kill -0 "$child" 2>/dev/null; do
        wait "$child" || true
    done
    status=0
    wait "$child" || status=$?
}

# After an exit request: waits for the child's whole group, then ends with 128 + its number.
stop_if_signalled() {
    [ -n "$signal" ] || return 0
    while kill -0 -- "-$child" 2>/dev/null; do
        sleep 0.1 || true
    done
    exit $((128 + $(kill -l "$signal")))
}

# One build at a time in build/normal: the lock is held as long as a process of it runs.
build() {
    if ! flock -n 9; then
        echo "run.sh: another run.sh builds in build/normal: waiting for it" >&2
        flock 9
    fi
    bash scripts/install-deps.sh
    cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    # Both programs, so that the install command finds what it installs.
    cmake --build build/normal -j"$(nproc)" --target dictionary_app dictionary_app_music
}
mkdir -p build
start build 9>>build/normal.lock
wait_child
stop_if_signalled
[ "$status" -eq 0 ] || exit "$status"
child=""

work=$(mktemp -d "${TMPDIR:-/tmp}/run.XXXXXX")
if [ -n "${DISPLAY:-}" ] && ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "run.sh: display $DISPLAY cannot be opened: running on a virtual X screen" >&2
    unset DISPLAY
fi
if [ -z "${DISPLAY:-}" ]; then
    : >"$work/display"
    # -displayfd: Xvfb takes a free display and writes its number once it accepts clients.
    # -noreset: no reset when SDL's first probe of the display disconnects.
    start Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 480x272x24 3>"$work/display" \
        >"$work/xvfb.log" 2>&1
    xvfb=$child
    until read -r number <"$work/display"; do
        if ! kill -0 "$xvfb" 2>/dev/null; then
            stop_if_signalled
            echo "run.sh: Xvfb did not start: $(tail -n 1 "$work/xvfb.log")" >&2
            exit 1
        fi
        sleep 0.1 || true
    done
    export DISPLAY=:$number
    echo "run.sh: virtual X screen on display $DISPLAY (480x272); Escape or Ctrl-C ends the" \
        "program" >&2
fi
start "build/normal/app/$program"
wait_child
exit "$status"
