#!/usr/bin/env bash
# orf-sample writes the same synthetic ORF file every time: 16384 zero bytes, then 2256 x 1684
# samples of two bytes, each a 10-bit value stored as its 8-bit level and its two low bits in
# the top of the second byte. raw2bmp-convert makes it an 11,397,366-byte BMP with the program's
# headers, in which every pixel holds its sample's level in the channel of its RGGB site and
# nothing in the other two: red and green on even rows, green and blue on odd rows.
#
#   sample_test.sh ORF_SAMPLE RAW2BMP_CONVERT
set -euo pipefail

sample=$1 convert=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

width=2256 height=1684 header=16384
"$sample" || fail "orf-sample without a name failed"
[ -f sample.orf ] || fail "orf-sample without a name wrote no sample.orf"
"$sample" "$work/again.orf"
cmp sample.orf again.orf || fail "two runs of orf-sample wrote different bytes"
size=$(stat -c %s sample.orf)
[ "$size" -eq $((header + 2 * width * height)) ] || fail "sample.orf has $size bytes"
cmp -n "$header" sample.orf /dev/zero || fail "the header is not all zero bytes"
# The second byte of every sample holds only the value's two low bits, in its top two.
odd_bytes=$(tail -c +$((header + 1)) sample.orf | od -An -v -tu1 -w2 | awk '$2 % 64 != 0 && n++ < 3')
[ -z "$odd_bytes" ] || fail "samples whose second byte has low bits set: $odd_bytes"

"$convert" -o picture.bmp sample.orf || fail "raw2bmp-convert failed on the sample"
size=$(stat -c %s picture.bmp)
[ "$size" -eq 11397366 ] || fail "the BMP has $size bytes, want 11397366"

# The 54 header bytes as little-endian fields: "BM", file size, reserved, pixel offset; info
# header size, width, height (bottom row first), planes, bits per pixel, no compression, image
# size, resolution, colours.
le() {  # le WIDTH VALUE: VALUE as WIDTH little-endian bytes, in od's notation
    local i
    for ((i = 0; i < $1; i++)); do printf ' %d' $((($2 >> (8 * i)) & 255)); done
}
stride=$((3 * width))
want="66 77$(le 4 11397366)$(le 4 0)$(le 4 54)$(le 4 40)$(le 4 $width)$(le 4 $height)"
want+="$(le 2 1)$(le 2 24)$(le 4 0)$(le 4 $((stride * height)))$(le 4 0)$(le 4 0)$(le 4 0)$(le 4 0)"
got=$(od -An -v -tu1 -N54 picture.bmp | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
[ "$got" = "$want" ] || fail "BMP header: $got, want $want"

# Pixels by the generator's rule, from the sample's own bytes: the four sites of the first 2 x 2
# block, the corners, both glows and a stretch of the middle.
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
checked=0
for point in 0,0 1,0 0,1 1,1 2255,0 0,1683 2254,1682 2255,1683 200,320 201,320 560,300 561,301 \
             1127,841 1128,841 1127,842 1128,842; do
    x=${point%,*} y=${point#*,}
    level=$(byte sample.orf $((header + 2 * (y * width + x))))
    # Blue, green and red bytes of the pixel; the BMP holds the bottom row first.
    offset=$((54 + (height - 1 - y) * stride + 3 * x))
    pixel=$(od -An -tu1 -j "$offset" -N3 picture.bmp | tr -s ' ' | sed 's/^ //')
    if ((y % 2 == 0 && x % 2 == 0)); then want="0 0 $level"     # red
    elif ((y % 2 == 1 && x % 2 == 1)); then want="$level 0 0"   # blue
    else want="0 $level 0"                                      # green
    fi
    [ "$pixel" = "$want" ] || fail "pixel ($x, $y) is (b g r) $pixel, want $want"
    checked=$((checked + 1))
done
# A scene, not a flat field: the red glow outshines the red of the top-left corner.
[ "$(byte sample.orf $((header + 2 * (320 * width + 200))))" -gt \
  "$(byte sample.orf "$header")" ] || fail "no red glow at (200, 320)"
echo "ok: the same sample each run; its BMP of 11397366 bytes matches it at $checked pixels"
