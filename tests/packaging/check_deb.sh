#!/usr/bin/env bash
# Makes the Debian packages from the build tree and reads them back: one package for each
# program, named after it, of this version, each holding exactly its program, the program's
# manual page, and its own copyright file and changelog; besides, the converter's package holds
# its bash completion where bash-completion loads it, and the window's its desktop entry,
# metainfo and icons, with every program that the metainfo says it provides. Every file has the
# same bytes as the committed data file, compressed the way Debian expects. The packages are
# never installed; the checks of their dependencies are check_depends.sh.
#
#   check_deb.sh CPACK BUILD_DIR DEB_DIR SOURCE_DIR VERSION "PROGRAMS" "ICON_SIZES"
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cpack=$1 build=$2 scratch=$3 source=$4 version=$5
read -r -a programs <<< "$6"
read -r -a sizes <<< "$7"
data=$source/data
metainfo=org.example.raw2bmp.metainfo.xml

rm -rf "$scratch"
mkdir -p "$scratch"
logged "$scratch/cpack.log" "cpack -G DEB" \
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch"

architecture=$(dpkg --print-architecture)
made=$(debs "$scratch")
wanted=$(for program in "${programs[@]}"; do
             echo "$scratch/${program}_${version}_$architecture.deb"
         done | LC_ALL=C sort)
[ "$made" = "$wanted" ] || fail "cpack made $(joined "$made"), want $(joined "$wanted")"

# What the package of each program holds besides the program, its manual page, and its
# copyright file and changelog.
own_files() {  # own_files PACKAGE
    case $1 in
        raw2bmp-convert)
            echo usr/share/bash-completion/completions/raw2bmp-convert ;;
        raw2bmp)
            echo usr/share/applications/raw2bmp.desktop
            echo "usr/share/metainfo/$metainfo"
            for size in "${sizes[@]}"; do
                echo "usr/share/icons/hicolor/${size}x${size}/apps/raw2bmp.png"
            done
            echo usr/share/icons/hicolor/scalable/apps/raw2bmp.svg ;;
        *)
            fail "no list of what the package $1 holds" ;;
    esac
}

# Each package's fields and files. All are unpacked into one folder, the scratch folder's, to
# compare the bytes.
root=$scratch/root
for program in "${programs[@]}"; do
    deb=$scratch/${program}_${version}_$architecture.deb
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = "$program" ] || fail "$deb: Package is '$(field Package)', want $program"
    [ "$(field Version)" = "$version" ] || fail "$deb: Version is '$(field Version)', want $version"

    expected=$(
        echo "usr/bin/$program"
        echo "usr/share/man/man1/$program.1.gz"
        echo "usr/share/doc/$program/changelog.gz"
        echo "usr/share/doc/$program/copyright"
        own_files "$program"
    )
    expected=$(LC_ALL=C sort <<< "$expected")
    actual=$(package_files "$deb")
    if [ "$actual" != "$expected" ]; then
        echo "files of the package $program differ (want first, got second):" >&2
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        fail "contents of the package $program"
    fi
    listing=$(dpkg-deb -c "$deb")
    grep -q "^-rwxr-xr-x .* \./usr/bin/$program\$" <<< "$listing" \
        || fail "usr/bin/$program is not executable in the package: $(grep "usr/bin/$program" <<< "$listing")"
    # The software centres' record of the window names the programs its package provides.
    if grep -qx "usr/share/metainfo/$metainfo" <<< "$actual"; then
        for provided in $(sed -n 's|^ *<binary>\(.*\)</binary>$|\1|p' "$data/$metainfo"); do
            grep -qx "usr/bin/$provided" <<< "$actual" \
                || fail "the metainfo in the package $program says it provides $provided, which it does not hold"
        done
    fi
    dpkg-deb -x "$deb" "$root"
done

# gzip -9n of the source gives the same bytes only when the package's file was compressed the
# same way: best compression, no name or time stamp inside.
same_gzip() {  # same_gzip SOURCE PACKAGED
    gzip -9n -c "$1" | cmp - "$2" || fail "$2 is not the source $1 compressed with gzip -9n"
}
for program in "${programs[@]}"; do
    cmp "$data/copyright" "$root/usr/share/doc/$program/copyright"
    same_gzip "$data/changelog" "$root/usr/share/doc/$program/changelog.gz"
    same_gzip "$data/man/$program.1" "$root/usr/share/man/man1/$program.1.gz"
    file -b "$root/usr/bin/$program" | grep -q '^ELF .* executable' \
        || fail "usr/bin/$program is '$(file -b "$root/usr/bin/$program")', want an ELF executable"
    # An installed program must not look for libraries in the build tree.
    if readelf -d "$root/usr/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "usr/bin/$program keeps a search path into the build tree"
    fi
done
cmp "$data/bash-completion/raw2bmp-convert" "$root/usr/share/bash-completion/completions/raw2bmp-convert"
cmp "$data/raw2bmp.desktop" "$root/usr/share/applications/raw2bmp.desktop"
cmp "$data/$metainfo" "$root/usr/share/metainfo/$metainfo"
cmp "$data/icons/hicolor/scalable/apps/raw2bmp.svg" "$root/usr/share/icons/hicolor/scalable/apps/raw2bmp.svg"
for size in "${sizes[@]}"; do
    cmp "$data/icons/hicolor/${size}x${size}/apps/raw2bmp.png" \
        "$root/usr/share/icons/hicolor/${size}x${size}/apps/raw2bmp.png"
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
echo "ok: $(joined "$(xargs -n1 basename <<< "$made")")"
