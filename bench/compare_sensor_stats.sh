#!/usr/bin/env bash
# Measures the statistics features of raw2bmp-convert against their goals, as whole processes in
# one run, and prints every goal with its limit and PASS or MISS:
#
# - Twenty files in one call: `--stats --sensor` at most 1.15 x `--stats` (the 8-bit levels);
#   `--histogram` adds at most 10 % to `--stats --sensor` (both in `--format=jsonl`, as
#   bench/compare_stats.sh compares them, so that the histogram is all that differs); three
#   regions of 200 x 200 (a corner, the middle, the opposite corner) add at most 10 %; `--plot`,
#   which writes each file's histograms as FILE.histogram.svg, at most 1.2 x `--stats --sensor`.
# - One file per process: `--clip-map` at most 1.0 x converting the same file (`--to=bmp`); for
#   reference, the same on twenty files in one call.
#
#   bench/compare_sensor_stats.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine and python3-pil, and a build of the project (default
# build/release, as `scripts/dev test` makes it). Run by hand, not by CI: with the default 7
# rounds it takes about three minutes on eight cores. Exits 1 when a goal is missed.
#
# Timed as bench/compare_with_libraw.sh times (see bench/rounds.sh): CPU time and wall time, the
# commands of one comparison taking turns in every round, each ratio the median of the rounds'
# ratios. Every run that writes files writes fresh ones: those of the run before are removed
# first, untimed. The statistics go where hyperfine sends standard output, /dev/null; the
# pictures to folders on the same file system as the inputs. Before a figure is trusted, the
# last run's outputs are checked: a record of the whole raster for each file (and of each
# region), the histograms where asked, and the pictures read back by independent readers (Python's
# XML parser, Pillow). Below 1, the first of the two takes less.
#
# The input is the full-size synthetic scene of tools/orf_sample.cpp, and 19 copies of it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/rounds.sh
source bench/rounds.sh
build=${1:-build/release}
rounds_from "${2:-}" 7
command -v hyperfine > /dev/null || { echo "hyperfine not found: apt-get install hyperfine" >&2; exit 1; }
python=/usr/bin/python3
"$python" -c 'import PIL' 2> /dev/null || { echo "Pillow missing: apt-get install python3-pil" >&2; exit 1; }
cmake --build "$build" --target raw2bmp-convert orf-sample > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
sample=$(realpath "$build/tools/orf-sample")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orf" "$work/bmp" "$work/clip" "$work/svg"
make_inputs "$sample"
sync

one=$(names 1)
twenty=$(names 20)
samples=$((2256 * 1684))  # of the full-size raster
region_samples=$((200 * 200))
bmp_size=$((14 + 40 + 2256 * 3 * 1684))

# The commands compared, by label, each with its options before the names of its inputs.
regions="--region 200x200+0+0 --region 200x200+1028+742 --region 200x200+2056+1484"
declare -A options=(
    [stats]="--stats"
    [sensor]="--stats --sensor"
    [sensor-jsonl]="--stats --sensor --format=jsonl"
    [histogram]="--stats --sensor --format=jsonl --histogram"
    [regions]="--stats --sensor $regions"
    [plot]="--stats --sensor --plot -d $work/svg"
    [convert]="-d $work/bmp"
    [clip-map]="--clip-map -d $work/clip"
)
# What runs, untimed, before each run: the pictures of the run before are removed; the
# statistics alone write nothing.
for label in stats sensor sensor-jsonl histogram regions; do prepare[$label]=true; done
prepare+=(
    [plot]="sh -c 'rm -f $work/svg/*.histogram.svg'"
    [convert]="sh -c 'rm -f $work/bmp/*.bmp'"
    [clip-map]="sh -c 'rm -f $work/clip/*.clip.bmp'"
)

# records LABEL INPUTS: the statistics LABEL prints for INPUTS, in $work/check.txt.
records() {
    # shellcheck disable=SC2086 # the options and names are split on purpose
    "$convert" ${options[$1]} $2 > "$work/check.txt"
}

# check_statistics COUNT: every statistics command gives a record of the whole raster for each
# of the first COUNT inputs, of the sensor's values where asked, of each region, and the
# histograms of 1024 counts where asked, so that no figure is that of a run that counted
# nothing.
check_statistics() {
    local count=$1 inputs label
    inputs=$(names "$count")
    records stats "$inputs"
    [ "$(grep -c ": $samples samples, levels 0-255," "$work/check.txt")" -eq "$count" ] ||
        { echo "--stats did not count $count whole files" >&2; exit 1; }
    for label in sensor regions plot; do
        records "$label" "$inputs"
        [ "$(grep -c ": $samples samples, sensor values 0-1023," "$work/check.txt")" -eq \
            "$count" ] || { echo "${options[$label]} did not count $count whole files" >&2; exit 1; }
    done
    records regions "$inputs"
    [ "$(grep -c ", region 200x200+[0-9]*+[0-9]*: $region_samples samples, sensor" \
        "$work/check.txt")" -eq $((3 * count)) ] ||
        { echo "--region did not count three regions of $count files" >&2; exit 1; }
    for label in sensor-jsonl histogram; do
        records "$label" "$inputs"
        # A histogram of 1024 counts is 1023 commas between its brackets.
        check_records "${options[$label]}" "$count" "\"scale\":\"sensor\",.*\"samples\":$samples," \
            "$([ $label = histogram ] && echo $((4 * count)) || echo 0)" \
            '"histogram":\[([0-9]+,){1023}[0-9]+\]'
    done
}

# check_pictures COUNT: the last runs wrote, for each of the first COUNT inputs, a histogram
# plot that an XML parser reads as SVG, a clip map that Pillow reads as a half-size RGB BMP,
# and a whole BMP of the conversion; and nothing more, so that no figure is that of a run that
# wrote nothing or something else.
check_pictures() {
    local count=$1 folder
    for folder in svg clip bmp; do
        [ "$(find "$work/$folder" -type f | wc -l)" -eq "$count" ] ||
            { echo "the run wrote other than $count files in $folder" >&2; exit 1; }
    done
    for i in $(seq "$count"); do
        [ "$(stat -c %s "$work/bmp/$i.bmp" 2> /dev/null || echo 0)" -eq "$bmp_size" ] ||
            { echo "the conversion wrote no whole $i.bmp" >&2; exit 1; }
    done
    "$python" - "$work" "$count" << 'EOF' || { echo "the pictures are not what they should be" >&2; exit 1; }
import sys
import xml.etree.ElementTree as ElementTree
from PIL import Image

work, count = sys.argv[1], int(sys.argv[2])
for i in range(1, count + 1):
    root = ElementTree.parse(f"{work}/svg/{i}.histogram.svg").getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg", f"{i}.histogram.svg: not SVG"
    with Image.open(f"{work}/clip/{i}.clip.bmp") as clip:
        clip.load()
        assert clip.format == "BMP" and clip.mode == "RGB" and clip.size == (1128, 842), \
            f"{i}.clip.bmp: {clip.format} {clip.mode} {clip.size}"
EOF
}

echo "raw2bmp-convert's statistics features against their goals ($build; rounds: $rounds;" \
     "each ratio the median of the rounds')"

echo "Twenty files in one call:"
check_statistics 20
measure_on twenty 8 1 "$twenty" stats sensor sensor-jsonl histogram regions plot
echo "  --stats --sensor:"
against twenty sensor stats 1.15 "--stats"
echo "  --stats --sensor --histogram, both --format=jsonl:"
against twenty histogram sensor-jsonl 1.10 "--stats --sensor"
echo "  --stats --sensor, three regions:"
against twenty regions sensor 1.10 "--stats --sensor"
echo "  --stats --sensor --plot:"
against twenty plot sensor 1.2 "--stats --sensor"

echo "One file per process:"
measure_on one 20 2 "$one" convert clip-map
echo "  --clip-map:"
against one clip-map convert 1.0 "converting it"

echo "Twenty files in one call, for reference:"
measure_on clip-twenty 8 1 "$twenty" convert clip-map
check_pictures 20
reference clip-twenty clip-map convert "--clip-map against converting them"

goals_end
