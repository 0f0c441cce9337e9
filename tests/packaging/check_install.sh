#!/usr/bin/env bash
# `cmake --install --strip` puts exactly the files of the package in place: the same paths, no
# more and no fewer, each with the package's bytes and permissions. It installs under a scratch
# folder only.
#
#   check_install.sh CMAKE BUILD_DIR SCRATCH_DIR DEB
set -euo pipefail

cmake=$1 build=$2 scratch=$3 deb=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
# The install writes the list of its files into the build folder, in the place of the list of a
# real `cmake --install`, which the README tells to remove an installation with: that one is
# put back.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then
    cp -p "$manifest" "$scratch/install_manifest.txt"
    trap 'mv -f "$scratch/install_manifest.txt" "$manifest"' EXIT
else
    trap 'rm -f "$manifest"' EXIT
fi
if ! DESTDIR=$scratch/installed "$cmake" --install "$build" --prefix /usr --strip \
        > "$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    fail "cmake --install failed"
fi
installed=$(cd "$scratch/installed" && find . ! -type d | sed 's|^\./||' | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
if [ "$installed" != "$packaged" ]; then
    echo "installed files differ from the package's (package first, install second):" >&2
    diff <(echo "$packaged") <(echo "$installed") >&2 || true
    fail "cmake --install"
fi

dpkg-deb -x "$deb" "$scratch/package"
while read -r file; do
    cmp -s "$scratch/package/$file" "$scratch/installed/$file" \
        || fail "$file: cmake --install --strip gives other bytes than the package"
    mode_packaged=$(stat -c %a "$scratch/package/$file")
    mode_installed=$(stat -c %a "$scratch/installed/$file")
    [ "$mode_packaged" = "$mode_installed" ] \
        || fail "$file: mode $mode_installed installed, $mode_packaged in the package"
done <<< "$installed"
echo "ok: cmake --install --strip puts the package's $(wc -l <<< "$installed") files in place, byte for byte"
