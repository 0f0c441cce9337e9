#!/usr/bin/env bash
# Measures raw2bmp-convert's output formats against their goals, as whole processes in one run,
# and prints every goal with its limit and PASS or MISS:
#
# - One file per process, `--to=pgm`, `--to=tiff` and `--to=fits`: each at most 1.0 x
#   `--to=bmp`; at most 0.3 x LibRaw's unprocessed_raw and 0.15 x `dcraw -D -4`, the raw tools a
#   user would reach for to get at a camera's samples (their PGM against pgm and fits, their
#   TIFF, `-T`, against tiff).
# - One file, `--planes --to=tiff`: at most 0.25 x LibRaw's `4channels -B`, which writes the
#   same four planes as TIFF files.
# - One file, `--to=png`: at most 0.25 x ImageMagick's `convert NAME.bmp NAME.png` on our BMP,
#   with a file at most 1.25 x the size of ImageMagick's; on the synthetic scene, and on a file
#   of random samples, which compresses least.
# - `--to=bmp`: at most 1.0 x the floor program (bench/convert_floor.cpp) in CPU time, on one
#   file and on twenty in one call.
# - Twenty files in one call, each format: at most 0.4 x its peer run once per file, as a user
#   would in a loop: unprocessed_raw (its PGM for pgm and fits, its TIFF for tiff; the quicker of
#   the two raw tools), 4channels -B for the planes, ImageMagick on the BMP files for png, and
#   the floor for bmp.
#
#   bench/compare_formats.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine, dcraw, libraw-bin, imagemagick, python3-numpy,
# python3-pil, python3-tifffile and python3-astropy, and a build of the project (default
# build/release, as `scripts/dev test` makes it). Run by hand, not by CI: with the default 5
# rounds it takes about six minutes on eight cores, most of it in the peers' runs (ImageMagick
# takes seconds for a PNG of random samples). Exits 1 when a goal is missed.
#
# Timed as bench/compare_with_libraw.sh times (see bench/rounds.sh): CPU time and wall time, the
# commands taking turns in every round, each ratio the median of the rounds' ratios. Every run
# writes fresh outputs: those of the run before are removed first, untimed. Before a figure is
# trusted, the last run's outputs are read back by independent readers (numpy, tifffile,
# astropy, Pillow) and compared with the peers': the 16-bit files hold the peers' values shifted
# right by 6 (the peers give the stored 16-bit word, whose top ten bits are the sensor's value),
# the PNG holds the BMP's pixels, and the BMP files are the floor's. Below 1, raw2bmp-convert
# takes less.
#
# The inputs are the full-size synthetic scene of tools/orf_sample.cpp and 19 copies of it, each
# wrapped for the peers in a minimal uncompressed 16-bit DNG (bench/orf_to_dng.cpp), and for the
# PNG goal a file of random samples after the 16384-byte header.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/rounds.sh
source bench/rounds.sh
build=${1:-build/release}
rounds_from "${2:-}" 5
# Its goals have longer texts.
goal_width=56
for tool in hyperfine dcraw unprocessed_raw 4channels; do
    command -v "$tool" > /dev/null || {
        echo "$tool not found: apt-get install hyperfine dcraw libraw-bin" >&2
        exit 1
    }
done
# ImageMagick's own convert, whatever else may come first on the PATH under that name.
magick=/usr/bin/convert
python=/usr/bin/python3
[ -x "$magick" ] || { echo "$magick not found: apt-get install imagemagick" >&2; exit 1; }
"$python" -c 'import numpy, PIL, tifffile, astropy' 2> /dev/null || {
    echo "numpy, Pillow, tifffile or astropy missing: apt-get install python3-numpy" \
         "python3-pil python3-tifffile python3-astropy" >&2
    exit 1
}
cmake --build "$build" --target raw2bmp-convert orf-sample orf-to-dng convert-floor > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
sample=$(realpath "$build/tools/orf-sample")
to_dng=$(realpath "$build/bench/orf-to-dng")
floor=$(realpath "$build/bench/convert-floor")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Our outputs go to a folder for each kind; the peers write beside their inputs, so each gets a
# folder with its own links to the inputs.
mkdir "$work/orf" "$work/dng" "$work/floor" "$work/dcraw" "$work/raw" "$work/four" \
      "$work/magick"
for kind in bmp pgm tiff fits planes png noise; do mkdir "$work/$kind"; done
make_inputs "$sample"
head -c 16384 /dev/zero > "$work/orf/noise.orf"
head -c $((2256 * 1684 * 2)) /dev/urandom >> "$work/orf/noise.orf"
for i in $(seq 1 20); do
    "$to_dng" "$work/orf/$i.orf" "$work/dng/$i.dng"
    for peer in dcraw raw four; do ln "$work/dng/$i.dng" "$work/$peer/$i.dng"; done
done
# ImageMagick's inputs: our BMP files, checked against the floor's below.
"$convert" -d "$work/magick" "$work"/orf/*.orf
"$floor" "$work/floor" "$work"/orf/*.orf
for name in $(seq 1 20) noise; do
    cmp -s "$work/magick/$name.bmp" "$work/floor/$name.bmp" ||
        { echo "raw2bmp-convert and the floor wrote different files for $name.orf" >&2; exit 1; }
done
sync

# files FOLDER EXTENSION COUNT: the names FOLDER/1.EXTENSION to FOLDER/COUNT.EXTENSION.
files() {
    local i
    for i in $(seq "$3"); do printf '%s ' "$work/$1/$i.$2"; done
}
# each FOLDER EXTENSION OUTPUT PROGRAM...: a command that runs PROGRAM once per file, on
# FOLDER/1.EXTENSION to FOLDER/20.EXTENSION, and stops at the first that fails; where OUTPUT is
# not "-", each file's name is followed by that of its output, the same with the extension
# OUTPUT (ImageMagick's way).
each() {
    local folder=$work/$1 extension=$2 output=$3 target=
    shift 3
    [ "$output" = - ] || target=" $folder/\$i.$output"
    printf "sh -c 'for i in \$(seq 20); do %s %s/\$i.%s%s || exit; done'" \
        "$*" "$folder" "$extension" "$target"
}

# Each command by label, on one file and on twenty; what removes its outputs before each run.
declare -A one twenty
add() {  # add LABEL ONE_FILE TWENTY_FILES REMOVED...
    local label=$1
    one[$label]=$2 twenty[$label]=$3
    shift 3
    prepare[$label]="sh -c 'rm -f $*'"
}
for kind in pgm tiff fits; do
    add "$kind" "$convert -t $kind -d $work/$kind $work/orf/1.orf" \
        "$convert -t $kind -d $work/$kind $(files orf orf 20)" "$work/$kind/*.$kind"
done
add bmp "$convert -d $work/bmp $work/orf/1.orf" "$convert -d $work/bmp $(files orf orf 20)" \
    "$work/bmp/*.bmp"
add planes "$convert --planes -t tiff -d $work/planes $work/orf/1.orf" \
    "$convert --planes -t tiff -d $work/planes $(files orf orf 20)" "$work/planes/*.tiff"
add png "$convert -t png -d $work/png $work/orf/1.orf" \
    "$convert -t png -d $work/png $(files orf orf 20)" "$work/png/*.png"
add png-noise "$convert -t png -d $work/noise $work/orf/noise.orf" - "$work/noise/*.png"
add floor "$floor $work/floor $work/orf/1.orf" "$floor $work/floor $(files orf orf 20)" \
    "$work/floor/*.bmp"
add floor-each - "$(each orf orf - "$floor" "$work/floor")" "$work/floor/*.bmp"
add dcraw "dcraw -D -4 $work/dcraw/1.dng" - "$work/dcraw/*.pgm"
add dcraw-T "dcraw -D -4 -T $work/dcraw/1.dng" - "$work/dcraw/*.tiff"
add unprocessed_raw "unprocessed_raw -q $work/raw/1.dng" \
    "$(each raw dng - unprocessed_raw -q)" "$work/raw/*.dng.pgm"
add unprocessed_raw-T "unprocessed_raw -q -T $work/raw/1.dng" \
    "$(each raw dng - unprocessed_raw -q -T)" "$work/raw/*.dng.tiff"
add 4channels "4channels -B $work/four/1.dng" "$(each four dng - 4channels -B)" \
    "$work/four/*.tiff"
add convert "$magick $work/magick/1.bmp $work/magick/1.png" \
    "$(each magick bmp png "$magick")" "$work/magick/[0-9]*.png"
add convert-noise "$magick $work/magick/noise.bmp $work/magick/noise.png" - \
    "$work/magick/noise.png"

# timed NAME RUNS WARMUP COUNT LABEL...: `measure` over the labelled commands on one file
# (COUNT 1) or on twenty, each run on fresh outputs.
timed() {
    local name=$1 runs=$2 warmup=$3 count=$4 label entries=()
    shift 4
    for label; do
        if [ "$count" -eq 1 ]; then
            entries+=("$label=${one[$label]}")
        else
            entries+=("$label=${twenty[$label]}")
        fi
    done
    measure "$name" "$runs" "$warmup" fresh "${entries[@]}"
}

# same_values CHECK...: reads the last run's outputs back with independent readers and compares
# them, each CHECK "KIND OURS THEIRS": pgm, tiff or fits against a peer's PGM or TIFF of the
# stored words (ours are those shifted right by 6, at most 1023), png against the BMP of the
# same picture (the same pixels). Exits when one differs or is missing, so that no figure is
# that of a run that wrote nothing or something else.
same_values() {
    "$python" - "$@" << 'EOF' || { echo "the outputs are not what they should be" >&2; exit 1; }
import sys
import numpy
import tifffile
from astropy.io import fits
from PIL import Image

def read_pgm(path):
    data = open(path, "rb").read()
    magic, width, height, maxval = data.split(maxsplit=4)[:4]
    assert magic == b"P5" and maxval == b"65535", f"{path}: not a 16-bit PGM"
    start = len(data) - int(width) * int(height) * 2
    return numpy.frombuffer(data[start:], ">u2").reshape(int(height), int(width))

def read(path):
    if path.endswith(".pgm"):
        return read_pgm(path)
    if path.endswith(".tiff"):
        return tifffile.imread(path)
    return fits.getdata(path)

arguments, wrong = sys.argv[1:], 0
for kind, ours, theirs in zip(arguments[0::3], arguments[1::3], arguments[2::3]):
    try:
        if kind == "png":
            with Image.open(ours) as png, Image.open(theirs) as bmp:
                same = png.format == "PNG" and \
                    png.convert("RGB").tobytes() == bmp.convert("RGB").tobytes()
        else:
            mine, peer = read(ours), read(theirs)
            same = mine.shape == peer.shape and mine.max() <= 1023 and \
                numpy.array_equal(mine.astype(numpy.uint16), peer >> 6)
    except Exception as error:  # a missing or unreadable file
        print(f"{ours}: {error}", file=sys.stderr)
        wrong += 1
        continue
    if not same:
        print(f"{ours} does not hold the values of {theirs}", file=sys.stderr)
        wrong += 1
sys.exit(wrong != 0)
EOF
}

# checks COUNT [dcraw]: the CHECKs of same_values for the first COUNT inputs, against
# unprocessed_raw's files, and also against dcraw's where asked.
checks() {
    local i channel peer
    for i in $(seq "$1"); do
        printf '%s ' pgm "$work/pgm/$i.pgm" "$work/raw/$i.dng.pgm" \
            tiff "$work/tiff/$i.tiff" "$work/raw/$i.dng.tiff" \
            fits "$work/fits/$i.fits" "$work/raw/$i.dng.pgm" \
            png "$work/png/$i.png" "$work/bmp/$i.bmp"
        [ "${2:-}" != dcraw ] || printf '%s ' pgm "$work/pgm/$i.pgm" "$work/dcraw/$i.pgm" \
            tiff "$work/tiff/$i.tiff" "$work/dcraw/$i.tiff"
        # 4channels names the green sites of the red rows G, those of the blue rows G2.
        for channel in R:R G1:G G2:G2 B:B; do
            peer=${channel#*:}
            printf '%s ' tiff "$work/planes/$i.${channel%:*}.tiff" "$work/four/$i.dng.$peer.tiff"
        done
        cmp -s "$work/bmp/$i.bmp" "$work/floor/$i.bmp" ||
            { echo "raw2bmp-convert and the floor wrote different files for $i.orf" >&2; exit 1; }
    done
}

# cpu_against NAME A B LIMIT WHAT: the goal that A takes at most LIMIT times B's CPU time; the
# wall time's ratio beside it, and the times they come from.
cpu_against() {
    local cpu wall a_cpu a_wall b_cpu b_wall
    read -r cpu wall a_cpu a_wall b_cpu b_wall < <(ratio "$1" "$2" "$3")
    goal "CPU time against $5" "$cpu" "$4"
    printf '      (wall time %s; ms, CPU / wall: %s %s / %s, %s %s / %s)\n' \
        "$wall" "$2" "$a_cpu" "$a_wall" "$3" "$b_cpu" "$b_wall"
}

# sizes OURS THEIRS TEXT: the goal that our file is at most 1.25 x the size of the peer's.
sizes() {
    local ours theirs
    ours=$(stat -c %s "$1") theirs=$(stat -c %s "$2")
    goal "size against ImageMagick's, $3" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" \
        1.25
    printf '      (bytes: ours %s, ImageMagick %s)\n' "$ours" "$theirs"
}

echo "raw2bmp-convert's output formats against their goals ($build; rounds: $rounds;" \
     "each ratio the median of the rounds')"

echo "One file per process:"
timed one 10 1 1 bmp pgm tiff fits planes floor dcraw dcraw-T unprocessed_raw \
    unprocessed_raw-T 4channels
timed png 5 1 1 png convert
timed noise 3 0 1 png-noise convert-noise
# shellcheck disable=SC2046 # the checks are split into words on purpose
same_values $(checks 1 dcraw) png "$work/noise/noise.png" "$work/magick/noise.bmp" \
    png "$work/magick/1.png" "$work/bmp/1.bmp" png "$work/magick/noise.png" "$work/magick/noise.bmp"
declare -A peer_format=([pgm]=PGM [tiff]=TIFF [fits]=PGM)
for kind in pgm tiff fits; do
    echo "  --to=$kind:"
    against one "$kind" bmp 1.0 "--to=bmp"
    suffix=
    [ "$kind" != tiff ] || suffix=-T
    against one "$kind" "unprocessed_raw$suffix" 0.3 "unprocessed_raw (${peer_format[$kind]})"
    against one "$kind" "dcraw$suffix" 0.15 "dcraw -D -4 (${peer_format[$kind]})"
done
echo "  --planes --to=tiff:"
against one planes 4channels 0.25 "4channels -B"
echo "  --to=png, the synthetic scene:"
against png png convert 0.25 "ImageMagick's convert of the BMP"
sizes "$work/png/1.png" "$work/magick/1.png" "the scene"
echo "  --to=png, random samples:"
against noise png-noise convert-noise 0.25 "ImageMagick's convert of the BMP"
sizes "$work/noise/noise.png" "$work/magick/noise.png" "random samples"
echo "  --to=bmp:"
cpu_against one bmp floor 1.0 "the floor program"

echo "Twenty files in one call, the peers once per file:"
timed twenty 2 0 20 bmp pgm tiff fits planes png floor floor-each unprocessed_raw \
    unprocessed_raw-T 4channels convert
# shellcheck disable=SC2046
same_values $(checks 20) $(for i in $(seq 20); do
    printf '%s ' png "$work/magick/$i.png" "$work/bmp/$i.bmp"
done)
declare -A peer_of=([pgm]=unprocessed_raw [tiff]=unprocessed_raw-T [fits]=unprocessed_raw
                    [planes]=4channels [png]=convert [bmp]=floor-each)
declare -A peer_text=([pgm]="unprocessed_raw (PGM)" [tiff]="unprocessed_raw -T"
                      [fits]="unprocessed_raw (PGM)" [planes]="4channels -B"
                      [png]="ImageMagick's convert" [bmp]="the floor")
for kind in pgm tiff fits planes png bmp; do
    echo "  $([ "$kind" = planes ] && echo "--planes --to=tiff" || echo "--to=$kind"):"
    against twenty "$kind" "${peer_of[$kind]}" 0.4 "${peer_text[$kind]}, once per file"
done
cpu_against twenty bmp floor 1.0 "the floor program in one call"

goals_end
