#!/usr/bin/env bash
# The histogram pictures of --stats --plot render with librsvg, a reader of SVG of its own, with
# no complaint, at the size they say: of a whole file, a short one and one with no samples, on
# both scales.
#
#   plot_renders.sh ORF_SAMPLE RAW2BMP_CONVERT
set -euo pipefail

sample=$1 convert=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$sample" whole.orf
head -c $((16384 + 3 * 4512 + 100)) whole.orf > short.orf
head -c 16384 whole.orf > empty.orf
mkdir sensor
"$convert" --stats --plot whole.orf short.orf empty.orf > /dev/null \
    || fail "--plot of the levels failed"
"$convert" --stats --plot --sensor --white=1000 --black=4 -d sensor whole.orf short.orf empty.orf \
    > /dev/null || fail "--plot of the sensor values failed"

for svg in ./*.histogram.svg sensor/*.histogram.svg; do
    rsvg-convert -f png -o "$svg.png" "$svg" 2> complaints || fail "rsvg-convert refused $svg"
    [ ! -s complaints ] || fail "rsvg-convert on $svg: $(cat complaints)"
    # The PNG signature, then IHDR's width and height, big-endian.
    header=$(od -An -tx1 -N24 "$svg.png" | tr -d ' \n')
    [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "$svg rendered to no PNG"
    [ "${header:32:16}" = 0000044c00000208 ] || fail "$svg rendered at ${header:32:16}, not 1100 x 520"
done
[ "$(ls ./*.histogram.svg sensor/*.histogram.svg | wc -l)" -eq 6 ] || fail "not six pictures"
echo "six pictures rendered"
