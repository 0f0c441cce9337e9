#!/usr/bin/env bash
# Runs the real program with no display at all (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM):
# it says in one line on standard error that it needs a graphical session and where to convert
# without one, prints nothing on standard output, writes nothing, and ends with exit code 1.
#
# usage: no_display_test.sh RAW2BMP
set -euo pipefail

program=$1
expected="raw2bmp is a desktop program and needs a graphical session; raw2bmp-convert converts ORF files without one"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# A home and a runtime folder of its own, to see that nothing is written there.
mkdir -p "$work/home"
mkdir -m 700 "$work/runtime"
code=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
    timeout 20 "$program" >"$work/stdout" 2>"$work/stderr" || code=$?

[ "$code" -eq 1 ] || { cat "$work/stderr"; fail "exit code $code, want 1"; }
[ "$(cat "$work/stderr")" = "$expected" ] \
    || fail "standard error reads '$(cat "$work/stderr")', want the one line '$expected'"
[ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "standard error is not one line ending in a newline"
[ ! -s "$work/stdout" ] || fail "standard output is not empty: $(cat "$work/stdout")"
written=$(find "$work/home" "$work/runtime" -mindepth 1)
[ -z "$written" ] || fail "files written: $written"
echo "ok: exit code 1 and one line on standard error without a display"
