#!/usr/bin/env bash
# `scripts/dev run` without a display that it can reach says so at once, in one line of its own
# on standard error, and ends with exit code 1, before it installs or builds anything: with no
# DISPLAY and no WAYLAND_DISPLAY, and with them naming displays where nothing answers (an X
# display without a server, local or over TCP, and a Wayland socket that its compositor left
# behind). Where something answers, it goes on to install. Stand-ins for apt-get, sudo,
# dpkg-query and cmake note every call, and fail.
#
# usage: dev_run_without_display.sh SOURCE_DIR
set -euo pipefail

source=$1
no_session="raw2bmp is a desktop program and needs a graphical session; raw2bmp-convert converts ORF files without one"
unreachable() {  # unreachable NAMES: the line for displays NAMES where nothing answers
    echo "raw2bmp cannot reach the display of its graphical session ($1): nothing answers there; raw2bmp-convert converts ORF files without one"
}

work=$(mktemp -d)
listener=
stop_listener() {
    if [ -n "$listener" ]; then
        kill "$listener" 2>/dev/null || true
        wait "$listener" 2>/dev/null || true
        listener=
    fi
    rm -f "$work/ready" "$work/wayland-0"
}
trap 'stop_listener; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

mkdir "$work/bin"
for tool in apt-get sudo dpkg-query cmake; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$work" > "$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

# A socket at ADDRESS: a unix socket's path, @NAME in the abstract name space, or tcp:PORT on
# 127.0.0.1. Perl's Socket alone, which starts faster than its IO::Socket.
# shellcheck disable=SC2016  # perl's variables
sockets='
    use Socket;
    sub open_at {
        my ($address) = @_;
        if (my ($port) = $address =~ /^tcp:(\d+)$/) {
            socket(my $socket, PF_INET, SOCK_STREAM, 0) or die "socket: $!\n";
            return ($socket, pack_sockaddr_in($port, inet_aton("127.0.0.1")));
        }
        socket(my $socket, AF_UNIX, SOCK_STREAM, 0) or die "socket: $!\n";
        return ($socket, pack_sockaddr_un($address =~ s/^@/\0/r));
    }'

# listen_at ADDRESS: starts a process that accepts connections at ADDRESS until stop_listener.
listen_at() {
    perl -e "$sockets"'
        my ($socket, $address) = open_at($ARGV[0]);
        bind($socket, $address) && listen($socket, 5) or die "cannot listen at $ARGV[0]: $!\n";
        open(my $note, ">", $ARGV[1]) or die;
        close($note);
        sleep 60;' "$1" "$work/ready" &
    listener=$!
    for _ in $(seq 100); do
        [ -e "$work/ready" ] && return 0
        kill -0 "$listener" 2>/dev/null || break
        sleep 0.1
    done
    fail "nothing listens at $1"
}

# answers ADDRESS...: whether something accepts a connection at one of the ADDRESSes.
answers() {
    perl -e "$sockets"'
        for (@ARGV) { my ($socket, $address) = open_at($_); exit 0 if connect($socket, $address) }
        exit 1' "$@"
}

# An X display where no server answers, locally or over TCP: one far above those that servers
# pick for themselves (Xvfb -displayfd takes the first free one).
number=
for candidate in $(seq 7700 7799); do
    if [ ! -e "/tmp/.X11-unix/X$candidate" ] && ! answers "@/tmp/.X11-unix/X$candidate" \
        "/tmp/.X11-unix/X$candidate" "tcp:$((6000 + candidate))"; then
        number=$candidate
        break
    fi
done
[ -n "$number" ] || fail "no free X display among :7700 to :7799"

# Makes the socket of a compositor that has gone: bound, and nobody listening.
perl -e "$sockets"'my ($socket, $address) = open_at($ARGV[0]); bind($socket, $address) or die' \
    "$work/gone"

# Each case: the environment's DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR ("-" for none),
# what listens meanwhile ("-" for nothing), and the one line on standard error that is wanted,
# or "goes on" for a run that goes on to install.
cases=(
    "-                 | -             | -       | -                   | $no_session"
    ":$number          | -             | -       | -                   | $(unreachable "DISPLAY=:$number")"
    "unix:$number.0    | -             | -       | -                   | $(unreachable "DISPLAY=unix:$number.0")"
    "127.0.0.1:$number | -             | -       | -                   | $(unreachable "DISPLAY=127.0.0.1:$number")"
    "-                 | $work/gone    | -       | -                   | $(unreachable "WAYLAND_DISPLAY=$work/gone")"
    "-                 | wayland-0     | -       | -                   | $(unreachable "WAYLAND_DISPLAY=wayland-0")"
    ":$number          | wayland-0     | $work   | -                   | $(unreachable "DISPLAY=:$number WAYLAND_DISPLAY=wayland-0")"
    ":$number          | -             | -       | @/tmp/.X11-unix/X$number | goes on"
    "127.0.0.1:$number | -             | -       | tcp:$((6000 + number)) | goes on"
    ":$number          | wayland-0     | $work   | $work/wayland-0     | goes on"
    "-                 | $work/wayland-0 | -     | $work/wayland-0     | goes on"
)
for case in "${cases[@]}"; do
    # The fields, without the spaces around them.
    fields=()
    IFS='|' read -r -a columns <<< "$case"
    for column in "${columns[@]}"; do
        [[ "$column" =~ ^\ *(.*[^ ])\ *$ ]]
        fields+=("${BASH_REMATCH[1]}")
    done
    display=${fields[0]} wayland=${fields[1]} runtime=${fields[2]} listening=${fields[3]}
    want=${fields[4]}
    what="DISPLAY=$display WAYLAND_DISPLAY=$wayland XDG_RUNTIME_DIR=$runtime, $listening listening"
    environment=(-u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR)
    [ "$display" = - ] || environment+=("DISPLAY=$display")
    [ "$wayland" = - ] || environment+=("WAYLAND_DISPLAY=$wayland")
    [ "$runtime" = - ] || environment+=("XDG_RUNTIME_DIR=$runtime")
    [ "$listening" = - ] || listen_at "$listening"
    rm -f "$work/calls"
    code=0
    env "${environment[@]}" PATH="$work/bin:$PATH" \
        timeout 20 "$source/scripts/dev" run >"$work/stdout" 2>"$work/stderr" || code=$?
    stop_listener
    if [ "$want" = "goes on" ]; then
        grep -q '^dpkg-query ' "$work/calls" 2>/dev/null \
            || fail "$what: it did not go on to install; standard error: $(cat "$work/stderr")"
        continue
    fi
    [ "$code" -eq 1 ] || { cat "$work/stderr"; fail "$what: exit code $code, want 1"; }
    [ "$(cat "$work/stderr")" = "$want" ] \
        || fail "$what: standard error reads '$(cat "$work/stderr")', want the one line '$want'"
    [ ! -s "$work/stdout" ] || fail "$what: standard output is not empty: $(cat "$work/stdout")"
    [ ! -e "$work/calls" ] || fail "$what: it went on to install or build: $(cat "$work/calls")"
done
echo "ok: scripts/dev run says at once, with exit code 1, that it has no display or cannot reach" \
     "it, and installs or builds nothing; it goes on where a display answers (${#cases[@]} cases)"
