#!/usr/bin/env bash
# Every hicolor PNG has the size its folder names, and the Qt resource file maps
# :/icons/raw2bmp-N.png to the N x N icon for every size, and to nothing else.
#
#   check_icons.sh RCC DATA_DIR "SIZES"
set -euo pipefail

rcc=$1 data=$2
read -r -a sizes <<< "$3"
fail() { echo "FAIL: $*" >&2; exit 1; }

png_size() {  # prints "W x H" as `file` reports it
    file -b "$1" | sed -n 's/^PNG image data, \([0-9]* x [0-9]*\),.*/\1/p'
}

[ -f "$data/icons/hicolor/scalable/apps/raw2bmp.svg" ] || fail "no scalable icon"
for size in "${sizes[@]}"; do
    png=$data/icons/hicolor/${size}x${size}/apps/raw2bmp.png
    [ -f "$png" ] || fail "missing $png"
    actual=$(png_size "$png")
    [ "$actual" = "$size x $size" ] || fail "$png is '${actual:-not a PNG}', want $size x $size"
done

expected=$(for size in "${sizes[@]}"; do
    printf ':/icons/raw2bmp-%s.png\ticons/hicolor/%sx%s/apps/raw2bmp.png\n' "$size" "$size" "$size"
done | sort)
mapping=$(cd "$data" && "$rcc" --list-mapping raw2bmp.qrc | sort)
if [ "$mapping" != "$expected" ]; then
    echo "resource mapping of raw2bmp.qrc differs (want first, got second):" >&2
    diff <(echo "$expected") <(echo "$mapping") >&2 || true
    fail "raw2bmp.qrc"
fi
echo "ok: ${#sizes[@]} icon sizes, resource file maps each"
