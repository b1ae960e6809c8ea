#!/usr/bin/env bash
# Builds what the benchmarks need (build/bench, RelWithDebInfo, no sanitizers), runs them
# and prints the figures; they are also left in build/bench/bench-results/figures.md.
# Usage: bash bench/run.sh [--runs N] [--redraws N]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh valgrind python3

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTIONARY_SANITIZE=OFF \
    -DDICTIONARY_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" \
    --target dictionary_app dictionary_app_music dictionary_app_probe dictionary_app_music_probe \
    redraw_bench data_files >/dev/null

python3 bench/measure.py --build "$dir" "$@"
