#!/bin/bash
# Synthesize the background music loop music/bgsound1.mp3 with sox and lame.
# Eight bars in C major at 120 bpm (16 s): a plucked melody over soft sine
# chords and a plucked bass, 22050 Hz stereo, MP3 at 64 kbps.
# Run from anywhere: bash tools/make_music.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/music/bgsound1.mp3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rate=22050
beat=0.5 # seconds per beat

# One chord per bar (four beats), as note names for the pad.
chords=(
  "C4 E4 G4"
  "A3 C4 E4"
  "F3 A3 C4"
  "G3 B3 D4"
  "C4 E4 G4"
  "A3 C4 E4"
  "D4 F4 A4"
  "G3 B3 F4"
)
# Bass: two half notes per bar.
bass=(C2 G2 A2 E2 F2 C3 G2 D3 C2 G2 A2 E2 D2 A2 G2 B2)
# Melody: note:beats, four beats to a bar.
melody=(
  E5:1 G5:1 A5:0.5 G5:0.5 E5:1
  C5:1 E5:1 D5:2
  F5:1 A5:1 G5:0.5 F5:0.5 E5:1
  D5:1 E5:0.5 F5:0.5 G5:2
  E5:1 G5:1 C6:1 B5:0.5 A5:0.5
  G5:1 E5:1 C5:1 E5:1
  F5:1 E5:0.5 D5:0.5 A4:1 D5:1
  B4:1 D5:1 G4:2
)

seconds() { awk -v b="$1" -v s="$beat" 'BEGIN { printf "%.4f", b * s }'; }

# A plucked note with a quieter sine an octave below for warmth.
pluck_note() { # name beats file
  local len low
  len="$(seconds "$2")"
  low="${1%?}$((${1: -1} - 1))"
  sox -R -n -r "$rate" -c 2 "$work/tmp.wav" synth "$len" pluck "$1" sine "$low"
  sox -R "$work/tmp.wav" "$3" remix 1v0.8,2v0.12 fade t 0.005 -0 0.06
}

# Melody track.
parts=()
i=0
for note in "${melody[@]}"; do
  f="$work/m$(printf %03d $i).wav"
  pluck_note "${note%%:*}" "${note##*:}" "$f"
  parts+=("$f")
  i=$((i + 1))
done
sox -R "${parts[@]}" "$work/melody.wav"

# Pad track: a soft sine triad per bar with a gentle swell.
parts=()
bar_len="$(seconds 4)"
i=0
for chord in "${chords[@]}"; do
  f="$work/c$i.wav"
  read -r a b c <<<"$chord"
  sox -R -n -r "$rate" -c 3 "$work/tmp.wav" synth "$bar_len" sine "$a" sine "$b" sine "$c"
  sox -R "$work/tmp.wav" "$f" remix - tremolo 3 15 fade t 0.25 -0 0.4
  parts+=("$f")
  i=$((i + 1))
done
sox -R "${parts[@]}" "$work/pad.wav"

# Bass track.
parts=()
half_len="$(seconds 2)"
i=0
for note in "${bass[@]}"; do
  f="$work/b$(printf %02d $i).wav"
  sox -R -n -r "$rate" -c 1 "$f" synth "$half_len" pluck "$note" fade t 0.005 -0 0.1
  parts+=("$f")
  i=$((i + 1))
done
sox -R "${parts[@]}" "$work/bass.wav"

# Mix to stereo: melody a little left, pad and bass centred; softened
# highs and light reverb.
total="$(seconds 32)"
sox -R -M "$work/melody.wav" "$work/pad.wav" "$work/bass.wav" "$work/mix.wav" \
  remix 1v0.75,2v0.35,3v0.6 1v0.55,2v0.35,3v0.6 \
  lowpass 4500 reverb 35 50 60 \
  trim 0 "$total" \
  gain -n -2

mkdir -p "$(dirname "$out")"
lame --silent -t -b 64 --resample 22.05 -m j "$work/mix.wav" "$out"
echo "$out"
