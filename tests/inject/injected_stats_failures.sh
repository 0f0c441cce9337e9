#!/usr/bin/env bash
# Every system call of raw2bmp-convert --stats that touches its files fails in turn: the reads,
# opens and closes of its three inputs, and the writes of its report. For each kind of call and
# each N until a run no longer reaches an Nth call on those files, the run is made again with its
# Nth such call failing, and each time:
#   - a failed read or open of an input: exit status 1, exactly one message, the input's, with
#     the system's reason; the report is the clean run's with that input's record replaced by
#     {"file": NAME, "error": MESSAGE};
#   - a failed write of the report: exit status 1, exactly one message, "Cannot write to
#     standard output. (No space left on device)", and what was written is a start of the clean
#     report;
#   - a failed close of an input, which loses nothing: the clean run's report and status.
# Then the same once for each other way of counting (--sensor, --region), whose reports are
# made apart: a run with one read failing, against its own clean run.
#
#   injected_stats_failures.sh RAW2BMP_CONVERT
#
# The failures come from strace's fault injection, counted only over the calls on the files
# named with -P (the inputs and the report), so that what the dynamic loader reads is never
# failed. LeakSanitizer cannot work under ptrace: it is off in the traced runs.
set -uo pipefail

convert=$(realpath "$1")

fail() { echo "FAIL: $*" >&2; exit 1; }

command -v strace >/dev/null || fail "strace is missing (apt-get install strace)"
if ! strace -qq -e trace=none true 2>/dev/null; then
    echo "SKIP: strace cannot trace here (ptrace is not permitted)" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# Short inputs of a few rows, each of varied bytes; b.orf is read in two blocks (of 32 rows).
orf() {  # orf FILE ROWS
    { head -c 16384 /dev/zero; head -c $(($2 * 4512)) /dev/urandom; } >"$1"
}
orf a.orf 3
orf b.orf 40
orf c.orf 10
run=("$convert" --stats --histogram --format=jsonl -j 1 "$work/a.orf" "$work/b.orf" "$work/c.orf")

clean_run() {
    "${run[@]}" >clean.jsonl 2>clean.err || fail "the clean run failed: $(cat clean.err)"
    [ ! -s clean.err ] || fail "the clean run said: $(cat clean.err)"
}
clean_run

# check CALL: the run's exit status, messages and report against the clean run's.
check() {
    python3 - "$1" "$status" <<'EOF'
import json, sys
call, status = sys.argv[1], int(sys.argv[2])
clean = open("clean.jsonl", "rb").read()
got = open("report.jsonl", "rb").read()
messages = open("stderr", "rb").read().decode().splitlines()
def problem(text):
    print(f"{text}; status {status}; messages {messages}")
    sys.exit(1)
if call == "write":
    if status != 1 or messages != [
            "raw2bmp-convert: Cannot write to standard output. (No space left on device)"]:
        problem("a failed write of the report")
    if not clean.startswith(got):
        problem("the report written is no start of the clean one")
    sys.exit(0)
if call == "close" and status == 0 and not messages:
    if got != clean:
        problem("a failed close changed the report")
    sys.exit(0)
if status != 1 or len(messages) != 1:
    problem("want exit status 1 and one message")
prefix = "raw2bmp-convert: "
line = messages[0]
if not line.startswith(prefix) or "(Input/output error)" not in line:
    problem("the message has no reason")
records = [json.loads(record) for record in got.splitlines()]
expected = [json.loads(record) for record in clean.splitlines()]
failed = [i for i, record in enumerate(records) if "error" in record]
if len(records) != 3 or len(failed) != 1:
    problem("want three records, one of them an error")
i = failed[0]
if records[i] != {"file": expected[i]["file"], "error": line[len(prefix):]}:
    problem(f"the error record {records[i]}")
if expected[i]["file"] not in line:
    problem("the message does not name the failed input")
if records[:i] + records[i + 1:] != expected[:i] + expected[i + 1:]:
    problem("the other records differ from the clean run's")
EOF
}

# injected CALL ERROR N: the run with the Nth CALL on the files failing; false when it makes
# fewer such calls.
injected() {
    : >report.jsonl
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -o trace -P "$work/a.orf" -P "$work/b.orf" -P "$work/c.orf" -P "$work/report.jsonl" \
        -e trace="$1" -e inject="$1:error=$2:when=$3" \
        "${run[@]}" >>report.jsonl 2>stderr
    status=$?
    grep -q "(INJECTED)" trace
}

runs=0
for injection in read:EIO openat:EIO close:EIO write:ENOSPC; do
    call=${injection%%:*} error=${injection#*:}
    for ((n = 1; ; n++)); do
        # A run with fewer such calls than n had no failure: the sweep of this call is done.
        injected "$call" "$error" "$n" || break
        runs=$((runs + 1))
        check "$call" || fail "$call number $n failing"
    done
    [ "$n" -gt 1 ] || fail "no $call on the files was ever made"
done
# The third read on the files is one of b.orf, in the middle of the run.
for variant in --sensor --region=64x3+7+1; do
    run=("$convert" --stats --histogram "$variant" --format=jsonl -j 1 "$work/a.orf" "$work/b.orf"
         "$work/c.orf")
    clean_run
    injected read EIO 3 || fail "$variant: no third read"
    runs=$((runs + 1))
    check read || fail "$variant: the third read failing"
done
echo "$runs runs, each with one call failing, all as they should be"
