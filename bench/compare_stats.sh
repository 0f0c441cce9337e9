#!/usr/bin/env bash
# Measures raw2bmp-convert --stats against its goals, as whole processes in one run, and prints
# every goal with its limit and PASS or MISS:
#
# - One file per process: `--stats` at most 0.8 x converting the same file, in CPU time and in
#   wall time.
# - Twenty files in one call: `--stats` at most 0.5 x converting them, in one call too.
# - `--stats --histogram` at most 1.05 x `--stats`, on one file and on twenty, both in
#   `--format=jsonl` (the format a script asks for a histogram in; the default text format
#   gives it as a table of 256 lines), so that the histogram is all that differs.
# - Memory flat in the number of files: the peak resident set of `--stats` on 20 files and on
#   100 at most 1 MiB above the peak on one file, in the default text format and in jsonl with
#   the histogram. What may grow with the files is small: the list of jobs and the records that
#   wait for those before them to be printed (some hundred bytes a file, a few KiB with the
#   histogram). Anything kept per file of a file's size, even one 144 KiB read block, would add
#   more than 2.5 MiB by 20 files. Every memory run has -j 2, so that 20 and 100 files run two
#   workers whatever the number of cores; one file runs one, so the bound also holds the second
#   worker's block, stack and allocator arena (some 0.3 MiB). Each peak is the median of 5 runs.
#   For reference, a conversion's peak on 1 and 20 files is printed too.
#
#   bench/compare_stats.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine and time (/usr/bin/time), and a build of the project
# (default build/release, as `scripts/dev test` makes it). Run by hand, not by CI: with the
# default 7 rounds it takes about half a minute on two cores. Exits 1 when a goal is missed.
#
# Timed as bench/compare_with_libraw.sh times: CPU time (user + system, of every thread) and wall
# time, the commands of one comparison taking turns in every round (the order turns by one from
# round to round), each ratio the median of the rounds' ratios: of the median wall times, and of
# the mean CPU times. Every conversion writes fresh outputs: those of the run before are removed
# first, untimed. The statistics go where hyperfine sends standard output, /dev/null; the
# conversions' BMP files (11.4 MB each) to a folder on the same file system as the inputs. Below
# 1, --stats takes less.
#
# The input is the full-size synthetic scene of tools/orf_sample.cpp, and 19 copies of it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/rounds.sh
source bench/rounds.sh
build=${1:-build/release}
rounds_from "${2:-}" 7
command -v hyperfine > /dev/null || { echo "hyperfine not found: apt-get install hyperfine" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found: apt-get install time" >&2; exit 1; }
cmake --build "$build" --target raw2bmp-convert orf-sample > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
sample=$(realpath "$build/tools/orf-sample")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orf" "$work/bmp"
make_inputs "$sample"
# A hundred names for the memory runs: the twenty files, and each linked four times more.
for i in $(seq 21 100); do ln "$work/orf/$(((i - 1) % 20 + 1)).orf" "$work/orf/$i.orf"; done
sync

one=$(names 1)
twenty=$(names 20)
hundred=$(names 100)
samples=$((2256 * 1684))  # of the full-size raster
bmp_size=$((14 + 40 + 2256 * 3 * 1684))

# The commands compared, by label, each with its options before the names of its inputs.
declare -A options=(
    [convert]="-d $work/bmp"
    [stats]="--stats"
    [jsonl]="--stats --format=jsonl"
    [histogram]="--stats --format=jsonl --histogram"
)
# What runs, untimed, before each run: the conversion's outputs are removed; the statistics
# write none.
prepare+=(
    [convert]="sh -c 'rm -f $work/bmp/*.bmp'"
    [stats]=true
    [jsonl]=true
    [histogram]=true
)

# check_statistics INPUTS COUNT: every statistics command gives a record of the whole raster for
# each of the COUNT inputs, and the histogram where asked, so that no figure is that of a run
# that counted nothing.
check_statistics() {
    local inputs=$1 count=$2 label
    # shellcheck disable=SC2086 # the names are split on purpose
    "$convert" --stats $inputs > "$work/check.txt"
    # The text's first line of a record: "NAME: N samples, levels 0-255, clipped at ...".
    [ "$(grep -c ": $samples samples, levels 0-255," "$work/check.txt")" -eq "$count" ] ||
        { echo "--stats did not count $count whole files" >&2; exit 1; }
    for label in jsonl histogram; do
        # shellcheck disable=SC2086
        "$convert" ${options[$label]} $inputs > "$work/check.txt"
        check_records "${options[$label]}" "$count" "\"samples\":$samples," \
            "$([ $label = histogram ] && echo $((4 * count)) || echo 0)" '"histogram":\['
    done
}

# check_conversions COUNT: the last conversion wrote a whole BMP file for each of the first
# COUNT inputs, and nothing else.
check_conversions() {
    local i
    for i in $(seq "$1"); do
        [ "$(stat -c %s "$work/bmp/$i.bmp" 2> /dev/null || echo 0)" -eq "$bmp_size" ] ||
            { echo "the conversion wrote no whole $i.bmp" >&2; exit 1; }
    done
    [ "$(find "$work/bmp" -type f | wc -l)" -eq "$1" ] ||
        { echo "the conversion wrote more than $1 files" >&2; exit 1; }
}

# peak ARGUMENT...: the median of 5 runs' peak resident set sizes, in KiB, of raw2bmp-convert
# with ARGUMENTs, its outputs removed before each run.
peak() {
    local _
    for _ in 1 2 3 4 5; do
        rm -f "$work"/bmp/*.bmp
        /usr/bin/time -f %M -o "$work/peak.txt" "$convert" "$@" > /dev/null
        cat "$work/peak.txt"
    done | sort -n | sed -n 3p
}

echo "raw2bmp-convert --stats against its goals ($build; rounds: $rounds;" \
     "each ratio the median of the rounds')"

echo "One file per process:"
check_statistics "$one" 1
measure_on one 20 2 "$one" convert stats jsonl histogram
check_conversions 1
against one stats convert 0.8 "converting it"
echo "  --stats --histogram, both --format=jsonl:"
against one histogram jsonl 1.05 "--stats"
reference one jsonl stats "--format=jsonl against the default text"

echo "Twenty files in one call:"
check_statistics "$twenty" 20
measure_on twenty 8 1 "$twenty" convert stats jsonl histogram
check_conversions 20
against twenty stats convert 0.5 "converting them"
echo "  --stats --histogram, both --format=jsonl:"
against twenty histogram jsonl 1.05 "--stats"
reference twenty jsonl stats "--format=jsonl against the default text"

echo "Peak resident set (KiB, median of 5 runs, -j 2):"
check_statistics "$hundred" 100
for label in stats histogram; do
    # shellcheck disable=SC2086 # the options and names are split on purpose
    {
        base=$(peak -j 2 ${options[$label]} $one)
        at20=$(peak -j 2 ${options[$label]} $twenty)
        at100=$(peak -j 2 ${options[$label]} $hundred)
    }
    echo "  ${options[$label]}: 1 file $base, 20 files $at20, 100 files $at100"
    goal "growth from 1 file to 20 (KiB)" "$((at20 - base))" 1024 %d
    goal "growth from 1 file to 100 (KiB)" "$((at100 - base))" 1024 %d
done
# shellcheck disable=SC2086
echo "  for reference, converting: 1 file $(peak -j 2 ${options[convert]} $one)," \
     "20 files $(peak -j 2 ${options[convert]} $twenty)"

goals_end
