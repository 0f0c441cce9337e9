#!/usr/bin/env bash
# The package is reproducible: two builds of the checked-out commit, each in a clone of its own
# in a different folder (one with its build folder inside the clone, one beside it), one after
# the other, the second with another umask, home, user name and time zone, give the same .deb,
# byte for byte. SOURCE_DATE_EPOCH is not given, so that its default, the commit's time, is what
# every time stamp in the package must show; entries are in sorted order, whatever order the
# file system lists them in.
#
# Each build makes only what the package holds (the programs and documents: without the tests
# and the benchmarks, the default target is nothing else), with a job for each core and
# line-table debug information (-g1, cheaper than full), so that a build path that reached the
# compiler's output would show in the binaries' build ids, which survive stripping. When the
# packages differ, the files that differ are named (by diffoscope, when it is installed).
#
#   check_reproducible.sh CMAKE CPACK SOURCE_DIR SCRATCH_DIR
set -euo pipefail

cmake=$1 cpack=$2 source=$3 scratch=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v git > /dev/null || fail "git not found"
commit=$(git -C "$source" rev-parse HEAD) || fail "$source is not a git checkout"
commit_time=$(git -C "$source" log -1 --format=%ct)

rm -rf "$scratch"
mkdir -p "$scratch"

# package NAME SOURCE BUILD: clones the commit into SOURCE, builds it in BUILD and makes the
# package into $scratch/NAME; prints the package's path.
package() {
    local name=$1 clone=$2 build=$3
    local log=$scratch/$name.log
    {
        git clone -q --no-checkout "$source" "$clone" &&
            git -C "$clone" checkout -q --detach "$commit" &&
            env -u SOURCE_DATE_EPOCH -u CPPFLAGS -u LDFLAGS CXXFLAGS=-g1 \
                "$cmake" -S "$clone" -B "$build" -DCMAKE_BUILD_TYPE=Release \
                -DBUILD_TESTING=OFF -DRAW2BMP_BUILD_BENCHMARKS=OFF &&
            "$cmake" --build "$build" -j "$(nproc)" &&
            env -u SOURCE_DATE_EPOCH "$cpack" -G DEB --config "$build/CPackConfig.cmake" \
                -B "$scratch/$name"
    } > "$log" 2>&1 || { tail -n 50 "$log" >&2; fail "build $name failed"; }
    ls "$scratch/$name"/*.deb
}

first=$(package first "$scratch/first/raw2bmp" "$scratch/first/raw2bmp/build")
mkdir -p "$scratch/home"
second=$(umask 0002 && HOME=$scratch/home USER=builder LOGNAME=builder TZ=Pacific/Auckland \
             package second "$scratch/second-build-folder/src" "$scratch/second-build-folder/out")

# Every member of the ar archive and every entry of its tar archives carries the commit's time;
# the files are in sorted order.
members() {  # members DEB DIR: unpacks the ar members of DEB into DIR
    mkdir -p "$2"
    (cd "$2" && ar xo "$1")
}
members "$first" "$scratch/unpacked/first"
want=$(TZ=UTC date -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
for member in $(ar t "$first"); do
    [ "$(TZ=UTC date -d "@$(stat -c %Y "$scratch/unpacked/first/$member")" '+%Y-%m-%d %H:%M:%S')" = "$want" ] \
        || fail "the ar member $member is not dated $want, the commit's time"
    [[ "$member" == *.tar.* ]] || continue
    listing=$(TZ=UTC tar -tv --full-time -f "$scratch/unpacked/first/$member")
    dated=$(awk -v want="$want" '$4 " " $5 != want' <<< "$listing")
    [ -z "$dated" ] || fail "entries of $member not dated $want, the commit's time: $dated"
    # The control archive's two entries come in CPack's own fixed order.
    [[ "$member" == data.tar.* ]] || continue
    names=$(tar -tf "$scratch/unpacked/first/$member")
    [ "$names" = "$(LC_ALL=C sort <<< "$names")" ] || fail "the entries of $member are not sorted"
done

if cmp -s "$first" "$second"; then
    echo "ok: two builds of $commit give the same $(basename "$first"), $(stat -c %s "$first") bytes"
    # The two builds take some 100 MB; kept only when they differ.
    rm -rf "$scratch"
    exit 0
fi

echo "the two packages differ:" >&2
if command -v diffoscope > /dev/null; then
    diffoscope --text - "$first" "$second" | head -n 300 >&2 || true
else
    members "$second" "$scratch/unpacked/second"
    diff <(ar tv "$first") <(ar tv "$second") >&2 || true
    for member in $(ar t "$first"); do
        cmp -s "$scratch/unpacked/first/$member" "$scratch/unpacked/second/$member" && continue
        echo "  $member differs" >&2
        [[ "$member" == *.tar.* ]] || continue
        for which in first second; do
            mkdir -p "$scratch/files/$which/$member"
            tar -xf "$scratch/unpacked/$which/$member" -C "$scratch/files/$which/$member"
            TZ=UTC tar -tv --full-time -f "$scratch/unpacked/$which/$member" \
                > "$scratch/files/$which/$member.listing"
        done
        diff "$scratch/files/first/$member.listing" "$scratch/files/second/$member.listing" >&2 || true
        diff -r -q "$scratch/files/first/$member" "$scratch/files/second/$member" >&2 || true
    done
fi
fail "two builds of $commit give different packages"
