#!/usr/bin/env bash
# Every program in a package's usr/bin has its manual page in section 1 of the same package,
# whichever programs the packages of DEB_DIR hold: the page is there, compressed, names the
# program in its NAME line (what whatis and apropos show), and renders without a warning from
# groff.
#
#   check_man_pages.sh DEB_DIR SCRATCH_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
found=$(debs "$1")
scratch=$2

rm -rf "$scratch"
mkdir -p "$scratch"

count=0
while read -r deb; do
    package=$(basename "$deb" .deb)
    root=$scratch/$package
    dpkg-deb -x "$deb" "$root"
    for program_path in "$root"/usr/bin/*; do
        [ -e "$program_path" ] || continue
        program=$(basename "$program_path")
        page=$root/usr/share/man/man1/$program.1.gz
        [ -f "$page" ] || fail "$package: usr/bin/$program has no manual page usr/share/man/man1/$program.1.gz"
        source=$scratch/$program.1
        gzip -dc "$page" > "$source" || fail "usr/share/man/man1/$program.1.gz is not gzip data"
        # The line after .SH NAME reads "program \- what it does".
        name_line=$(sed -n '/^\.SH NAME/{n;p;q}' "$source")
        [[ "$name_line" == "$program \\- "* ]] \
            || fail "the NAME line of $program(1) is '$name_line', want '$program \\- ...'"
        warnings=$(groff -man -Tutf8 -ww -z "$source" 2>&1)
        [ -z "$warnings" ] || fail "groff warns about $program(1): $warnings"
        count=$((count + 1))
    done
done <<< "$found"
[ "$count" -gt 0 ] || fail "the packages have no program in usr/bin"
echo "ok: $count programs, each with its manual page in its package"
