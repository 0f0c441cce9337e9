#!/usr/bin/env bash
# Runs the real program in a real X server (Xvfb): its window appears titled exactly
# "Varnholt - ORF file converter", and the program ends with exit code 0 both when the window
# is closed and through File > Exit chosen with the keyboard.
#
# usage: program_test.sh RAW2BMP X11_CLOSE_WINDOW
set -euo pipefail

program=$1
close_window=$2
title="Varnholt - ORF file converter"

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the pipe.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

# Waits for the program to end, at most 20 s, and checks its exit code.
expect_exit_0() {
    local how=$1
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        echo "FAIL: the program is still running after $how"
        exit 1
    fi
    local code=0
    wait "$app_pid" || code=$?
    app_pid=
    if [ "$code" -ne 0 ]; then
        echo "FAIL: exit code $code after $how"
        exit 1
    fi
    echo "ok: exit code 0 after $how"
}

# 1. The close box.
"$program" &
app_pid=$!
"$close_window" "$title" 20
expect_exit_0 "closing the window"

# 2. File > Exit through the menu's access keys.
"$program" &
app_pid=$!
window=$(timeout 20 xdotool search --sync --name "^${title}\$" | head -n1)
xdotool windowfocus --sync "$window"
sleep 0.5
xdotool key --clearmodifiers alt+f
sleep 0.5
xdotool key x
expect_exit_0 "File > Exit"
