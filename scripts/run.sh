#!/usr/bin/env bash
# Builds the program and runs it in a window (under Xvfb when there is no display).
# Usage: scripts/run.sh [--music]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

program=dictionary_app
[ "${1:-}" = "--music" ] && program=dictionary_app_music

cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j"$(nproc)" --target "$program"

if [ -n "${DISPLAY:-}" ]; then
    exec build/normal/app/$program
fi
echo "no DISPLAY: running in a virtual X screen (xvfb-run); Escape or Ctrl-C ends it"
exec xvfb-run -a -s "-screen 0 480x272x24" build/normal/app/$program
