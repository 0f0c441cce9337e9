#!/usr/bin/env bash
# The two programs, and orf-sample which `scripts/dev sample` builds, build with clang as they do
# with gcc: warning-free, with warnings as errors.
#
#   check_clang_warnings.sh CMAKE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
cmake=$1 source=$2 scratch=$3
log=$scratch.log
rm -rf "$scratch"
trap 'rm -rf "$scratch" "$log"' EXIT
if ! CXX=clang++ "$cmake" -S "$source" -B "$scratch" -DCMAKE_BUILD_TYPE=Release \
        -DRAW2BMP_WERROR=ON -DBUILD_TESTING=OFF > "$log" 2>&1 ||
    ! "$cmake" --build "$scratch" -j "$(nproc)" --target raw2bmp raw2bmp-convert orf-sample >> "$log" 2>&1; then
    grep -iE "warning|error" "$log" | head -40 >&2 || tail -20 "$log" >&2
    echo "clang does not build the programs cleanly" >&2
    exit 1
fi
