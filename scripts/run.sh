#!/usr/bin/env bash
# Builds both programs in build/normal and runs one in a window: dictionary_app, or with
# --music dictionary_app_music. Any other argument gets the usage line and status 2, before
# anything is built.
#
# The window opens on $DISPLAY when that display can be opened; otherwise (DISPLAY unset,
# or set to a display that does not answer) on a virtual X screen (Xvfb) of its own, whose
# display number is printed. There Escape or Ctrl-C ends the program with status 0, and the
# virtual screen and its temporary folder go with it; the script ends with the program's
# status.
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

bash scripts/install-deps.sh

cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Both programs, so that the install command finds what it installs.
cmake --build build/normal -j"$(nproc)" --target dictionary_app dictionary_app_music
program="$PWD/build/normal/app/$program"

if [ -n "${DISPLAY:-}" ]; then
    if timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; then
        exec "$program"
    fi
    echo "run.sh: display $DISPLAY cannot be opened: running in a virtual X screen" >&2
fi

# The virtual X screen. -noreset: the server would otherwise reset when its first client
# (SDL's probe of the display) disconnects, and the program's own connection could meet
# that reset. -displayfd: Xvfb takes a free display and writes its number once it accepts
# clients.
work=$(mktemp -d "${TMPDIR:-/tmp}/run-xvfb.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill -TERM "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill -TERM "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# Ctrl-C reaches the program too; SIGTERM or SIGHUP to this script alone is passed on. The
# program ends with status 0 on either.
signalled=""
on_signal() {
    signalled=1
    if [ -n "$app_pid" ]; then
        kill -TERM "$app_pid" 2>/dev/null || true
    else
        exit 0
    fi
}
trap on_signal INT TERM HUP

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 480x272x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 300); do
    if read -r display <"$work/display" && [ -n "$display" ]; then
        break
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        xvfb_pid=""
        echo "run.sh: the virtual X screen (Xvfb) did not start: $(tail -n 1 "$work/xvfb.log")" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$display" ]; then
    echo "run.sh: the virtual X screen (Xvfb) did not start within 30 s" >&2
    exit 1
fi
echo "run.sh: virtual X screen on display :$display (480x272); Escape or Ctrl-C ends the" \
    "program" >&2

# A command run in the background by a script ignores SIGINT; the program's own way of
# ending on it needs it back.
(trap - INT && exec env DISPLAY=":$display" "$program") &
app_pid=$!
while :; do
    signalled=""
    status=0
    wait "$app_pid" || status=$?
    # A signal only interrupts the wait: wait again for the program's own status.
    [ -n "$signalled" ] || break
done
app_pid=""
exit "$status"
