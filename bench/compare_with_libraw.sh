#!/usr/bin/env bash
# Times raw2bmp-convert against the floor program (bench/convert_floor.cpp: the same read, paint,
# write and rename, plainly, in one thread, without Qt) and against LibRaw's unprocessed_raw, the
# raw tool a user would reach for to get at a camera's samples, as whole processes with
# hyperfine, and prints the ratios.
#
#   bench/compare_with_libraw.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine and libraw-bin (unprocessed_raw), and a build of the
# project (default build/release, as `scripts/dev test` makes it). Run by hand, not by CI.
#
# All three get the same full-size raster: raw2bmp-convert and the floor as an ORF file,
# unprocessed_raw as that raster wrapped in a minimal uncompressed 16-bit DNG
# (bench/orf_to_dng.cpp); they write a 24-bit BMP (11.4 MB) or a 16-bit TIFF (7.6 MB) per input.
# Three jobs: one file per process, twenty files in one call, and twenty files on one core (the
# floor always runs on one). Each job is timed twice: with the outputs removed before every run
# (untimed), and over the outputs of the run before. Replacing a file is dearer: ext4 starts
# writing the new file's data out when a rename replaces a file (auto_da_alloc), and
# unprocessed_raw's truncating rewrite pays the same at close. The commands take turns over
# several rounds of hyperfine; each ratio is the median of the rounds' ratios of median times.
# Below 1, raw2bmp-convert is faster.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
rounds=${2:-3}
for tool in hyperfine unprocessed_raw; do
    command -v "$tool" > /dev/null || { echo "$tool not found: apt-get install hyperfine libraw-bin" >&2; exit 1; }
done
cmake --build "$build" --target raw2bmp-convert orf-to-dng convert-floor > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
to_dng=$(realpath "$build/bench/orf-to-dng")
floor=$(realpath "$build/bench/convert-floor")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orf" "$work/dng" "$work/bmp" "$work/floor" "$work/tiff"
# Random samples: no tool's work depends on their values.
head -c $((16384 + 2256 * 1684 * 2)) /dev/urandom > "$work/orf/1.orf"
for i in $(seq 2 20); do cp "$work/orf/1.orf" "$work/orf/$i.orf"; done
for i in $(seq 1 20); do "$to_dng" "$work/orf/$i.orf" "$work/dng/$i.dng"; done
sync

orfs=$(for i in $(seq 1 20); do printf '%s ' "$work/orf/$i.orf"; done)
dngs=$(for i in $(seq 1 20); do printf '%s ' "$work/tiff/$i.dng"; done)
# unprocessed_raw writes NAME.dng.tiff beside its input: its inputs are linked into the folder
# it writes to.
for i in $(seq 1 20); do ln "$work/dng/$i.dng" "$work/tiff/$i.dng"; done
# hyperfine -N runs the prepare command without a shell too: the shell is named, for the globs.
remove_outputs="sh -c 'rm -f $work/bmp/*.bmp $work/floor/*.bmp $work/tiff/*.tiff'"

# compare NAME PREPARE OURS FLOOR THEIRS: prints the median ratios of OURS to FLOOR and to
# THEIRS over the rounds, and the median times of the round with the median ratio to THEIRS.
compare() {
    local name=$1 prepare=$2 ours=$3 floor=$4 theirs=$5 ratios=()
    for round in $(seq "$rounds"); do
        hyperfine -N --warmup 2 --runs 10 --prepare "$prepare" --export-csv "$work/round.csv" \
            "$ours" "$floor" "$theirs" > "$work/round.log" 2>&1
        # Columns: command,mean,stddev,median,user,system,min,max.
        ratios+=("$(awk -F, 'NR == 2 { a = $4 } NR == 3 { f = $4 } NR == 4 { b = $4 }
            END { printf "%.3f %.3f %.1f %.1f %.1f", a / f, a / b, a * 1000, f * 1000, b * 1000 }' "$work/round.csv")")
    done
    printf '%s\n' "${ratios[@]}" | awk -v name="$name" -v n="$rounds" '
        { floor[NR] = $1; theirs[NR] = $2; line[NR] = $0 }
        function median(values, sorted, i, j, t) {
            for (i = 1; i <= n; ++i) sorted[i] = values[i]
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j)
                if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
            return sorted[int((n + 1) / 2)]
        }
        END {
            f = median(floor); t = median(theirs)
            for (i = 1; i <= n; ++i) if (theirs[i] == t) { split(line[i], m, " ") }
            printf "  %-26s %6.3f %9.3f   (ms: %.1f, %.1f, %.1f; rounds:", name, f, t, m[3], m[4], m[5]
            for (i = 1; i <= n; ++i) printf " %.3f/%.3f", floor[i], theirs[i]
            printf ")\n"
        }'
}

jobs() {  # jobs PREPARE
    compare "one file per process" "$1" "$convert -d $work/bmp $work/orf/1.orf" \
        "$floor $work/floor $work/orf/1.orf" "unprocessed_raw -q -T $work/tiff/1.dng"
    compare "twenty files in one call" "$1" "$convert -d $work/bmp $orfs" \
        "$floor $work/floor $orfs" "unprocessed_raw -q -T $dngs"
    compare "twenty files, one core" "$1" "$convert -j 1 -d $work/bmp $orfs" \
        "$floor $work/floor $orfs" "unprocessed_raw -q -T $dngs"
}

echo "Ratio of raw2bmp-convert's time to the floor's and to unprocessed_raw's (median times, $rounds rounds):"
echo "                               floor  unprocessed_raw   (ms: raw2bmp-convert, floor, unprocessed_raw)"
echo "Outputs removed before every run:"
jobs "$remove_outputs"
echo "Over the outputs of the run before:"
jobs "true"
