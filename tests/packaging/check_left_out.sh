#!/usr/bin/env bash
# A build by hand on a machine with only what the two programs need has none of the programs
# that some tests run (Xvfb, desktop-file-validate, appstreamcli, lintian, ...). Its configure
# leaves each such test out, so that ctest does not fail for want of a program, and names every
# one of them, with the Debian package that brings the program, in its one "Left out" line.
# The programs are hidden from a configure of the source by a PATH without them, and the
# modules of python3 that some tests import by a PYTHONPATH of modules that fail to import.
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
    "formats_tifffile_reads_tiff                    => python3-numpy python3-tifffile"
    "formats_pillow_reads_tiff_png_and_bmp          => python3-numpy python3-pil"
    "formats_astropy_reads_fits                     => python3-numpy python3-astropy"
    "formats_fitsverify_passes                      => python3-numpy fitsverify"
    "formats_pngcheck_passes                        => python3-numpy pngcheck"
    "formats_netpbm_reads_pgm                       => python3-numpy netpbm"
    "formats_imagemagick_reads_pgm_png_and_bmp      => python3-numpy imagemagick"
    "formats_peers_agree                            => python3-numpy python3-tifffile dcraw libraw-bin"
    "formats_short_files_in_every_format            => python3-numpy python3-tifffile python3-astropy python3-pil"
    "histogram_pictures_render                      => librsvg2-bin"
)
hidden=(Xvfb openbox xdotool xprop xwininfo desktop-file-validate appstreamcli lintian groff git
        fitsverify pngcheck pamtopnm convert rsvg-convert dcraw 4channels)
hidden_modules=(numpy tifffile PIL astropy)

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

mkdir "$scratch/python"
for module in "${hidden_modules[@]}"; do
    echo "raise ImportError('hidden')" > "$scratch/python/$module.py"
done

build=$scratch/build
logged "$scratch/configure.log" "the configure without the tests' programs" \
    env PATH="$scratch/bin" PYTHONPATH="$scratch/python" "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release \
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
