#!/usr/bin/env bash
# The delivered objects follow their sources: on a copy of the tree, in a scratch build, a
# function added to src/CSurface.cpp is in the CSurface.o beside the programs and, after the
# install, in the installed one, both after a whole build and after a build of one program
# alone; and each is the object that the build compiled, not an older copy.
# Usage: tests/delivered_objects_test.sh SOURCE_DIR
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: delivered_objects_test.sh SOURCE_DIR"
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/delivered-objects-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

tree=$work/tree
build=$work/build
prefix=$work/handheld
mkdir -p "$tree"
for item in CMakeLists.txt host src images fonts music; do
    cp -R "$source/$item" "$tree/"
done

cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTIONARY_TESTS=OFF \
    >"$work/configure.log" 2>&1 || fail "configure: $(tail -n 3 "$work/configure.log")"

# build [TARGET]: the whole build, or one target; then the install into the same folder.
build() {
    local target=()
    [ $# -eq 0 ] || target=(--target "$1")
    cmake --build "$build" -j4 "${target[@]}" >"$work/build.log" 2>&1 ||
        fail "build ${1:-}: $(tail -n 5 "$work/build.log")"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        fail "install: $(tail -n 3 "$work/install.log")"
}

# expect WHEN MARK...: each CSurface.o defines the functions MARK (none: no mark at all) and
# is the object compiled from the source.
expect() {
    local when=$1
    shift
    local compiled
    compiled=$(find "$build/src" -name 'CSurface.cpp.o' -print -quit)
    [ -n "$compiled" ] || fail "$when: no compiled CSurface.cpp.o in the build"
    for object in "$build/app/CSurface.o" "$prefix/CSurface.o"; do
        cmp -s "$object" "$compiled" || fail "$when: $object is not the compiled object"
        defined=$(nm -C --defined-only "$object")
        grep -qE " T CSurface::LoadSurface\(" <<<"$defined" ||
            fail "$when: $object does not define CSurface::LoadSurface"
        marks=$(grep -oE "DeliveredObjectMark[0-9]+" <<<"$defined" | sort | tr '\n' ' ' || true)
        expected=$(printf '%s\n' "$@" | sort | tr '\n' ' ' | sed 's/^ $//')
        [ "$marks" = "$expected" ] ||
            fail "$when: $object defines the marks '$marks', expected '$expected'"
    done
    echo "ok: $when"
}

# A function added to the source; its name tells which change it was.
change() {
    printf '\nint DeliveredObjectMark%s() {\n    return %s;\n}\n' "$1" "$1" >>"$tree/src/CSurface.cpp"
}

build
expect "the first build"

change 1
build
expect "a change, then the whole build" DeliveredObjectMark1

change 2
build dictionary_app
expect "a change, then a build of dictionary_app alone" DeliveredObjectMark1 DeliveredObjectMark2

echo "delivered objects test passed"
