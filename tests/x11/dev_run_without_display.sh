#!/usr/bin/env bash
# `scripts/dev run` without a graphical session (no DISPLAY, no WAYLAND_DISPLAY) says so at once,
# in the program's own line on standard error, and ends with exit code 1, before it installs or
# builds anything: stand-ins for apt-get, sudo, dpkg-query and cmake note every call.
#
# usage: dev_run_without_display.sh SOURCE_DIR
set -euo pipefail

source=$1
expected="raw2bmp is a desktop program and needs a graphical session; raw2bmp-convert converts ORF files without one"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

mkdir "$work/bin"
for tool in apt-get sudo dpkg-query cmake; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

code=0
env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" \
    timeout 10 "$source/scripts/dev" run >"$work/stdout" 2>"$work/stderr" || code=$?

[ "$code" -eq 1 ] || { cat "$work/stderr"; fail "exit code $code, want 1"; }
[ "$(cat "$work/stderr")" = "$expected" ] \
    || fail "standard error reads '$(cat "$work/stderr")', want the one line '$expected'"
[ ! -s "$work/stdout" ] || fail "standard output is not empty: $(cat "$work/stdout")"
[ ! -e "$work/calls" ] || fail "it went on to install or build: $(cat "$work/calls")"
echo "ok: scripts/dev run without a display says so, exit code 1, nothing installed or built"
