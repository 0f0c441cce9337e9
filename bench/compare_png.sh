#!/usr/bin/env bash
# Measures the PNG writer's whole process (bench/orf_to_png.cpp: a full ORF file to its mosaic
# as PNG) against ImageMagick's `convert NAME.bmp NAME.png` of the same mosaic, on the two
# pictures its compression was chosen on, and prints each goal with its limit and PASS or MISS:
#
# - time at most 0.25 x ImageMagick's, wall-clock;
# - file size at most 1.25 x ImageMagick's;
#
# on the smooth scene of tools/orf_sample.cpp and on random samples (the same in every run).
#
#   bench/compare_png.sh [BUILD_DIR] [ROUNDS]
#
# Needs hyperfine, imagemagick and python3, and a build of the project with the benchmarks
# (default build/release). The two commands take turns in each round; each ratio is that of
# the medians. Run by hand, not by CI. Exits 1 when a goal is missed.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build/release}
rounds=${2:-7}
case $rounds in
    '' | *[!0-9]* | 0)
        echo "usage: $0 [BUILD_DIR] [ROUNDS]: ROUNDS is a whole number from 1" >&2
        exit 2 ;;
esac
for program in hyperfine convert python3; do
    command -v $program > /dev/null || { echo "$program not found" >&2; exit 1; }
done
cmake --build "$build" --target raw2bmp-convert orf-sample orf-to-png > /dev/null
raw2bmp_convert=$(realpath "$build/src/raw2bmp-convert")
sample=$(realpath "$build/tools/orf-sample")
to_png=$(realpath "$build/bench/orf-to-png")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" "$work/smooth.orf"
python3 -c '
import random, sys
r = random.Random(1)
sys.stdout.buffer.write(bytes(16384) + r.randbytes(2256 * 1684 * 2))' > "$work/random.orf"
missed=0
printf '%-8s %12s %12s %7s %6s %12s %12s %7s %6s\n' picture "magick ms" "ours ms" ratio goal \
    "magick B" "ours B" ratio goal
for picture in smooth random; do
    "$raw2bmp_convert" -o "$work/$picture.bmp" "$work/$picture.orf"
    hyperfine -N --runs "$rounds" --warmup 1 --export-json "$work/$picture.json" \
        "convert $work/$picture.bmp $work/$picture.magick.png" \
        "$to_png $work/$picture.orf $work/$picture.ours.png" > /dev/null
    read -r magick ours < <(python3 -c '
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print(*(r["median"] * 1000 for r in results))' "$work/$picture.json")
    magick_size=$(stat -c %s "$work/$picture.magick.png")
    ours_size=$(stat -c %s "$work/$picture.ours.png")
    read -r time_ratio size_ratio time_goal size_goal < <(python3 -c '
import sys
m, o, ms, os_ = map(float, sys.argv[1:])
t, s = o / m, os_ / ms
print(f"{t:.3f} {s:.3f}", "PASS" if t <= 0.25 else "MISS", "PASS" if s <= 1.25 else "MISS")' \
        "$magick" "$ours" "$magick_size" "$ours_size")
    printf '%-8s %12.1f %12.1f %7s %6s %12d %12d %7s %6s\n' "$picture" "$magick" "$ours" \
        "$time_ratio" "$time_goal" "$magick_size" "$ours_size" "$size_ratio" "$size_goal"
    [ "$time_goal$size_goal" = PASSPASS ] || missed=1
done
exit $missed
