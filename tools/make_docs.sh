#!/usr/bin/env bash
# Makes the screen pictures in docs/: one scripted run of the program (dummy video, no
# splash waits) that walks through every screen, its snapshots turned into PNG files.
# Usage: tools/make_docs.sh [PROGRAM]   (default: builds build/normal/app/dictionary_app)
# Needs ImageMagick's convert.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! command -v convert >/dev/null; then
    echo "make_docs.sh: ImageMagick's convert is missing (Debian package imagemagick)" >&2
    exit 1
fi

program="${1:-}"
if [ -z "$program" ]; then
    cmake -S "$root" -B "$root/build/normal" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$root/build/normal" -j"$(nproc)" --target dictionary_app data_files
    program="$root/build/normal/app/dictionary_app"
fi
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The controller script, sample by sample. Snapshot N shows the screen after samples
# 1..N-1, so a mark taken after `samples` samples names snapshot samples+1.
script="$work/walk.txt"
samples=0
marks=()
sample() {
    echo "$1" >>"$script"
    samples=$((samples + 1))
}
# Each button pressed in one sample and released in the next.
press() {
    local button
    for button in "$@"; do
        sample "$button"
        sample NONE
    done
}
# press BUTTON N times
repeat() {
    local i
    for ((i = 0; i < $2; i++)); do
        press "$1"
    done
}
mark() {
    marks+=("$1:$((samples + 1))")
}

sample NONE  # the priming read, before the video mode is set
mark notice
press CROSS
mark main-menu
press CROSS
mark loading-menu
press CIRCLE DOWN CROSS
mark dictionary-menu
press CROSS
# "hola" on the multi-tap keypad: a key's characters come one per cross, circle writes
# the pending one; moving to another key starts its cycle afresh.
press RIGHT RIGHT
repeat CROSS 2  # g h
press CIRCLE DOWN LEFT
repeat CROSS 3  # m n o
press CIRCLE LEFT
repeat CROSS 3  # j k l
press CIRCLE UP
repeat CROSS 1  # a
press CIRCLE
mark keyboard-multitap
# " sol" on the QWERTY keyboard, from its first key (q).
press SELECT TRIANGLE DOWN RIGHT CROSS  # s
press UP
repeat RIGHT 7
press CROSS  # o
press DOWN CROSS  # l
mark keyboard-qwerty
press START DOWN DOWN CROSS
mark placeholder
press CIRCLE DOWN DOWN DOWN CROSS
mark help-menu
press CROSS
mark help-info
press CROSS CROSS
mark help-about

shots="$work/shots"
status=0
(cd "$(dirname "$program")" &&
    SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSP_HOST_NO_DELAY=1 \
        PSP_HOST_INPUT="$script" PSP_HOST_SNAPSHOTS="$shots" "$program") || status=$?
if [ "$status" -ne 0 ]; then
    echo "make_docs.sh: the program ended with status $status" >&2
    exit 1
fi

mkdir -p "$root/docs"
for entry in "${marks[@]}"; do
    name="${entry%%:*}"
    shot="$(printf '%s/%04d.bmp' "$shots" "${entry##*:}")"
    if [ ! -f "$shot" ]; then
        echo "make_docs.sh: no snapshot for $name ($shot)" >&2
        exit 1
    fi
    # No time stamps or other metadata: the same run gives the same files.
    convert "$shot" -strip -define png:exclude-chunks=date,time "$root/docs/$name.png"
    echo "docs/$name.png"
done
