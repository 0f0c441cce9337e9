#!/usr/bin/env bash
# What each package depends on, as dpkg-shlibdeps found it from the libraries its program links:
# - raw2bmp-convert on the C++ runtime alone: libc6 (libc and libm), libstdc++6 and libgcc-s1,
#   and zlib1g for its PNG files, which every Debian system has (zlib1g is of priority
#   required), so that installing the converter on a server pulls in nothing else, no Qt and
#   no X library;
# - raw2bmp on Qt's widgets, and not on raw2bmp-convert, whose program it does not run.
# Each package is judged, and every fault named, whichever fails first.
#
#   check_depends.sh DEB_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
found=$(debs "$1")

# depends PACKAGE: the packages that PACKAGE depends on, as bare names, one a line.
depends() {
    local deb
    deb=$(grep "/${1}_[^/]*\.deb\$" <<< "$found") || fail "no package $1 in $(joined "$found")"
    dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | { grep . || true; }
}
faults=()

converter=$(depends raw2bmp-convert)
for library in libc6 libstdc++6; do
    grep -qx "$library" <<< "$converter" \
        || faults+=("raw2bmp-convert does not depend on $library: were its libraries looked up?")
done
runtime=(libc6 libstdc++6 libgcc-s1 zlib1g)
beyond=$(grep -vxF -f <(printf '%s\n' "${runtime[@]}") <<< "$converter" || true)
[ -z "$beyond" ] || faults+=("raw2bmp-convert depends on more than the C++ runtime (${runtime[*]}): $(joined "$beyond")")

window=$(depends raw2bmp)
for library in libqt6core6 libqt6gui6 libqt6widgets6; do
    grep -qx "$library" <<< "$window" || faults+=("raw2bmp does not depend on $library")
done
if grep -qx raw2bmp-convert <<< "$window"; then
    faults+=("raw2bmp depends on raw2bmp-convert, which it does not use")
fi

echo "raw2bmp-convert depends on: $(joined "$converter")"
echo "raw2bmp depends on: $(joined "$window")"
[ ${#faults[@]} -eq 0 ] || fail "the dependencies of the packages:$(printf '\n  %s' "${faults[@]}")"
echo "ok: the converter's package depends on the C++ runtime alone, the window's on Qt"
