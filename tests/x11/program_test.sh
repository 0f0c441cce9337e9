#!/usr/bin/env bash
# Runs the real program in a real X server (Xvfb) under a window manager (openbox):
# - its window appears titled exactly "Varnholt - ORF file converter", its frame at 197, 212
#   and 753 × 436 pixels, frame included;
# - running its Open dialog leaves no settings file behind (a font cache that fontconfig writes
#   into the home is the system's, not the program's, and is not counted);
# - it ends with exit code 0 when the window is closed and through File > Exit chosen with the
#   keyboard.
#
# usage: program_test.sh RAW2BMP X11_CLOSE_WINDOW
set -euo pipefail

program=$1
close_window=$2
title="Varnholt - ORF file converter"

work=$(mktemp -d)
pids=()
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

# Xvfb picks a free display and writes its number to the pipe.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

HOME="$work/wm" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# A home of the program's own, to see whether anything is written there, and a runtime folder of
# its own, removed with the rest (without one, Qt makes and leaves runtime-<user> in the
# temporary folder).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Starts the program and waits for its window; sets app_pid and window.
start_program() {
    "$program" 2>>"$work/program.log" &
    app_pid=$!
    window=$(timeout 20 xdotool search --sync --name "^${title}\$" | head -n1) \
        || fail "no window titled \"$title\""
}

# Waits for the program to end, at most 20 s, and checks its exit code.
expect_exit_0() {
    local how=$1
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "the program is still running after $how"
    local code=0
    wait "$app_pid" || code=$?
    app_pid=
    [ "$code" -eq 0 ] || fail "exit code $code after $how"
    echo "ok: exit code 0 after $how"
}

# Presses Alt+F and then KEY in the main window until CONDITION holds (10 tries): a key typed
# before the menu is up is lost, however long one waits.
choose_from_file_menu() {
    local key=$1 condition=$2
    for _ in $(seq 10); do
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
        xdotool key --clearmodifiers alt+f
        sleep 0.3
        xdotool key "$key"
        for _ in $(seq 20); do
            eval "$condition" && return 0
            sleep 0.1
        done
        xdotool key Escape Escape
    done
    fail "File menu item '$key' did not take effect"
}

# 1. Geometry and title; the Open dialog writes no settings; the close box ends the program.
start_program
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | tr -d ',' |
                                      awk '{print $3, $4, $5, $6}')
x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
w=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
h=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
outer="$((x - left)),$((y - top)) $((w + left + right))x$((h + top + bottom))"
[ "$outer" = "197,212 753x436" ] || fail "the framed window is at $outer"
echo "ok: framed window at $outer"

choose_from_file_menu o 'xdotool search --name "^Open File\.\.\.\$" >/dev/null'
dialog=$(xdotool search --name "^Open File\.\.\.\$" | head -n1)
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" Escape
for _ in $(seq 50); do
    xdotool search --name "^Open File\.\.\.\$" >/dev/null || break
    sleep 0.1
done
"$close_window" "$title" 20
expect_exit_0 "closing the window"
# fontconfig writes its cache into ~/.cache/fontconfig when the system's cache is out of date
# and it may not update that (as any user but root); that cache belongs to the font system.
font_cache="$HOME/.cache/fontconfig"
written=$(find "$HOME" -type f ! -path "$font_cache/*")
[ -z "$written" ] || fail "files written into the home folder: $written"
if [ -d "$font_cache" ]; then
    echo "note: fontconfig wrote a font cache into the home, as it does while the system's is out of date (fc-cache)"
fi
echo "ok: nothing written into the home folder"

# 2. File > Exit through the menu's access keys.
start_program
choose_from_file_menu x '! kill -0 "$app_pid" 2>/dev/null'
expect_exit_0 "File > Exit"
