#!/usr/bin/env bash
# The packages are reproducible: two builds of the checked-out commit, each in a clone of its
# own in a different folder (one with its build folder inside the clone, one beside it), one
# after the other, the second with another umask, home, user name and time zone, give the same
# packages, the package of every program among them, each the same .deb byte for byte.
# SOURCE_DATE_EPOCH is not given, so that its default, the commit's time, is what every time
# stamp in a package must show; entries are in sorted order, whatever order the file system
# lists them in.
#
# Each build makes only what the packages hold (the programs and documents: without the tests
# and the benchmarks, the default target is nothing else), with a job for each core and
# line-table debug information (-g1, cheaper than full), so that a build path that reached the
# compiler's output would show in the binaries' build ids, which survive stripping. When two
# packages differ, the files that differ are named (by diffoscope, when it is installed).
#
#   check_reproducible.sh CMAKE CPACK SOURCE_DIR SCRATCH_DIR "PROGRAMS"
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cmake=$1 cpack=$2 source=$3 scratch=$4
read -r -a programs <<< "$5"

command -v git > /dev/null || fail "git not found"
commit=$(git -C "$source" rev-parse HEAD) || fail "$source is not a git checkout"
commit_time=$(git -C "$source" log -1 --format=%ct)

rm -rf "$scratch"
mkdir -p "$scratch"

# build_packages CLONE BUILD PACKAGES: clones the commit into CLONE, builds it in BUILD and makes
# the packages into PACKAGES.
build_packages() {
    local clone=$1 build=$2 packages=$3
    git clone -q --no-checkout "$source" "$clone" &&
        git -C "$clone" checkout -q --detach "$commit" &&
        env -u SOURCE_DATE_EPOCH -u CPPFLAGS -u LDFLAGS CXXFLAGS=-g1 \
            "$cmake" -S "$clone" -B "$build" -DCMAKE_BUILD_TYPE=Release \
            -DBUILD_TESTING=OFF -DRAW2BMP_BUILD_BENCHMARKS=OFF &&
        "$cmake" --build "$build" -j "$(nproc)" &&
        env -u SOURCE_DATE_EPOCH "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$packages"
}
first=$scratch/first second=$scratch/second
logged "$scratch/first.log" "build first" \
    build_packages "$first/raw2bmp" "$first/raw2bmp/build" "$first"
mkdir -p "$scratch/home"
(umask 0002 && HOME=$scratch/home USER=builder LOGNAME=builder TZ=Pacific/Auckland \
     logged "$scratch/second.log" "build second" \
     build_packages "$scratch/second-build-folder/src" "$scratch/second-build-folder/out" "$second")

# The same packages from both builds, the package of each program among them.
names=$(debs "$first" | xargs -n1 basename)
[ "$(debs "$second" | xargs -n1 basename)" = "$names" ] \
    || fail "the two builds make different packages: $(joined "$names") and $(joined "$(debs "$second" | xargs -n1 basename)")"
for program in "${programs[@]}"; do
    grep -q "^${program}_.*\.deb\$" <<< "$names" || fail "no package of $program among $(joined "$names")"
done

# Every member of a package's ar archive and every entry of its tar archives carries the
# commit's time; the files are in sorted order.
members() {  # members DEB DIR: unpacks the ar members of DEB into DIR
    local deb
    deb=$(realpath "$1")
    mkdir -p "$2"
    (cd "$2" && ar xo "$deb")
}
want=$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
check_dates() {  # check_dates DEB
    local deb=$1 unpacked member listing dated names
    unpacked=$scratch/unpacked/first/$(basename "$deb")
    members "$deb" "$unpacked"
    for member in $(ar t "$deb"); do
        [ "$(TZ=UTC date -d "@$(stat -c %Y "$unpacked/$member")" '+%Y-%m-%d %H:%M:%S')" = "$want" ] \
            || fail "the ar member $member of $(basename "$deb") is not dated $want, the commit's time"
        [[ "$member" == *.tar.* ]] || continue
        listing=$(TZ=UTC tar -tv --full-time -f "$unpacked/$member")
        dated=$(awk -v want="$want" '$4 " " $5 != want' <<< "$listing")
        [ -z "$dated" ] \
            || fail "entries of $member of $(basename "$deb") not dated $want, the commit's time: $dated"
        # The control archive's two entries come in CPack's own fixed order.
        [[ "$member" == data.tar.* ]] || continue
        names=$(tar -tf "$unpacked/$member")
        [ "$names" = "$(LC_ALL=C sort <<< "$names")" ] \
            || fail "the entries of $member of $(basename "$deb") are not sorted"
    done
}

# show_difference FIRST SECOND: names what differs between two packages of one name.
show_difference() {
    local one=$1 other=$2 name member which
    name=$(basename "$one")
    echo "the two packages $name differ:" >&2
    if command -v diffoscope > /dev/null; then
        diffoscope --text - "$one" "$other" | head -n 300 >&2 || true
        return
    fi
    members "$other" "$scratch/unpacked/second/$name"
    diff <(ar tv "$one") <(ar tv "$other") >&2 || true
    for member in $(ar t "$one"); do
        cmp -s "$scratch/unpacked/first/$name/$member" "$scratch/unpacked/second/$name/$member" &&
            continue
        echo "  $member differs" >&2
        [[ "$member" == *.tar.* ]] || continue
        for which in first second; do
            mkdir -p "$scratch/files/$which/$name/$member"
            tar -xf "$scratch/unpacked/$which/$name/$member" -C "$scratch/files/$which/$name/$member"
            TZ=UTC tar -tv --full-time -f "$scratch/unpacked/$which/$name/$member" \
                > "$scratch/files/$which/$name/$member.listing"
        done
        diff "$scratch/files/first/$name/$member.listing" \
            "$scratch/files/second/$name/$member.listing" >&2 || true
        diff -r -q "$scratch/files/first/$name/$member" "$scratch/files/second/$name/$member" >&2 ||
            true
    done
}

differing=()
for name in $names; do
    check_dates "$first/$name"
    cmp -s "$first/$name" "$second/$name" && continue
    show_difference "$first/$name" "$second/$name"
    differing+=("$name")
done
[ ${#differing[@]} -eq 0 ] || fail "two builds of $commit give different packages: ${differing[*]}"

sizes=$(for name in $names; do echo "$name ($(stat -c %s "$first/$name") bytes)"; done)
echo "ok: two builds of $commit give the same packages, byte for byte: $(joined "$sizes")"
# The two builds take some 100 MB; kept only when they differ.
rm -rf "$scratch"
