#!/usr/bin/env bash
# Builds everything in the normal and the sanitizer configuration, the benchmarks too (they
# are built only, not run), and runs every test: those labelled configuration-independent
# (they make builds of their own or test only scripts) in the normal configuration alone.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for config in normal sanitize; do
    dir=build/$config
    sanitize=OFF
    [ "$config" = sanitize ] && sanitize=ON
    echo "=== $config: configure and build"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTIONARY_SANITIZE=$sanitize >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "=== $config: build the benchmarks (not run)"
    cmake --build "$dir" -j"$jobs" --target benchmarks
    echo "=== $config: test"
    skip=()
    [ "$config" = normal ] || skip=(-LE configuration-independent)
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 "${skip[@]}")
done
