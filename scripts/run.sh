#!/usr/bin/env bash
# Builds both programs in build/normal and runs one in a window: dictionary_app, or with
# --music dictionary_app_music. The window opens on $DISPLAY when that opens within 5 seconds,
# otherwise on a virtual X screen (Xvfb) of its own, whose display number is printed.
#
# The build runs in the foreground, so that a Ctrl-C stops it and the script ends with 130.
# The program runs in the background: SIGINT, SIGTERM or SIGHUP to the script is its exit
# request, and the script ends with the program's status.
# Usage: scripts/run.sh [--music]  (CMAKE_BUILD_PARALLEL_LEVEL: the build's jobs, else nproc)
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

# One build at a time in build/normal; the lock goes with the build.
mkdir -p build
exec 9>>build/normal.lock
if ! flock -n 9; then
    echo "run.sh: another run.sh builds in build/normal: waiting for it" >&2
    flock 9
fi
bash scripts/install-deps.sh
cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Both programs, so that the install command finds what it installs.
cmake --build build/normal -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    --target dictionary_app dictionary_app_music
exec 9>&-

pid=""  # the program, once it runs
xvfb=""
work=""
# An exit request before the program runs ends the script; then it goes to the program as a
# SIGINT, which it takes. A Ctrl-C reaches the program itself, with the rest of the group.
on_signal() {
    [ -n "$pid" ] || exit $((128 + $1))
    [ "$1" -eq 2 ] || kill -INT "$pid" 2>/dev/null || true
}
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP
cleanup() {
    trap '' INT TERM HUP
    # Xvfb misses a SIGTERM that comes as it goes back to waiting: it gets one until it ends.
    while [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null &&
        [ "$(cut -d' ' -f3 "/proc/$xvfb/stat" 2>/dev/null)" != Z ]; do
        sleep 0.1
    done
    [ -z "$xvfb" ] || wait "$xvfb" 2>/dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

# A display that accepts and never answers would block xdotool for good.
if [ -n "${DISPLAY:-}" ] &&
    ! timeout --foreground -k 1 5 xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "run.sh: display $DISPLAY cannot be opened: running on a virtual X screen" >&2
    unset DISPLAY
fi
if [ -z "${DISPLAY:-}" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/run.XXXXXX")
    : >"$work/display"
    # A session of its own: the X server ends on SIGTERM and resets on SIGHUP whatever it was
    # started with, which would take the screen from the ending program.
    # -displayfd: Xvfb takes a free display and writes its number once it accepts clients.
    # -noreset: no reset when SDL's first probe of the display disconnects.
    setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 480x272x24 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    until read -r number <"$work/display"; do
        kill -0 "$xvfb" 2>/dev/null ||
            { echo "run.sh: Xvfb did not start: $(tail -n 1 "$work/xvfb.log")" >&2 && exit 1; }
        sleep 0.1
    done
    export DISPLAY=:$number
    echo "run.sh: virtual X screen on display $DISPLAY (480x272); Escape or Ctrl-C ends the" \
        "program" >&2
fi
# The program takes SIGINT, which bash would ignore in the background. SIGTERM and SIGHUP it
# ignores: they come from the script as one SIGINT, also when they were sent to the group.
{
    trap - INT
    trap '' TERM HUP
    exec "build/normal/app/$program"
} &
pid=$!
# Ignored from now: bash can lose the status of a child that SIGINT ends while a SIGINT trap
# interrupts the wait for it.
trap '' INT
while kill -0 "$pid" 2>/dev/null; do
    wait "$pid" || true
done
status=0
wait "$pid" || status=$?
exit "$status"
