#!/usr/bin/env bash
# Makes the Debian package from the build tree and reads it back: name, version, the Qt 6
# libraries in Depends, exactly the program, the desktop entry and the icons at their
# paths, the same bytes as the committed data files. The package is never installed.
#
#   check_deb.sh CPACK BUILD_DIR SCRATCH_DIR DATA_DIR VERSION "ICON_SIZES"
set -euo pipefail

cpack=$1 build=$2 scratch=$3 data=$4 version=$5
read -r -a sizes <<< "$6"
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed"
fi

deb=$scratch/raw2bmp_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$scratch" && echo *.deb)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = raw2bmp ] || fail "Package is '$(field Package)', want raw2bmp"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', want $version"
# Depends as bare package names, one a line.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g')
for library in libqt6core6 libqt6gui6 libqt6widgets6; do
    grep -qx "$library" <<< "$depends" || fail "Depends '$(field Depends)' lacks $library"
done

# Regular files only; folders come with them.
expected=$(
    echo usr/bin/raw2bmp
    echo usr/share/applications/raw2bmp.desktop
    for size in "${sizes[@]}"; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/raw2bmp.png"
    done
    echo usr/share/icons/hicolor/scalable/apps/raw2bmp.svg
)
expected=$(sort <<< "$expected")
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<< "$listing" | sort)
if [ "$actual" != "$expected" ]; then
    echo "package files differ (want first, got second):" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "package contents"
fi
grep -q '^-rwxr-xr-x .* \./usr/bin/raw2bmp$' <<< "$listing" \
    || fail "usr/bin/raw2bmp is not executable in the package: $(grep usr/bin/raw2bmp <<< "$listing")"

# Unpacked into the scratch folder only, to compare the bytes.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp "$data/raw2bmp.desktop" "$root/usr/share/applications/raw2bmp.desktop"
cmp "$data/icons/hicolor/scalable/apps/raw2bmp.svg" "$root/usr/share/icons/hicolor/scalable/apps/raw2bmp.svg"
for size in "${sizes[@]}"; do
    cmp "$data/icons/hicolor/${size}x${size}/apps/raw2bmp.png" \
        "$root/usr/share/icons/hicolor/${size}x${size}/apps/raw2bmp.png"
done
file -b "$root/usr/bin/raw2bmp" | grep -q '^ELF .* executable' \
    || fail "usr/bin/raw2bmp is '$(file -b "$root/usr/bin/raw2bmp")', want an ELF executable"
# An installed program must not look for libraries in the build tree.
if readelf -d "$root/usr/bin/raw2bmp" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "usr/bin/raw2bmp keeps a search path into the build tree"
fi
echo "ok: $(basename "$deb"), Depends: $(field Depends)"
