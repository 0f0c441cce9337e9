#!/usr/bin/env bash
# Runs the real program in a real X server (Xvfb) under a window manager (openbox):
# - its window appears titled exactly "Varnholt - ORF file converter", its frame at 197, 212
#   and 753 × 436 pixels, frame included;
# - running its Open dialog leaves no settings file behind (a font cache that fontconfig writes
#   into the home is the system's, not the program's, and is not counted);
# - it ends with exit code 0 when the window is closed and through File > Exit chosen with the
#   keyboard.
#
# Every window is found by the program's process id and its title, once it is shown, and is then
# addressed by its id: a window of the same title (a menu, a dialog on its way out) is never
# mistaken for it. Keys go through the X server's input (XTEST) to the active window, never as
# events sent to a window that a key press may already have closed.
#
# usage: program_test.sh RAW2BMP X11_CLOSE_WINDOW
set -euo pipefail

program=$1
close_window=$2
title="Varnholt - ORF file converter"

work=$(mktemp -d)
. "$(dirname "$0")/xvfb.sh"
trap 'stop_started; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

start_xvfb "$work" 2>&1 || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb

start_openbox "$work" 2>&1 || fail "openbox did not start"

# A home of the program's own, to see whether anything is written there, and a runtime folder of
# its own, removed with the rest (without one, Qt makes and leaves runtime-<user> in the
# temporary folder).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Prints the id of the program's shown window titled exactly $1, waiting for it at most 20 s.
find_window() {
    timeout 20 xdotool search --sync --all --onlyvisible --pid "$app_pid" --name "^$1\$" | head -n1 || true
}

# Starts the program and waits for its window; sets app_pid and window.
start_program() {
    "$program" 2>>"$work/program.log" &
    app_pid=$!
    window=$(find_window "$title")
    [ -n "$window" ] || fail "no window titled \"$title\""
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
        # An earlier try may have taken effect late (and the window may be gone by now).
        eval "$condition" && return 0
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

# The window and its frame, as the window manager has placed them.
framed_geometry() {
    local left right top bottom x y w h
    # "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 4", or "...:  not found." before it is framed.
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS |
                                          sed -n 's/.* = //p' | tr -d ',')
    x=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
    h=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
    # Until the window manager has framed the window, its extents may be missing: read as 0.
    left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
    echo "$((x - left)),$((y - top)) $((w + left + right))x$((h + top + bottom))"
}

# 1. Geometry and title; the Open dialog writes no settings; the close box ends the program.
start_program
# The window manager frames and places a window just after it is shown: its final place counts.
for _ in $(seq 50); do
    outer=$(framed_geometry)
    [ "$outer" = "197,212 753x436" ] && break
    sleep 0.1
done
[ "$outer" = "197,212 753x436" ] || fail "the framed window is at $outer"
echo "ok: framed window at $outer"

choose_from_file_menu o 'xdotool search --all --onlyvisible --pid "$app_pid" --name "^Open File\.\.\.\$" >/dev/null'
dialog=$(find_window "Open File\.\.\.")
[ -n "$dialog" ] || fail "no Open dialog"
# Closing the dialog as its close box does rejects it, as Escape would.
"$close_window" "$dialog" 20 || fail "the Open dialog did not close"
"$close_window" "$window" 20 || fail "the window did not close"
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
