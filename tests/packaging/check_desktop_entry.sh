#!/usr/bin/env bash
# The desktop entry is valid, starts the program with nothing on its command line and claims
# no file types: raw2bmp opens files only through its own dialog.
#
#   check_desktop_entry.sh ENTRY
set -euo pipefail

entry=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v desktop-file-validate > /dev/null || fail "desktop-file-validate not found (desktop-file-utils)"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"

key() { sed -n "s/^$1=//p" "$entry"; }

[ "$(key Type)" = Application ] || fail "Type is '$(key Type)', want Application"
[ "$(key Exec)" = raw2bmp ] || fail "Exec is '$(key Exec)', want raw2bmp with no arguments or field codes"
[ "$(key Icon)" = raw2bmp ] || fail "Icon is '$(key Icon)', want the theme name raw2bmp"
[ "$(key Terminal)" = false ] || fail "Terminal is '$(key Terminal)', want false"
[[ ";$(key Categories)" == *";Graphics;"* ]] || fail "Categories '$(key Categories)' lack Graphics"
if grep -q '^MimeType=' "$entry"; then
    fail "the entry claims MIME types, but the program takes no file on its command line"
fi
echo "ok: $entry"
