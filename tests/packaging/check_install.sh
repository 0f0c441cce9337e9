#!/usr/bin/env bash
# `cmake --install` puts exactly the files of the package in place: the same paths, no more and
# no fewer. It installs under a scratch folder only.
#
#   check_install.sh CMAKE BUILD_DIR SCRATCH_DIR DEB
set -euo pipefail

cmake=$1 build=$2 scratch=$3 deb=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
if ! DESTDIR=$scratch/root "$cmake" --install "$build" --prefix /usr > "$scratch/install.log" 2>&1; then
    cat "$scratch/install.log" >&2
    fail "cmake --install failed"
fi
installed=$(cd "$scratch/root" && find . ! -type d | sed 's|^\./||' | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
if [ "$installed" != "$packaged" ]; then
    echo "installed files differ from the package's (package first, install second):" >&2
    diff <(echo "$packaged") <(echo "$installed") >&2 || true
    fail "cmake --install"
fi
echo "ok: cmake --install puts the package's $(wc -l <<< "$installed") files in place"
