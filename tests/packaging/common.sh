# shellcheck shell=bash
# What the package checks share; each sources it (it is not run on its own).
#
#   source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

# logged LOG WHAT COMMAND...: runs COMMAND with its output and errors in LOG; when it fails,
# shows the end of LOG and fails with "WHAT failed".
logged() {
    local log=$1 what=$2
    shift 2
    "$@" > "$log" 2>&1 || { tail -n 50 "$log" >&2; fail "$what failed (log: $log)"; }
}

# left_out_line LOG: prints the one "-- Left out: ..." line of a configure's output LOG, and
# fails unless there is exactly one.
left_out_line() {
    local line
    line=$(grep '^-- Left out: ' "$1" || true)
    [ "$(grep -c . <<< "$line")" -eq 1 ] \
        || fail "want one 'Left out:' line from the configure, got: '$line'"
    echo "$line"
}

# package_files DEB: the regular files of the package (its folders come with them), one a line
# without the leading "./", sorted.
package_files() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | LC_ALL=C sort
}

# debs FOLDER: the packages in FOLDER, one a line; fails when there is none.
debs() {
    local found
    found=$(find "$1" -maxdepth 1 -name '*.deb' | LC_ALL=C sort)
    [ -n "$found" ] || fail "no .deb in $1"
    echo "$found"
}

# joined TEXT: the lines of TEXT on one line, between spaces.
joined() { paste -sd ' ' <<< "$1"; }
