#!/usr/bin/env bash
# The bash completion of raw2bmp-convert, loaded into a plain bash (no bash-completion package)
# and asked as bash asks it, for words split as readline splits them ("--directory=s" is
# "--directory", "=", "s"): options complete by name; FILE words complete ORF files in any case
# of the extension, and folders, but no other file; -d completes folders only, -o any file,
# -t/--to the five output formats, --format the four formats of --stats; the values of --white,
# --black and --region complete nothing, neither files nor folders.
#
#   check_completion.sh SCRIPT
set -euo pipefail

script=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/photos/sub" "$work/photos/bmp"
touch "$work/photos/"{a.ORF,b.orf,c.Orf,d.txt,"e f.ORF",notes.orf.txt} "$work/photos/sub/g.orf"

# Each case: the words of the command line up to the one being completed (| between words),
# then the replies that must come, sorted, one per | .
cases=(
    "--dir                      => --directory"
    "--no                       => --no-clobber"
    "--v                        => --verbose|--version"
    "--h                        => --help|--histogram"
    "--t                        => --to"
    "--p                        => --planes|--plot"
    "--s                        => --sensor|--stats"
    "--r                        => --recursive|--region"
    "--w                        => --white"
    "--b                        => --black"
    "--c                        => --clip-map"
    "-                          => --black|--clip-map|--directory|--format|--help|--histogram|--jobs|--no-clobber|--output|--planes|--plot|--recursive|--region|--sensor|--stats|--to|--verbose|--version|--white|-d|-h|-j|-n|-o|-r|-t|-v"
    "                           => a.ORF|b.orf|bmp|c.Orf|e f.ORF|sub"
    "-v|a                       => a.ORF"
    "sub/                       => sub/g.orf"
    "-d|                        => bmp|sub"
    "--directory|=|s            => sub"
    "-o|d                       => d.txt"
    "--stats|--format|          => csv|json|jsonl|text"
    "--format|=|js              => json|jsonl"
    "--format=c                 => --format=csv"
    "-t|                        => bmp|fits|pgm|png|tiff"
    "--to|p                     => pgm|png"
    "--to|=|t                   => tiff"
    "--to=f                     => --to=fits"
    "-t|png|                    => a.ORF|b.orf|bmp|c.Orf|e f.ORF|sub"
    "--planes|                  => a.ORF|b.orf|bmp|c.Orf|e f.ORF|sub"
    "--stats|--white|           => "
    "--stats|--black|           => "
    "--stats|--region|          => "
    "--stats|--white|=|         => "
    "--region|=|2               => "
    "--black=                   => "
    "--stats|--sensor|          => a.ORF|b.orf|bmp|c.Orf|e f.ORF|sub"
    "--stats|--white|9|         => a.ORF|b.orf|bmp|c.Orf|e f.ORF|sub"
    "--stats|--plot|-d|         => bmp|sub"
    "--clip-map|-t|p            => pgm|png"
    "--|-                       => "
)

checked=0
for case in "${cases[@]}"; do
    words=${case%%=>*}
    words=${words%"${words##*[! ]}"}
    want=${case#*=> }
    got=$(cd "$work/photos" && bash --norc --noprofile -c '
        source "$1" || exit 3
        function=$(complete -p raw2bmp-convert | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        [ -n "$function" ] || exit 4
        IFS="|" read -r -a words <<< "$2"
        [[ "$2" == *"|" || -z "$2" ]] && words+=("")
        COMP_WORDS=(raw2bmp-convert "${words[@]}")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        "$function" raw2bmp-convert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd "|"
    ' bash "$script" "$words") || fail "the completion script failed to load or has no function (exit $?)"
    [ "$got" = "$want" ] || fail "raw2bmp-convert ${words//|/ }<TAB> gives '$got', want '$want'"
    checked=$((checked + 1))
done
echo "ok: $checked command lines complete as they should"
