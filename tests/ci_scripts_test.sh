#!/usr/bin/env bash
# The test and CI scripts (scripts/test.sh, .ci/run) on a copy of scripts/ and .ci/ taken
# now, with cmake, ctest, dpkg-query and apt-get replaced by recorders on PATH: each script
# first asks for the Debian packages, then configures the normal build without and the
# sanitizer build with the sanitizers, builds everything and the benchmarks in both, and runs
# ctest in both build folders; a failure of any of these steps fails the script, and a
# package that cannot be installed fails it before anything is built. The tests that ctest
# selects there, against the tests registered in BUILD_DIR: each test labelled
# configuration-independent runs in one configuration, every other one in both. A failing
# test, in a small project of real tests run by the script's own ctest command line, fails
# the script, and that test's output is in the script's output.
# Then scripts/install-deps.sh alone, with the same recorders and id: a package is missing
# unless dpkg-query reports it "... ok installed"; what is missing is installed with apt-get
# (as root; otherwise one line and status 1), and a failing apt-get fails the script.
# Last, against the machine's real package database: every package that the build and the
# tests use (the pkg-config modules and the headers of the sources, the build tools, the
# commands of the scripts and tests) is in install-deps.sh's list, or is Essential, or comes
# with a listed package that the build does not use itself (build-essential, imagemagick);
# and each listed package is used, or brings one that is.
# Usage: ci_scripts_test.sh BUILD_DIR (a configured and built tree with the tests registered)
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ $# -eq 1 ] || fail "usage: ci_scripts_test.sh BUILD_DIR"
registered_in="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
real_ctest=$(command -v ctest)

tree="$work/tree"
mkdir -p "$tree" "$work/bin"
cp -R "$root/scripts" "$root/.ci" "$tree/"

# The recorders: one line per call, "TOOL<tab>FOLDER<tab>ARGUMENTS", the folder relative to
# the tree. cmake makes the -B folder, as the real one does; dpkg-query reports a package
# in the state that the file STUB_STATES gives it ("PACKAGE<tab>STATE" lines; "none": no such
# package), others in the state STUB_STATE ("install ok installed"); apt-get fails unless
# STUB_APT=works; id -u gives STUB_UID (0). A call whose line matches the extended regex
# STUB_FAIL fails. ctest, with STUB_SELECTED set, adds a "FOLDER<tab>TEST" line to that file
# for each test that its arguments select among those registered in STUB_REGISTERED; in the
# folder STUB_REAL_IN, it is the real ctest with the same arguments, in the folder
# STUB_REAL_TESTS.
for tool in cmake ctest dpkg-query apt-get id; do
    cat >"$work/bin/$tool" <<EOF
#!/usr/bin/env bash
set -euo pipefail
folder=\$PWD
folder=\${folder#"\$STUB_TREE"}
folder=\${folder#/}
line="$tool	\${folder:-.}	\$*"
printf '%s\n' "\$line" >>"\$STUB_LOG"
if [ -n "\${STUB_FAIL:-}" ] && [[ "\$line" =~ \$STUB_FAIL ]]; then
    exit 1
fi
case $tool in
cmake)
    previous=""
    for argument in "\$@"; do
        [ "\$previous" != -B ] || mkdir -p "\$argument"
        previous=\$argument
    done ;;
dpkg-query)
    package=\${!#}
    state=\${STUB_STATE:-install ok installed}
    if [ -n "\${STUB_STATES:-}" ]; then
        while IFS=\$'\t' read -r name given; do
            [ "\$name" != "\$package" ] || state=\$given
        done <"\$STUB_STATES"
    fi
    if [ "\$state" = none ]; then
        echo "dpkg-query: no packages found matching \$package" >&2
        exit 1
    fi
    printf '%s' "\$state" ;;
apt-get) [ "\${STUB_APT:-}" = works ] ;;
ctest)
    if [ -n "\${STUB_SELECTED:-}" ]; then
        (cd "\$STUB_REGISTERED" && "$real_ctest" -N "\$@") |
            sed -nE "s|^ *Test +#[0-9]+: (.*)\$|\${folder:-.}\t\\1|p" >>"\$STUB_SELECTED"
    fi
    if [ "\${STUB_REAL_IN:-}" = "\${folder:-.}" ]; then
        cd "\$STUB_REAL_TESTS"
        exec "$real_ctest" "\$@"
    fi ;;
id) [ "\$*" = -u ] && echo "\${STUB_UID:-0}" ;;
esac
EOF
    chmod +x "$work/bin/$tool"
done

# run ENTRY [VAR=VALUE...] [-- ARG...]: runs the script ENTRY of the tree with the
# recorders, as CI does (CI=true, no standard input); sets status and leaves the calls in
# $work/calls.
run() {
    local entry=$1 vars=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    [ $# -eq 0 ] || shift
    rm -rf "$tree/build"
    : >"$work/calls"
    status=0
    env PATH="$work/bin:$PATH" STUB_TREE="$tree" STUB_LOG="$work/calls" CI=true "${vars[@]}" \
        timeout -k 5 120 bash "$tree/$entry" "$@" </dev/null >"$work/output" 2>&1 || status=$?
}

# The number of the first call line that matches the extended regex, or 0.
call_line() {
    grep -n -m 1 -E -- "$1" "$work/calls" | cut -d: -f1 || echo 0
}

readonly kTab=$'\t'

# The tests registered in BUILD_DIR, and those that run in one configuration only (by the
# start of their names).
mapfile -t registered < <(cd "$registered_in" && "$real_ctest" -N |
    sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p')
[ ${#registered[@]} -gt 0 ] || fail "no tests registered in $registered_in"
readonly kOnce="RunScriptTest. CiScriptsTest. DeliveredObjectsTest."

# A small project of real tests: one passes, one fails and says why (the words are put
# together when it runs, so that only its output holds them).
mkdir -p "$work/fixture"
cat >"$work/fixture/CMakeLists.txt" <<'FIXTURE'
cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
enable_testing()
add_test(NAME Passes COMMAND sh -c "echo passed")
add_test(NAME FailsAndSaysWhy COMMAND sh -c "echo the failing test says-$((6 * 7)); exit 1")
FIXTURE
cmake -S "$work/fixture" -B "$work/fixture/build" >"$work/fixture.log" 2>&1 ||
    fail "the fixture project: $(tail -n 3 "$work/fixture.log")"
readonly kWhy="the failing test says-42"

for entry in scripts/test.sh .ci/run; do
    : >"$work/selected"
    run "$entry" STUB_SELECTED="$work/selected" STUB_REGISTERED="$registered_in"
    [ "$status" -eq 0 ] || fail "$entry: status $status: $(tail -n 5 "$work/output")"
    for test in "${registered[@]}"; do
        normal=$(grep -cxF "build/normal$kTab$test" "$work/selected" || true)
        sanitize=$(grep -cxF "build/sanitize$kTab$test" "$work/selected" || true)
        once=no
        for start in $kOnce; do
            [[ "$test" != "$start"* ]] || once=yes
        done
        if [ $once = yes ]; then
            [ $((normal > 0)) -ne $((sanitize > 0)) ] ||
                fail "$entry: $test runs in normal ${normal}x, sanitize ${sanitize}x, not in one configuration"
        else
            [ "$normal" -gt 0 ] && [ "$sanitize" -gt 0 ] ||
                fail "$entry: $test runs in normal ${normal}x, sanitize ${sanitize}x, not in both"
        fi
    done
    echo "ok: $entry: the ${#registered[@]} tests of $registered_in run, those that do not" \
        "depend on the configuration in one configuration"

    # A failing test fails the script, and its output is in the script's output.
    for dir in build/normal build/sanitize; do
        run "$entry" STUB_REAL_IN="$dir" STUB_REAL_TESTS="$work/fixture/build"
        [ "$status" -ne 0 ] || fail "$entry: status 0 although a test failed in $dir"
        grep -qF "$kWhy" "$work/output" ||
            fail "$entry: the failing test's output is not in the output ($dir): $(tail -n 5 "$work/output")"
        echo "ok: $entry: a failing test in $dir fails it (status $status), its output shown"
    done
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
# ---------------------------------------------------------------------------------------
# install-deps.sh: what counts as installed, what it installs, its failures.

# install-deps.sh runs where it is called: any folder.
readonly kFolder="[^$kTab]*"

# The packages of the apt-get install call, without its options; fails without one.
installed_by_apt() {
    local line
    line=$(grep -E -m 1 "^apt-get${kTab}${kFolder}${kTab}install " "$work/calls") || return 1
    read -r -a words <<<"${line#*"${kTab}install "}"
    local word
    for word in "${words[@]}"; do
        [ "${word#-}" != "$word" ] || echo "$word"
    done
}

# "PACKAGE|STATE|SETTINGS|RESULT": dpkg-query reports PACKAGE in STATE ("none": unknown),
# every other package installed; SETTINGS for the recorders. RESULT: "nothing" (status 0, no
# apt-get), "installed" (status 0; apt-get update, then apt-get install -y of PACKAGE
# alone), "fails" (status not 0), "refused" (status 1, one line naming PACKAGE, no apt-get).
install_cases=(
    "xdotool|install ok installed||nothing"
    "cmake|hold ok installed||nothing"
    "libgtest-dev|deinstall ok installed||nothing"
    "xdotool|deinstall ok config-files|STUB_APT=works|installed"
    "libsdl1.2-dev|install ok unpacked|STUB_APT=works|installed"
    "imagemagick|install ok half-configured|STUB_APT=works|installed"
    "libx11-dev|install reinstreq half-installed|STUB_APT=works|installed"
    "xvfb|unknown ok not-installed|STUB_APT=works|installed"
    "pkg-config|none|STUB_APT=works|installed"
    "xdotool|deinstall ok config-files|STUB_APT=works STUB_FAIL=^apt-get.*${kTab}install|fails"
    "xdotool|none|STUB_APT=works STUB_FAIL=^apt-get.*${kTab}update|fails"
    "libgtest-dev|none|STUB_UID=1000|refused"
)
for row in "${install_cases[@]}"; do
    IFS='|' read -r package state settings result <<<"$row"
    printf '%s\t%s\n' "$package" "$state" >"$work/states"
    IFS=' ' read -r -a vars <<<"$settings"
    run scripts/install-deps.sh STUB_STATES="$work/states" "${vars[@]}"
    current="install-deps.sh, $package '$state' ($settings)"
    case $result in
    nothing)
        [ "$status" -eq 0 ] || fail "$current: status $status: $(tail -n 3 "$work/output")"
        ! grep -q "^apt-get" "$work/calls" || fail "$current: apt-get ran: $(cat "$work/calls")"
        ;;
    installed)
        [ "$status" -eq 0 ] || fail "$current: status $status: $(tail -n 3 "$work/output")"
        update=$(call_line "^apt-get${kTab}${kFolder}${kTab}update")
        install=$(call_line "^apt-get${kTab}${kFolder}${kTab}install .*-y( |$)")
        [ "$update" -gt 0 ] && [ "$install" -gt "$update" ] ||
            fail "$current: no apt-get update, then install -y: $(cat "$work/calls")"
        [ "$(installed_by_apt)" = "$package" ] ||
            fail "$current: apt-get installs '$(installed_by_apt | tr '\n' ' ')', not $package alone"
        ;;
    fails)
        [ "$status" -ne 0 ] || fail "$current: status 0 although apt-get failed"
        tail -n 1 "$work/calls" | grep -qE -- "${settings##*STUB_FAIL=}" ||
            fail "$current: the failing apt-get call is not the last: $(cat "$work/calls")"
        ;;
    refused)
        [ "$status" -eq 1 ] || fail "$current: status $status, expected 1"
        ! grep -q "^apt-get" "$work/calls" || fail "$current: apt-get ran: $(cat "$work/calls")"
        [ "$(wc -l <"$work/output")" -eq 1 ] && grep -q -w -- "$package" "$work/output" ||
            fail "$current: not one line naming $package: $(cat "$work/output")"
        ;;
    esac
    echo "ok: $current: $result"
done

# A package asked for on the command line is checked and installed as the others.
printf 'extra-package\tnone\n' >"$work/states"
run scripts/install-deps.sh STUB_STATES="$work/states" STUB_APT=works -- extra-package
[ "$status" -eq 0 ] && [ "$(installed_by_apt)" = extra-package ] ||
    fail "install-deps.sh extra-package: status $status, apt-get installs '$(installed_by_apt | tr '\n' ' ')'"
echo "ok: install-deps.sh extra-package: installed as the others"

# ---------------------------------------------------------------------------------------
# Every package that the build and the tests use is installed by install-deps.sh.

# The list: what install-deps.sh installs where nothing is installed.
run scripts/install-deps.sh STUB_STATE="unknown ok not-installed" STUB_APT=works
[ "$status" -eq 0 ] || fail "install-deps.sh with nothing installed: status $status"
mapfile -t listed < <(installed_by_apt)
[ ${#listed[@]} -gt 0 ] || fail "install-deps.sh with nothing installed: no apt-get install"

# use WHAT FILE: the build or the tests use FILE; its package is looked up below.
wanted=()
use() {
    wanted+=("$1"$'\t'"$2")
}

# The pkg-config modules that the CMake files ask for: their .pc files.
mapfile -t modules < <(cat "$root/CMakeLists.txt" "$root"/*/CMakeLists.txt |
    tr '\n' ' ' | grep -oE 'pkg_check_modules\([^)]*\)' |
    sed -E 's/^pkg_check_modules\( *[A-Za-z0-9_]+//; s/\)$//' | tr ' ' '\n' |
    grep -vE '^(|REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH)$' |
    sed -E 's/[<>=].*//' | sort -u)
[ ${#modules[@]} -gt 0 ] || fail "no pkg_check_modules in the CMake files"
for module in "${modules[@]}"; do
    folder=$(pkg-config --variable=pcfiledir "$module") ||
        fail "pkg-config does not know the module $module"
    use "pkg-config module $module" "$folder/$module.pc"
done

# The headers that the sources include (the first file each one opens), but the project's
# own and those the CMake files only look for (check_include_file).
read -r -a cflags <<<"$(pkg-config --cflags "${modules[@]}")"
mapfile -t optional < <(cat "$root"/CMakeLists.txt "$root"/*/CMakeLists.txt |
    grep -oE 'check_include_file(_cxx)?\( *[^ )]+' | sed -E 's/.*\( *//')
mapfile -t headers < <(find "$root/src" "$root/host" "$root/tests" "$root/bench" \
    \( -name '*.cpp' -o -name '*.h' \) -exec cat {} + 2>/dev/null |
    sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' | sort -u)
own=" $(find "$root/src" "$root/host" "$root/tests" "$root/bench" -type f -printf '%f ') "
mkdir "$work/probes"
probes=()
for header in "${headers[@]}"; do
    [[ " ${optional[*]} " != *" $header "* ]] || continue
    [[ "$own" != *" ${header##*/} "* ]] || continue
    probe="$work/probes/${#probes[@]}.cpp"
    printf '#include <%s>\n' "$header" >"$probe"
    probes+=("$probe")
done
# One rule per probe: "N.o: N.cpp stdc-predef.h HEADER ...".
c++ -std=c++17 "${cflags[@]}" -M "${probes[@]}" >"$work/probes.d" 2>"$work/probes.err" ||
    fail "headers that the sources include are not found: $(head -n 3 "$work/probes.err")"
{
    tr -d '\\' <"$work/probes.d" | tr '\n' ' ' | sed -E 's/ +([^ ]+\.o:)/\n\1/g'
    echo
} >"$work/probes.rules"
while read -r _ source first rest; do
    [[ "$first" != *stdc-predef.h ]] || read -r first _ <<<"$rest"
    use "header <$(sed -E 's/#include <(.*)>/\1/' "$source")>" "$first"
done <"$work/probes.rules"

# The build's tools, and the commands that the scripts and the tests run.
commands=(cmake ctest make c++ pkg-config Xvfb xdotool import convert compare flock setsid timeout awk
    find mktemp nm)
for command in "${commands[@]}"; do
    file=""
    for folder in /usr/bin /bin /usr/sbin /sbin; do
        if [ -e "$folder/$command" ]; then
            file=$folder/$command
            break
        fi
    done
    [ -n "$file" ] || fail "the command $command is not installed"
    use "command $command" "$file"
done

# Their packages (through links, and the /bin and /usr/bin of a merged /usr), looked up at
# once: "PACKAGE<tab>WHAT" lines into $work/used.
declare -A owner
candidates=()
for entry in "${wanted[@]}"; do
    file=${entry#*$'\t'}
    for path in "$(readlink -f "$file")" "$file"; do
        candidates+=("$path" "${path#/usr}" "/usr$path")
    done
done
while read -r line; do
    [[ "$line" == *": /"* ]] || continue
    packages=${line%%: /*}
    package=${packages%%,*}
    owner[${line#*: /}]=${package%%:*}
done < <(dpkg -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion by' || true)
: >"$work/used"
for entry in "${wanted[@]}"; do
    what=${entry%%$'\t'*}
    file=${entry#*$'\t'}
    package=""
    for path in "$(readlink -f "$file")" "$file"; do
        for candidate in "$path" "${path#/usr}" "/usr$path"; do
            [ -n "$package" ] || package=${owner[${candidate#/}]:-}
        done
    done
    [ -n "$package" ] || fail "no Debian package holds $file ($what)"
    printf '%s\t%s\n' "$package" "$what" >>"$work/used"
done

# Covered: listed, Essential (or of priority required: on every Debian system), or a
# dependency of a listed package that nothing here uses itself (a stand-in).
dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\n' >"$work/depends"
mapfile -t stand_ins < <(printf '%s\n' "${listed[@]}" | grep -vxF -f <(cut -f1 "$work/used"))
# "STAND-IN<tab>PACKAGE" for each package that a stand-in brings, itself included.
awk -F'\t' -v roots="${stand_ins[*]}" '
    { n = split($2, parts, /[,|]/)
      for (i = 1; i <= n; i++) {
          name = parts[i]; sub(/^ +/, "", name); sub(/[ :(].*/, "", name)
          if (name != "") depends[$1] = depends[$1] " " name } }
    END {
        roots_n = split(roots, root_list, " ")
        for (r = 1; r <= roots_n; r++) {
            delete seen
            n = 1; queue[1] = root_list[r]; seen[root_list[r]] = 1
            for (head = 1; head <= n; head++) {
                m = split(depends[queue[head]], next_ones, " ")
                for (j = 1; j <= m; j++) if (!(next_ones[j] in seen)) {
                    seen[next_ones[j]] = 1; queue[++n] = next_ones[j] } }
            for (name in seen) print root_list[r] "\t" name } }' "$work/depends" >"$work/brought"
cut -f2 "$work/brought" >"$work/covered"
printf '%s\n' "${listed[@]}" >>"$work/covered"
dpkg-query -W -f='${Package}\t${Essential}\t${Priority}\n' |
    awk -F'\t' '$2 == "yes" || $3 == "required" { print $1 }' >>"$work/covered"
while IFS=$'\t' read -r package what; do
    grep -qxF -- "$package" "$work/covered" ||
        fail "install-deps.sh does not install $package, which the build or the tests use ($what)"
done <"$work/used"
# And the other way: each stand-in brings a package that is used.
for package in "${stand_ins[@]}"; do
    brought=$(awk -F'\t' -v p="$package" '$1 == p { print $2 }' "$work/brought")
    grep -qxF -f <(cut -f1 "$work/used") <<<"$brought" ||
        fail "install-deps.sh installs $package, which neither the build nor the tests use"
done
echo "ok: install-deps.sh installs the $(cut -f1 "$work/used" | sort -u | wc -l) packages" \
    "behind ${#modules[@]} pkg-config modules, ${#probes[@]} headers and ${#commands[@]} commands"

echo "CI scripts test passed"
