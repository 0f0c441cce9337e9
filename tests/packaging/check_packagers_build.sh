#!/usr/bin/env bash
# A packager's build: the two programs configure and build on their own, with the packager's
# flags standing.
# - Without the test libraries (GoogleTest, Google Benchmark, Xlib), though the benchmarks are
#   asked for, the configure says in one line what it leaves out and why, and compiles nothing
#   of the unit tests, the Xvfb test or the benchmarks; the two programs build.
# - With CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" and warnings as errors (in the same build), every
#   compilation gets level 3 and not ours (2) as well, which would also be a redefinition
#   warning.
# - With dpkg-buildflags' environment, its CPPFLAGS (which CMake itself ignores) reach every
#   compilation, and -z relro reaches the link once.
#
# Only the two programs are built, with a job for each core, and only once: what reaches the
# compiler and the linker is known from the configure.
#
#   check_packagers_build.sh CMAKE SOURCE_DIR SCRATCH_DIR "PROGRAMS"
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake=$1 source=$2 scratch=$3
read -r -a programs <<< "$4"

rm -rf "$scratch"
mkdir -p "$scratch"

# The flags of each compilation: the "command" lines of compile_commands.json.
compilations() { sed -n 's/^ *"command": //p' "$1/compile_commands.json"; }

build=$scratch/fortify3
logged "$scratch/configure.log" \
    "configure without the test libraries and with _FORTIFY_SOURCE=3 in CXXFLAGS" \
    env -u CPPFLAGS -u LDFLAGS CXXFLAGS="-O2 -D_FORTIFY_SOURCE=3" \
    "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRAW2BMP_WERROR=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DRAW2BMP_BUILD_BENCHMARKS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON
left_out=$(left_out_line "$scratch/configure.log")
for part in "unit tests (no GoogleTest" "X server (no Xlib" "benchmarks (no Google Benchmark"; do
    [[ "$left_out" == *"$part"* ]] || fail "the line '$left_out' does not say: $part"
done
echo "ok: configure says ${left_out#-- }"
commands=$(compilations "$build")
[ -n "$commands" ] || fail "no compilations in $build/compile_commands.json"
# Nothing of the unit tests, the X server test or the benchmarks is compiled; the small
# programs of the sweep of injected failures, of the replays of the fuzz corpora and of the
# image files' readers, and the benchmarks' DNG wrapper that the test against dcraw runs, need
# none of their libraries.
sources=$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json")
unit=$(grep -E "^$source/(bench/|tests/.*\.cpp$)" <<< "$sources" |
    grep -vE "^$source/(tests/(inject|fuzz|formats)/|bench/orf_to_dng\.cpp$)" || true)
[ -z "$unit" ] || fail "compiled without the test libraries: $unit"
logged "$scratch/build.log" "build with _FORTIFY_SOURCE=3 in CXXFLAGS" \
    "$cmake" --build "$build" -j "$(nproc)" --target "${programs[@]}"
for program in "${programs[@]}"; do
    [ -x "$build/src/$program" ] || fail "$program was not built"
done
without=$(grep -v -- '-D_FORTIFY_SOURCE=3' <<< "$commands" || true)
[ -z "$without" ] || fail "compilations without _FORTIFY_SOURCE=3: $without"
if grep -q -- '-D_FORTIFY_SOURCE=2' <<< "$commands"; then
    fail "_FORTIFY_SOURCE=2 added beside the packager's 3: $(grep -m1 -- '-D_FORTIFY_SOURCE=2' <<< "$commands")"
fi
echo "ok: ${programs[*]} alone built, with CXXFLAGS=\"-O2 -D_FORTIFY_SOURCE=3\" and warnings as errors"

# Configured only: which flags reach the compiler and the linker is known by then.
build=$scratch/dpkg-buildflags
logged "$scratch/configure-dpkg.log" "configure with dpkg-buildflags' environment" \
    bash -c 'eval "$(dpkg-buildflags --export=sh)" && exec "$@"' dpkg-buildflags \
    "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
commands=$(compilations "$build")
while read -r flag; do
    if grep -vqF -- " $flag " <<< "$commands"; then
        fail "the CPPFLAGS flag $flag misses compilations: $(grep -vF -- " $flag " <<< "$commands" | head -n1)"
    fi
done < <(dpkg-buildflags --get CPPFLAGS | tr ' ' '\n' | grep .)
if grep -qE -- '_FORTIFY_SOURCE=.*_FORTIFY_SOURCE=' <<< "$commands"; then
    fail "_FORTIFY_SOURCE given twice: $(grep -m1 -E -- '_FORTIFY_SOURCE=.*_FORTIFY_SOURCE=' <<< "$commands")"
fi
for program in "${programs[@]}"; do
    link=$(find "$build/src" -path "*/$program.dir/link.txt")
    relro=$(grep -o 'z,relro' "$link" | wc -l)
    [ "$relro" -eq 1 ] || fail "the link of $program has -z relro $relro times: $(cat "$link")"
    grep -q 'z,now' "$link" || fail "the link of $program lacks -z now: $(cat "$link")"
done
echo "ok: dpkg-buildflags' CPPFLAGS reach every compilation, -z relro the link once"
# The two builds take some 60 MB; kept only when a check fails.
rm -rf "$scratch"
