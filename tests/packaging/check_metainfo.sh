#!/usr/bin/env bash
# The AppStream metainfo that software centres read: valid by appstreamcli's strictest rules
# (without the network), named after its component id, tied to the desktop entry, and telling
# the project's homepage and this version as its newest release.
#
#   check_metainfo.sh METAINFO DESKTOP_ENTRY VERSION HOMEPAGE
set -euo pipefail

metainfo=$1 entry=$2 version=$3 homepage=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v appstreamcli > /dev/null || fail "appstreamcli not found (Debian package appstream)"
appstreamcli validate --no-net --strict --pedantic "$metainfo" \
    || fail "appstreamcli rejects $metainfo"

element() {  # the text of the first <NAME ...>text</NAME> on one line
    sed -n "s|^ *<$1[^>]*>\\([^<]*\\)</$1>\$|\\1|p" "$metainfo" | head -n1
}
[ "$(basename "$metainfo")" = "$(element id).metainfo.xml" ] \
    || fail "$(basename "$metainfo") is not named after its id '$(element id)'"
[ "$(element launchable)" = "$(basename "$entry")" ] \
    || fail "launchable is '$(element launchable)', want the desktop entry $(basename "$entry")"
[ "$(element url)" = "$homepage" ] || fail "homepage is '$(element url)', want $homepage"
newest=$(sed -n 's|^ *<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -n1)
[ "$newest" = "$version" ] || fail "the newest release is '$newest', want $version"
echo "ok: $metainfo"
