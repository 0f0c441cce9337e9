#!/usr/bin/env bash
# Times raw2bmp-convert against LibRaw's unprocessed_raw, the raw tool a user would reach for to
# get at a camera's samples, as whole processes with hyperfine, and prints the ratios.
#
#   bench/compare_with_libraw.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine and libraw-bin (unprocessed_raw), and a build of the
# project (default build/release, as `scripts/dev test` makes it). Run by hand, not by CI.
#
# Both tools get the same full-size raster: raw2bmp-convert as an ORF file, unprocessed_raw as
# that raster wrapped in a minimal uncompressed 16-bit DNG (bench/orf_to_dng.cpp), and both
# write their output files (a 24-bit BMP, 11.4 MB; a 16-bit TIFF, 7.6 MB) into folders emptied
# before every run. Two jobs: one file per process, and twenty files in one call. The two
# commands take turns over several rounds of hyperfine, and each ratio is the median of the
# rounds' ratios of median times; below 1 raw2bmp-convert is faster.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
rounds=${2:-3}
for tool in hyperfine unprocessed_raw; do
    command -v "$tool" > /dev/null || { echo "$tool not found: apt-get install hyperfine libraw-bin" >&2; exit 1; }
done
cmake --build "$build" --target raw2bmp-convert orf-to-dng > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
to_dng=$(realpath "$build/bench/orf-to-dng")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orf" "$work/dng" "$work/bmp" "$work/tiff"
# Random samples: neither tool's work depends on their values.
head -c $((16384 + 2256 * 1684 * 2)) /dev/urandom > "$work/orf/1.orf"
for i in $(seq 2 20); do cp "$work/orf/1.orf" "$work/orf/$i.orf"; done
for i in $(seq 1 20); do "$to_dng" "$work/orf/$i.orf" "$work/dng/$i.dng"; done
sync

orfs=$(for i in $(seq 1 20); do printf '%s ' "$work/orf/$i.orf"; done)
dngs=$(for i in $(seq 1 20); do printf '%s ' "$work/tiff/$i.dng"; done)
# unprocessed_raw writes NAME.dng.tiff beside its input: its inputs are linked into the folder
# it writes to.
for i in $(seq 1 20); do ln "$work/dng/$i.dng" "$work/tiff/$i.dng"; done
prepare="rm -f $work/bmp/*.bmp $work/tiff/*.tiff"

# compare NAME OURS THEIRS: prints the median ratio of OURS to THEIRS over the rounds.
compare() {
    local name=$1 ours=$2 theirs=$3 ratios=()
    for round in $(seq "$rounds"); do
        hyperfine -N --warmup 2 --runs 10 --prepare "$prepare" --export-csv "$work/round.csv" \
            "$ours" "$theirs" > "$work/round.log" 2>&1
        # Columns: command,mean,stddev,median,user,system,min,max.
        ratios+=("$(awk -F, 'NR == 2 { a = $4 } NR == 3 { b = $4 } END { printf "%.3f %.1f %.1f", a / b, a * 1000, b * 1000 }' "$work/round.csv")")
    done
    printf '%s\n' "${ratios[@]}" | sort -n | awk -v name="$name" -v n="$rounds" '
        { ratio[NR] = $1; ours[NR] = $2; theirs[NR] = $3 }
        END {
            m = int((n + 1) / 2)
            printf "%-28s %6.3f   (raw2bmp-convert %.1f ms, unprocessed_raw %.1f ms; rounds:", name, ratio[m], ours[m], theirs[m]
            for (i = 1; i <= n; ++i) printf " %.3f", ratio[i]
            printf ")\n"
        }'
}

echo "Ratio of raw2bmp-convert's time to unprocessed_raw's (median times, $rounds rounds):"
compare "one file per process" "$convert -d $work/bmp $work/orf/1.orf" "unprocessed_raw -q -T $work/tiff/1.dng"
compare "twenty files in one call" "$convert -d $work/bmp $orfs" "unprocessed_raw -q -T $dngs"
compare "twenty files, one core" "$convert -j 1 -d $work/bmp $orfs" "unprocessed_raw -q -T $dngs"
