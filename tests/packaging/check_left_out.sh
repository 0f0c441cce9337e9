#!/usr/bin/env bash
# A build by hand on a machine with only what the two programs need has none of the programs
# that some tests run (Xvfb, desktop-file-validate, appstreamcli, lintian, ...). Its configure
# leaves each such test out, so that ctest does not fail for want of a program, and names every
# one of them, with the Debian package that brings the program, in its one "Left out" line.
# The programs are hidden from a configure of the source by a PATH without them.
#
#   check_left_out.sh CMAKE CTEST SOURCE_DIR SCRATCH_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake=$1 ctest=$2 source=$3 scratch=$4

# Each test that runs programs beyond what the two programs need, and the packages of those.
cases=(
    "program_under_xvfb                             => xvfb openbox xdotool x11-utils"
    "package.desktop_entry                          => desktop-file-utils"
    "package.metainfo                               => appstream"
    "package.lintian                                => lintian"
    "package.man_pages                              => groff-base"
    "package.reproducible                           => git"
    "histogram_pictures_render                      => librsvg2-bin"
)
hidden=(Xvfb openbox xdotool xprop xwininfo desktop-file-validate appstreamcli lintian groff git
    rsvg-convert)

rm -rf "$scratch"
mkdir -p "$scratch/bin"
# Every program of PATH but the hidden ones, the first of each name, as a link.
IFS=: read -r -a folders <<< "$PATH"
for folder in "${folders[@]}"; do
    for program in "$folder"/*; do
        name=${program##*/}
        [ -x "$program" ] && [ ! -d "$program" ] || continue
        [ -e "$scratch/bin/$name" ] && continue
        [[ " ${hidden[*]} " == *" $name "* ]] && continue
        ln -s "$program" "$scratch/bin/$name"
    done
done

build=$scratch/build
logged "$scratch/configure.log" "the configure without the tests' programs" \
    env PATH="$scratch/bin" "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON
left_out=$(left_out_line "$scratch/configure.log")

tests=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
grep -qx package.completion <<< "$tests" || fail "the configure made no tests: $tests"
for case in "${cases[@]}"; do
    test=${case%%=>*}
    test=${test%"${test##*[! ]}"}
    packages=${case#*=> }
    [[ "$left_out" == *"$test (no "*": $packages)"* ]] \
        || fail "the line '$left_out' does not name $test with the packages $packages"
    if grep -qx "$test" <<< "$tests"; then fail "$test is still a test, without its programs"; fi
done
echo "ok: ${left_out#-- }"
rm -rf "$scratch"
