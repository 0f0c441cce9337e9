#!/usr/bin/env bash
# `cmake --install --strip` without a component puts exactly the files of all the packages in
# place: the same paths, no more and no fewer, each with its package's bytes and permissions.
# Then uninstall.cmake leaves the tree as it was before the install: every file and every folder
# that the install made is gone, and what was there before (folders that the install also uses,
# an empty one among them, and a file of another program) is still there, with its permissions.
# It installs under a scratch folder only (DESTDIR).
#
#   check_install.sh CMAKE BUILD_DIR SCRATCH_DIR DEB_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake=$1 build=$2 scratch=$3
debs=$(debs "$4")

rm -rf "$scratch"
mkdir -p "$scratch"
# The install writes the lists of its files and of the folders it made into the build folder, in
# the place of those of a real `cmake --install`, which docs/install.md tells to remove an
# installation with: those are put back.
records=("$build/install_manifest.txt" "$build/install_folders.txt")
mkdir "$scratch/records"
for record in "${records[@]}"; do
    [ ! -f "$record" ] || cp -p "$record" "$scratch/records/"
done
put_back() {
    for record in "${records[@]}"; do
        if [ -f "$scratch/records/${record##*/}" ]; then
            mv -f "$scratch/records/${record##*/}" "$record"
        else
            rm -f "$record"
        fi
    done
}
trap put_back EXIT

# What a system has before the install: the prefix with some of the install's folders, one of
# them empty, and another program's file.
destdir=$scratch/installed
mkdir -p "$destdir/usr/bin" "$destdir/usr/share/applications" "$destdir/usr/share/doc/other"
echo "another program" > "$destdir/usr/share/doc/other/README"
chmod 0750 "$destdir/usr/share/doc/other"
tree() { (cd "$destdir" && find . -printf '%y %m %p\n' | LC_ALL=C sort); }
before=$(tree)

logged "$scratch/install.log" "cmake --install" \
    env DESTDIR="$destdir" "$cmake" --install "$build" --prefix /usr --strip
installed=$(cd "$destdir" && find . ! -type d ! -path ./usr/share/doc/other/README |
                sed 's|^\./||' | LC_ALL=C sort)
packaged=$(while read -r deb; do package_files "$deb"; done <<< "$debs" | LC_ALL=C sort)
if [ "$installed" != "$packaged" ]; then
    echo "installed files differ from the packages' (packages first, install second):" >&2
    diff <(echo "$packaged") <(echo "$installed") >&2 || true
    fail "cmake --install"
fi

while read -r deb; do dpkg-deb -x "$deb" "$scratch/package"; done <<< "$debs"
while read -r file; do
    cmp -s "$scratch/package/$file" "$scratch/installed/$file" \
        || fail "$file: cmake --install --strip gives other bytes than its package"
    mode_packaged=$(stat -c %a "$scratch/package/$file")
    mode_installed=$(stat -c %a "$scratch/installed/$file")
    [ "$mode_packaged" = "$mode_installed" ] \
        || fail "$file: mode $mode_installed installed, $mode_packaged in the package"
done <<< "$installed"
echo "ok: cmake --install --strip puts the $(wc -l <<< "$installed") files of the $(wc -l <<< "$debs") packages in place, byte for byte"

logged "$scratch/uninstall.log" "uninstall.cmake" \
    env DESTDIR="$destdir" "$cmake" -P "$build/uninstall.cmake"
after=$(tree)
if [ "$after" != "$before" ]; then
    echo "the tree differs from the one before the install (before first, after second):" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "uninstall.cmake"
fi
echo "ok: uninstall.cmake removes every file and folder that the install made, and nothing else"
