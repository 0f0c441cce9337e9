#!/usr/bin/env bash
# A run that has failed ends at once: raw2bmp-convert --stats -j 2 whose standard output fails
# (a full disk) on its first record, while its other worker waits for standard input, a pipe
# whose writer stays open and never writes, gets its line and exit status 1 in well under the
# 20 s that timeout allows, rather than waiting for the writer.
#
#   run_that_failed_ends_at_once.sh RAW2BMP_CONVERT ORF_SAMPLE
set -uo pipefail
convert=$1 sample=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -w /dev/full ] || { echo "SKIP: no /dev/full to fill" >&2; exit 77; }

work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
"$sample" "$work/a.orf" > /dev/null || fail "cannot write the sample"
mkfifo "$work/pipe"
# Held open for reading and writing, so that opening it for the converter does not wait and its
# end never comes.
exec 3<> "$work/pipe"
for jobs in 1 2; do
    started=$SECONDS
    timeout 20 "$convert" --stats -j "$jobs" "$work/a.orf" - < "$work/pipe" > /dev/full \
        2> "$work/err"
    code=$?
    [ "$code" -eq 1 ] || fail "-j $jobs: exit status $code after $((SECONDS - started)) s"
    [ "$(cat "$work/err")" = \
        "raw2bmp-convert: Cannot write to standard output. (No space left on device)" ] ||
        fail "-j $jobs: $(cat "$work/err")"
done
echo "each run ended with its line and status 1"
