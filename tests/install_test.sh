#!/usr/bin/env bash
# The install of a built tree: one folder with the two programs, the three delivered objects
# (each the build's own object, defining its class's members) and the data folders; the
# installed program runs from that folder, wherever it is started.
# Usage: tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/handheld
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(tail -n 3 "$work/install.log")"

listing=$(cd "$prefix" && ls -A | tr '\n' ' ')
expected="CKeyboardSurface.o CMenuSurface.o CSurface.o dictionary_app dictionary_app_music fonts images music "
[ "$listing" = "$expected" ] || fail "the installed folder holds: $listing; expected: $expected"

for dir in images fonts music; do
    diff -r "$source/$dir" "$prefix/$dir" >/dev/null || fail "$dir differs from the source's"
done

# Each object: the one the build compiled, copied beside the programs, and defining its
# class's members (nm -C lists "T Class::Member(...)" for a defined function).
declare -A members=(
    [CSurface]="DrawSurface DrawLabel DrawIntro LoadSurface"
    [CMenuSurface]="LoadFont CloseFont GetFont GetHelpFont"
    [CKeyboardSurface]="LoadFont CloseFont GetFontKey GetFontWord GetFontSuggestion GetFontHelp"
)
for class in "${!members[@]}"; do
    object=$prefix/$class.o
    cmp -s "$object" "$build/app/$class.o" || fail "$class.o is not the build's $class.o"
    [ "$(od -An -c -N4 "$object" | tr -d ' ')" = "177ELF" ] || fail "$class.o is no ELF object"
    defined=$(nm -C --defined-only "$object")
    for member in ${members[$class]}; do
        grep -qE "^[0-9a-f]+ T $class::$member\(" <<<"$defined" ||
            fail "$class.o does not define $class::$member"
    done
    if grep -E " T " <<<"$defined" | grep -vE " T $class::" | grep -q .; then
        fail "$class.o defines functions of other units: $(grep -E ' T ' <<<"$defined" |
            grep -vE " T $class::" | head -n 3)"
    fi
done

# The installed program, started from elsewhere, finds its data beside it.
printf 'NONE\nCROSS\nNONE\n' >"$work/script.txt"
status=0
(cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSP_HOST_NO_DELAY=1 \
    PSP_HOST_INPUT="$work/script.txt" "$prefix/dictionary_app" >"$work/out.txt" 2>&1) ||
    status=$?
[ "$status" -eq 0 ] || fail "the installed program ended with $status: $(tail -n 3 "$work/out.txt")"
! grep -q "No image loaded" "$work/out.txt" || fail "the installed program found no artwork"

echo "install test passed"
