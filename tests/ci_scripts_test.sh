#!/usr/bin/env bash
# The test and CI scripts (scripts/test.sh, .ci/run) on a copy of scripts/ and .ci/ taken
# now, with cmake, ctest, dpkg-query and apt-get replaced by recorders on PATH: each script
# first asks for the Debian packages, then configures the normal build without and the
# sanitizer build with the sanitizers, builds everything and the benchmarks in both, and runs
# ctest in both build folders; a failure of any of these steps fails the script, and a
# package that cannot be installed fails it before anything is built.
# Usage: ci_scripts_test.sh
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 0 ] || fail "usage: ci_scripts_test.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tree="$work/tree"
mkdir -p "$tree" "$work/bin"
cp -R "$root/scripts" "$root/.ci" "$tree/"

# The recorders: one line per call, "TOOL<tab>FOLDER<tab>ARGUMENTS", the folder relative to
# the tree. cmake makes the -B folder, as the real one does; dpkg-query reports every
# package installed. A call whose line matches the extended regex STUB_FAIL fails.
for tool in cmake ctest dpkg-query apt-get; do
    cat >"$work/bin/$tool" <<EOF
#!/usr/bin/env bash
set -euo pipefail
folder=\$(pwd)
folder=\${folder#"\$STUB_TREE"}
folder=\${folder#/}
line="$tool	\${folder:-.}	\$*"
printf '%s\n' "\$line" >>"\$STUB_LOG"
if [ -n "\${STUB_FAIL:-}" ] && grep -qE -- "\$STUB_FAIL" <<<"\$line"; then
    exit 1
fi
case $tool in
cmake)
    previous=""
    for argument in "\$@"; do
        [ "\$previous" != -B ] || mkdir -p "\$argument"
        previous=\$argument
    done ;;
dpkg-query) printf 'install ok installed' ;;
apt-get) exit 1 ;;
esac
EOF
    chmod +x "$work/bin/$tool"
done

# run ENTRY [VAR=VALUE...]: runs the script ENTRY of the tree with the recorders, as CI
# does (CI=true, no standard input); sets status and leaves the calls in $work/calls.
run() {
    local entry=$1
    shift
    rm -rf "$tree/build"
    : >"$work/calls"
    status=0
    env PATH="$work/bin:$PATH" STUB_TREE="$tree" STUB_LOG="$work/calls" CI=true "$@" \
        timeout -k 5 120 bash "$tree/$entry" </dev/null >"$work/output" 2>&1 || status=$?
}

# The number of the first call line that matches the extended regex, or 0.
call_line() {
    grep -n -m 1 -E -- "$1" "$work/calls" | cut -d: -f1 || echo 0
}

readonly kTab=$'\t'

for entry in scripts/test.sh .ci/run; do
    run "$entry"
    [ "$status" -eq 0 ] || fail "$entry: status $status: $(tail -n 5 "$work/output")"
    first=$(head -n 1 "$work/calls" | cut -f1)
    [ "$first" = dpkg-query ] ||
        fail "$entry: the first call is $first, not the package check of install-deps.sh"
    ! grep -q "^apt-get" "$work/calls" || fail "$entry: apt-get ran although all is installed"
    for config in normal:OFF sanitize:ON; do
        dir=build/${config%%:*}
        flag=${config##*:}
        configure=$(call_line "^cmake${kTab}\.${kTab}-S \. -B $dir .*-DDICTIONARY_SANITIZE=$flag( |$)")
        build=$(call_line "^cmake${kTab}\.${kTab}--build $dir -j[0-9]+$")
        benchmarks=$(call_line "^cmake${kTab}\.${kTab}--build $dir .*--target benchmarks( |$)")
        tests=$(call_line "^ctest${kTab}$dir${kTab}")
        [ "$configure" -gt 0 ] ||
            fail "$entry: $dir is not configured with DICTIONARY_SANITIZE=$flag: $(cat "$work/calls")"
        [ "$build" -gt "$configure" ] ||
            fail "$entry: $dir is not built whole after its configuration: $(cat "$work/calls")"
        [ "$benchmarks" -gt "$configure" ] ||
            fail "$entry: the benchmarks of $dir are not built: $(cat "$work/calls")"
        [ "$tests" -gt "$build" ] ||
            fail "$entry: ctest does not run in $dir after its build: $(cat "$work/calls")"
    done
    echo "ok: $entry: packages checked; both configurations configured, built, benchmarks built, tested"

    for step in "^cmake${kTab}\.${kTab}-S \. -B build/normal " \
        "^cmake${kTab}\.${kTab}--build build/sanitize -j[0-9]+$" \
        "^cmake${kTab}\.${kTab}--build build/normal .*--target benchmarks" \
        "^cmake${kTab}\.${kTab}--build build/sanitize .*--target benchmarks" \
        "^ctest${kTab}build/normal${kTab}" "^ctest${kTab}build/sanitize${kTab}"; do
        run "$entry" STUB_FAIL="$step"
        [ "$status" -ne 0 ] || fail "$entry: status 0 although /${step//$kTab/ }/ failed"
        echo "ok: $entry: a failing /${step//$kTab/ }/ fails it (status $status)"
    done

    # A package missing that cannot be installed: nothing is built.
    run "$entry" STUB_FAIL="^dpkg-query${kTab}.*xdotool"
    [ "$status" -ne 0 ] || fail "$entry: status 0 although a package is missing"
    ! grep -q "^cmake" "$work/calls" || fail "$entry: built although a package is missing"
    echo "ok: $entry: a missing package that cannot be installed fails it, nothing built"
done
echo "CI scripts test passed"
