#!/usr/bin/env bash
# Makes the Debian package from the build tree and reads it back: name, version, the Qt 6
# libraries in Depends, exactly the programs with their manual pages, the copyright file and
# changelog, the converter's bash completion where bash-completion loads it, the desktop entry,
# the metainfo and the icons at their paths, the same bytes as the committed data files,
# compressed the way Debian expects. The package is never installed.
#
#   check_deb.sh CPACK BUILD_DIR SCRATCH_DIR SOURCE_DIR VERSION "PROGRAMS" "ICON_SIZES"
set -euo pipefail

cpack=$1 build=$2 scratch=$3 source=$4 version=$5
read -r -a programs <<< "$6"
read -r -a sizes <<< "$7"
data=$source/data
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
    for program in "${programs[@]}"; do
        echo "usr/bin/$program"
        echo "usr/share/man/man1/$program.1.gz"
    done
    echo usr/share/applications/raw2bmp.desktop
    echo usr/share/bash-completion/completions/raw2bmp-convert
    echo usr/share/doc/raw2bmp/changelog.gz
    echo usr/share/doc/raw2bmp/copyright
    echo usr/share/metainfo/org.example.raw2bmp.metainfo.xml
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
for program in "${programs[@]}"; do
    grep -q "^-rwxr-xr-x .* \./usr/bin/$program\$" <<< "$listing" \
        || fail "usr/bin/$program is not executable in the package: $(grep "usr/bin/$program" <<< "$listing")"
done

# Unpacked into the scratch folder only, to compare the bytes.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
cmp "$data/raw2bmp.desktop" "$root/usr/share/applications/raw2bmp.desktop"
cmp "$data/bash-completion/raw2bmp-convert" "$root/usr/share/bash-completion/completions/raw2bmp-convert"
cmp "$data/org.example.raw2bmp.metainfo.xml" "$root/usr/share/metainfo/org.example.raw2bmp.metainfo.xml"
cmp "$data/copyright" "$root/usr/share/doc/raw2bmp/copyright"
# gzip -9n of the source gives the same bytes only when the package's file was compressed the
# same way: best compression, no name or time stamp inside.
same_gzip() {  # same_gzip SOURCE PACKAGED
    gzip -9n -c "$1" | cmp - "$2" || fail "$2 is not the source $1 compressed with gzip -9n"
}
same_gzip "$data/changelog" "$root/usr/share/doc/raw2bmp/changelog.gz"
for program in "${programs[@]}"; do
    same_gzip "$data/man/$program.1" "$root/usr/share/man/man1/$program.1.gz"
done
cmp "$data/icons/hicolor/scalable/apps/raw2bmp.svg" "$root/usr/share/icons/hicolor/scalable/apps/raw2bmp.svg"
for size in "${sizes[@]}"; do
    cmp "$data/icons/hicolor/${size}x${size}/apps/raw2bmp.png" \
        "$root/usr/share/icons/hicolor/${size}x${size}/apps/raw2bmp.png"
done
for program in "${programs[@]}"; do
    file -b "$root/usr/bin/$program" | grep -q '^ELF .* executable' \
        || fail "usr/bin/$program is '$(file -b "$root/usr/bin/$program")', want an ELF executable"
    # An installed program must not look for libraries in the build tree.
    if readelf -d "$root/usr/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "usr/bin/$program keeps a search path into the build tree"
    fi
done

# The changelog's newest entry is this version.
changelog_version=$(dpkg-parsechangelog -l "$data/changelog" -S Version)
[ "$changelog_version" = "$version" ] \
    || fail "the changelog's first entry is version $changelog_version, want $version"
# The copyright file carries the licence of LICENSE, word for word: DEP-5 indents its lines by
# one space and writes an empty line as " .".
licence=$(awk 'BEGIN { first = 1 } /^$/ { first = 1; text = 0; next }
               first && $0 == "License: Expat" { text = 1; first = 0; next }
               { first = 0 } text' "$data/copyright" | sed 's/^ //; s/^\.$//')
[ "$licence" = "$(sed -n '/^Permission/,$p' "$source/LICENSE")" ] \
    || fail "the licence text in data/copyright differs from LICENSE"
echo "ok: $(basename "$deb"), Depends: $(field Depends)"
