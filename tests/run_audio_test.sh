#!/usr/bin/env bash
# The run script's choice of SDL audio driver (scripts/audio-driver.sh): with no sound device
# and no driver chosen by the user, SDL's dummy driver and one line saying so; otherwise no
# change and no line. The sound devices are faked in a scratch folder. Then the program, run
# with the choice on this machine, prints nothing of the sound library's own.
# Usage: run_audio_test.sh PROGRAM
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: run_audio_test.sh PROGRAM"
here="$(cd "$(dirname "$0")" && pwd)"
helper="$here/../scripts/audio-driver.sh"
run_script="$here/../scripts/run.sh"
[ -f "$helper" ] || fail "no $helper"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs choose_audio_driver with the fake device folder DEV and runtime folder RUNTIME and the
# environment settings that follow; prints "driver=VALUE" (or "driver unset") and then the
# lines it wrote on standard error.
choice() {
    local dev=$1 runtime=$2
    shift 2
    env -u SDL_AUDIODRIVER -u PULSE_SERVER AUDIO_DEV_DIR="$dev" XDG_RUNTIME_DIR="$runtime" \
        "$@" bash -c '
        source "$1"
        choose_audio_driver 2>"$2"
        if [ -n "${SDL_AUDIODRIVER+set}" ]; then
            echo "driver=$SDL_AUDIODRIVER"
        else
            echo "driver unset"
        fi
        cat "$2"' _ "$helper" "$work/stderr"
}

readonly kDummyLine="no sound device found: SDL's dummy audio driver, no sound (set SDL_AUDIODRIVER to choose another)"
readonly kDummy="driver=dummy
$kDummyLine"

# A fresh pair of empty fake folders, named after CASE: "$work/CASE/dev" and ".../run".
fresh() {
    mkdir -p "$work/$1/dev" "$work/$1/run"
}

# A listening Unix socket at PATH, from python3; false when python3 is missing.
make_socket() {
    mkdir -p "$(dirname "$1")"
    command -v python3 >/dev/null &&
        python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])' "$1"
}

expect() {  # CASE EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
    echo "ok: $1"
}

fresh none
expect "no device, no driver chosen" "$kDummy" "$(choice "$work/none/dev" "$work/none/run")"
expect "no device, SDL_AUDIODRIVER empty" "$kDummy" \
    "$(choice "$work/none/dev" "$work/none/run" SDL_AUDIODRIVER=)"
expect "no device, the user chose alsa" "driver=alsa" \
    "$(choice "$work/none/dev" "$work/none/run" SDL_AUDIODRIVER=alsa)"
expect "no device, the user chose disk" "driver=disk" \
    "$(choice "$work/none/dev" "$work/none/run" SDL_AUDIODRIVER=disk)"

fresh playback
mkdir -p "$work/playback/dev/snd"
: >"$work/playback/dev/snd/pcmC0D0p"
expect "an ALSA playback device" "driver unset" \
    "$(choice "$work/playback/dev" "$work/playback/run")"

fresh capture
mkdir -p "$work/capture/dev/snd"
: >"$work/capture/dev/snd/pcmC0D0c"
: >"$work/capture/dev/snd/controlC0"
expect "an ALSA capture device only" "$kDummy" "$(choice "$work/capture/dev" "$work/capture/run")"

fresh oss
: >"$work/oss/dev/dsp"
expect "an OSS device" "driver unset" "$(choice "$work/oss/dev" "$work/oss/run")"

fresh server
expect "PULSE_SERVER set" "driver unset" \
    "$(choice "$work/server/dev" "$work/server/run" PULSE_SERVER=tcp:localhost)"

fresh notsocket
mkdir -p "$work/notsocket/run/pulse"
: >"$work/notsocket/run/pulse/native"
expect "a plain file where the PulseAudio socket would be" "$kDummy" \
    "$(choice "$work/notsocket/dev" "$work/notsocket/run")"

fresh pulse
if make_socket "$work/pulse/run/pulse/native"; then
    expect "a PulseAudio socket" "driver unset" "$(choice "$work/pulse/dev" "$work/pulse/run")"
    fresh pipewire
    make_socket "$work/pipewire/run/pipewire-0"
    expect "a PipeWire socket" "driver unset" "$(choice "$work/pipewire/dev" "$work/pipewire/run")"
else
    echo "skipped: the socket cases (no python3 to make a Unix socket)"
fi

# The run script makes the choice before it starts the program.
grep -q '^source scripts/audio-driver.sh$' "$run_script" &&
    grep -q '^choose_audio_driver$' "$run_script" ||
    fail "scripts/run.sh does not call choose_audio_driver"
echo "ok: scripts/run.sh calls choose_audio_driver"

# With the choice made for no sound device: the program says nothing of the sound
# library's.
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
echo NONE >"$work/script.txt"
(
    unset SDL_AUDIODRIVER PULSE_SERVER
    export AUDIO_DEV_DIR="$work/none/dev" XDG_RUNTIME_DIR="$work/none/run"
    source "$helper"
    choose_audio_driver 2>/dev/null
    [ "${SDL_AUDIODRIVER:-}" = dummy ] || exit 3
    cd "$(dirname "$program")"
    timeout -k 5 30 env SDL_VIDEODRIVER=dummy PSP_HOST_NO_DELAY=1 \
        PSP_HOST_INPUT="$work/script.txt" "$program"
) >"$work/program.out" 2>"$work/program.err" || fail "the program ended with status $?"
[ ! -s "$work/program.err" ] ||
    fail "the program wrote on standard error: $(head -c 500 "$work/program.err")"
echo "ok: the program with the chosen driver writes nothing on standard error"
echo "run script audio test passed"
