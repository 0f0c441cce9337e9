#!/usr/bin/env bash
# Debian's own checker passes every package in DEB_DIR: no error and no warning. Its
# informational tags are printed too, so that the log shows what is left.
#
#   check_lintian.sh DEB_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
found=$(debs "$1")
mapfile -t packages <<< "$found"

command -v lintian > /dev/null || fail "lintian not found (Debian package lintian)"
# No configuration of the machine or the user, so that every machine judges alike. Tags are
# lines "E: ...", "W: ...", "I: ..."; anything else lintian prints (such as its advice not to
# run it as root, which CI does) is not a finding about the package.
# lintian leaves a file of its own (mldbm-elf-*) in the temporary folder: it gets one of its own.
lintian_tmp=$(mktemp -d)
trap 'rm -rf "$lintian_tmp"' EXIT
code=0
report=$(TMPDIR=$lintian_tmp lintian --no-cfg --no-user-dirs --display-info --tag-display-limit 0 \
                 --fail-on error,warning "${packages[@]}" 2>&1) || code=$?
[ -z "$report" ] || echo "$report"
if [ "$code" -ne 0 ] || grep -q '^[EW]: ' <<< "$report"; then
    fail "lintian reports errors or warnings (exit code $code)"
fi
echo "ok: lintian passes ${#packages[@]} packages, $(grep -c '^I: ' <<< "$report" || true) informational tags"
