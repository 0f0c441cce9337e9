# Sourced by the scripts that start the real window in a virtual X server: start_xvfb FOLDER
# starts Xvfb on a free display, adds its process to the array `pids` for the caller's clean-up,
# keeps its log in FOLDER/xvfb.log and exports DISPLAY for it. Returns 1, with the log on
# standard error, when the server did not start within 10 s.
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
