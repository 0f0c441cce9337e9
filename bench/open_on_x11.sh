#!/usr/bin/env bash
# Runs the open benchmark with its window shown on a real X server (Xvfb) under a window
# manager (openbox), where every title handed to the window system is a round of conversions
# and a flush of the connection; offscreen those cost nothing. The ratios against the baseline,
# measured in the same run, are printed at the end: Open/later against Open/baseline, and
# Dialog/full (from Return in the Open dialog to "Done" for a full raster) against
# Dialog/baseline (the same for a file of two rows). Run by hand, not by CI.
#
# usage: open_on_x11.sh RAW2BMP_MAIN_OPEN_BENCH [benchmark options...]
#   e.g. open_on_x11.sh build/release/bench/raw2bmp_main_open_bench --benchmark_filter=later
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 RAW2BMP_MAIN_OPEN_BENCH [benchmark options...]" >&2
    exit 2
fi
bench=$1
shift

work=$(mktemp -d)
. "$(dirname "$0")/../tests/x11/xvfb.sh"
trap 'stop_started; rm -rf "$work"' EXIT

start_xvfb "$work" || { echo "Xvfb did not start" >&2; exit 1; }

start_openbox "$work" || { echo "openbox did not start" >&2; exit 1; }

# The program's own home, so that nothing is written into the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Later options override these.
QT_QPA_PLATFORM=xcb "$bench" --benchmark_min_time=1 --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true "$@"
