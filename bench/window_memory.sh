#!/usr/bin/env bash
# The memory of the real window, measured from outside: raw2bmp runs in a real X server (Xvfb)
# under a window manager (openbox) and is driven through its menu and its file dialogs with
# xdotool, as a user would drive it; its peak (VmHWM) and its resident size (VmRSS) are read from
# /proc. Printed:
# - the peak at start, the peak after opening a full raster and the growth between the two,
#   against the bound 1.2 x (file + picture) = 1.2 x (7,614,592 + 11,397,312) bytes;
# - the resident size after the first and after the last of CYCLES rounds of open and save
#   (30 unless given), against the bound of 1 MiB of growth;
# - the peak after opening a sparse file of 3 GB that holds a full raster at its start, against
#   the peak before it: the window reads only the part it paints.
# Exits 1 when a figure is out of bounds. Run by hand, not by CI: 30 rounds take 2 to 3 minutes.
#
# usage: window_memory.sh RAW2BMP [CYCLES]
#   e.g. window_memory.sh build/release/src/raw2bmp
set -euo pipefail

if [ $# -lt 1 ] || [ ! -x "$1" ]; then
    echo "usage: $0 RAW2BMP [CYCLES]" >&2
    exit 2
fi
program=$(realpath "$1")
cycles=${2:-30}
title="Varnholt - ORF file converter"
file_bytes=7614592 picture_bytes=11397312 bmp_bytes=11397366

work=$(mktemp -d)
. "$(dirname "$0")/../tests/x11/xvfb.sh"
trap 'stop_started; rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

start_xvfb "$work" || fail "Xvfb did not start"
export QT_QPA_PLATFORM=xcb

start_openbox "$work" || fail "openbox did not start"

# The program's own home, so that nothing is written into the user's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A full raster of random samples, and the same raster at the start of a sparse 3 GB file.
head -c "$file_bytes" /dev/urandom >"$work/full.orf"
cp "$work/full.orf" "$work/long.orf"
truncate -s 3G "$work/long.orf"

status_kib() {  # status_kib FIELD: the program's VmHWM or VmRSS, in KiB
    awk -v field="$1:" '$1 == field {print $2}' "/proc/$app_pid/status"
}

"$program" 2>>"$work/program.log" &
app_pid=$!
window=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$app_pid" --name "^$title\$" |
             head -n1 || true)
[ -n "$window" ] || fail "no window titled \"$title\""
# Every title the window takes, one line each, to see when a command has finished.
xprop -spy -id "$window" _NET_WM_NAME >"$work/titles" 2>/dev/null &
pids+=($!)
sleep 1

# Waits until the window has taken at least one title since line $1 of the log and its last
# title is "Done".
wait_for_done() {
    local before=$1
    for _ in $(seq 600); do
        if [ "$(wc -l <"$work/titles")" -gt "$before" ] &&
            tail -n1 "$work/titles" | grep -q '= "Done"$'; then
            sleep 0.2  # the picture is repainted after the title
            return 0
        fi
        sleep 0.05
    done
    fail "the window did not finish with \"Done\""
}

# Chooses an item of the File menu with KEYS, waits for the dialog titled DIALOG, types PATH
# into its name field and confirms it, then waits for "Done".
run_command() {
    local keys=$1 dialog_title=$2 path=$3 dialog= before
    before=$(wc -l <"$work/titles")
    for _ in $(seq 10); do
        xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
        xdotool key --clearmodifiers alt+f
        sleep 0.3
        xdotool key $keys
        dialog=$(timeout 3 xdotool search --sync --all --onlyvisible --pid "$app_pid" \
                     --name "^$dialog_title\$" 2>/dev/null | head -n1 || true)
        [ -n "$dialog" ] && break
        xdotool key Escape Escape
    done
    [ -n "$dialog" ] || fail "no dialog \"$dialog_title\""
    sleep 0.3
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 2 "$path"
    sleep 0.3
    # The first Return may only close the list of completions that typing opened.
    for _ in $(seq 10); do
        xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' || break
        xdotool key Return
        sleep 0.5
    done
    wait_for_done "$before"
}

kib_to_bytes() { echo $(($1 * 1024)); }

start_peak=$(kib_to_bytes "$(status_kib VmHWM)")
run_command o "Open File\.\.\." "$work/full.orf"
open_peak=$(kib_to_bytes "$(status_kib VmHWM)")
allowed=$((12 * (file_bytes + picture_bytes) / 10))
growth=$((open_peak - start_peak))
ratio=$(awk -v g="$growth" -v b="$((file_bytes + picture_bytes))" 'BEGIN {printf "%.2f", g / b}')
echo "peak at start: $start_peak bytes; after opening a full raster: $open_peak bytes"
echo "open: the peak grew by $growth bytes = $ratio x (file + picture); allowed: $allowed"
verdict=0
[ "$growth" -le "$allowed" ] || { echo "FAIL: the open takes more than allowed"; verdict=1; }

first_rss=
for cycle in $(seq "$cycles"); do
    run_command o "Open File\.\.\." "$work/full.orf"
    rm -f "$work/saved.bmp"
    run_command "Down Return" "Save As\.\.\." "$work/saved.bmp"
    [ "$(stat -c %s "$work/saved.bmp" 2>/dev/null || echo 0)" -eq "$bmp_bytes" ] ||
        fail "cycle $cycle saved no complete BMP"
    rss=$(kib_to_bytes "$(status_kib VmRSS)")
    [ -n "$first_rss" ] || first_rss=$rss
    echo "cycle $cycle: resident $rss bytes"
done
echo "open and save, $cycles cycles: resident $first_rss -> $rss bytes" \
     "($((rss - first_rss)) more; allowed: $((1 << 20)))"
[ $((rss - first_rss)) -le $((1 << 20)) ] || { echo "FAIL: the window grows"; verdict=1; }

cycles_peak=$(kib_to_bytes "$(status_kib VmHWM)")
run_command o "Open File\.\.\." "$work/long.orf"
long_peak=$(kib_to_bytes "$(status_kib VmHWM)")
echo "after opening a sparse 3 GB file: peak $long_peak bytes ($((long_peak - cycles_peak)) more)"
[ $((long_peak - cycles_peak)) -le $((1 << 20)) ] ||
    { echo "FAIL: the long file takes more memory than a full raster"; verdict=1; }
exit "$verdict"
