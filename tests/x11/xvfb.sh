# Sourced by the scripts that start the real window in a virtual X server, under a window
# manager.

# The processes a script starts: `pids`, the helpers (the server, the window manager and what the
# caller adds), and `app_pid`, the program under test while it runs. stop_started ends them all
# and waits for the helpers, for the caller's trap on EXIT.
pids=()
app_pid=
stop_started() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# start_xvfb FOLDER starts Xvfb on a free display, adds its process to the array `pids` for the
# caller's clean-up, keeps its log in FOLDER/xvfb.log and exports DISPLAY for it. Returns 1, with
# the log on standard error, when the server did not start within 10 s.
start_xvfb() {
    local folder=$1
    # Xvfb picks a free display and writes its number to the pipe.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$folder/display" \
        2>"$folder/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$folder/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$folder/display" ]; then
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$folder/display")"
}

# start_openbox FOLDER: starts the window manager on $DISPLAY with a home of its own in
# FOLDER/wm, adds its process to `pids` and keeps its log in FOLDER/openbox.log. Returns once it
# names itself on the root window (a window mapped before that would not be framed and placed),
# or 1, with the log on standard error, when it has not within 10 s.
start_openbox() {
    local folder=$1
    HOME="$folder/wm" openbox --sm-disable >"$folder/openbox.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    cat "$folder/openbox.log" >&2
    return 1
}
