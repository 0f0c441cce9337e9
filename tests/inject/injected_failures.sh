#!/usr/bin/env bash
# Every system call that touches the files fails in turn. For each kind of call below and for
# each N from the first call after the files are first touched until a run no longer reaches an
# Nth call, the run is made again with its Nth call failing, and each time:
#   - the exit status is 1;
#   - there is exactly one message for the file that met the failure, naming it (and, from the
#     converter, the system's reason after the text; the window's box shows the text alone);
#     the converter's inputs end before the raster, so each other file has the line that says
#     how many rows it holds, as in the clean run, in the order of the files. Where the failed
#     call is the write of such a line, that line alone is missing;
#   - every other output is byte for byte, and mode for mode, the clean run's;
#   - the output of the failed file is its old file, unchanged, or no file where there was none;
#   - no temporary file (".raw2bmp-...") is left anywhere.
# Two runs are swept: a batch of the converter (three files, -j 1 so that the calls come in one
# order, into two existing outputs and a new one; its clean run exits with 1 and the line of each
# file, as the files are short) and the window's Save (onto an existing file, then a new one, in
# one window; its clean run says nothing), each once as it is and once on a file system without
# unnamed files, where the data go to a named temporary.
#
#   injected_failures.sh RAW2BMP_CONVERT SAVE_PICTURE REFUSE_UNNAMED_FILES
#
# The failures come from strace's fault injection (-e inject=CALL:error=E:when=N), not from a
# preloaded shim: it fails the system call itself, whoever makes it (our code, Qt, or the C
# library's internal calls, as closedir's close, that no preloaded function sees); nothing is
# preloaded, so the sanitizers' runtime stays first and needs no special options; and it counts
# per thread, which with one file at a time is the order of the files. Its count starts when the
# process does, with the dynamic loader reading the libraries and Qt starting; what fails there
# is no file of the run's, so the sweep starts after the first call that names one (the
# converter's first input; the folder or the file of Save's first target): a clean traced run
# tells how many calls of each kind come before it. Each run checks in its trace that the failed
# call came after it, so that a start-up that varied from run to run fails the test instead of
# shifting the sweep. LeakSanitizer cannot work under ptrace: it is off in the traced runs and
# on in the clean one.
#
# One call fails in each run, so a call that only a failure leads to (removing a named
# temporary) is never failed itself. All call numbers are swept, none sampled: the inputs are a
# few rows long, and the 217 runs (more under the sanitizers, whose probes of memory add calls)
# take one to two minutes in the plain build and two to three under the sanitizers, on two
# cores shared with builds.
set -uo pipefail

convert=$(realpath "$1") save_picture=$(realpath "$2") refuse_unnamed_files=$(realpath "$3")

# The calls, each with the error it fails with: a write finds the disk full, every other call a
# failing disk. The extended-attribute calls are those that read a POSIX ACL of the replaced
# file (by descriptor or by name) and set it on the new one. A call that this machine does not
# have is left out (strace's "?").
calls=(
    read:EIO write:ENOSPC openat:EIO close:EIO fsync:EIO fdatasync:EIO linkat:EIO
    renameat:EIO renameat2:EIO unlinkat:EIO fchmod:EIO fchown:EIO
    fgetxattr:EIO flistxattr:EIO getxattr:EIO lgetxattr:EIO fsetxattr:EIO
)
declare -A reason=([EIO]="Input/output error" [ENOSPC]="No space left on device")

fail() { echo "FAIL: $*" >&2; exit 1; }

command -v strace >/dev/null || fail "strace is missing (apt-get install strace)"
if ! strace -qq -e trace=none true 2>/dev/null; then
    echo "SKIP: strace cannot trace here (ptrace is not permitted)" >&2
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -m 700 home runtime
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

# Short inputs: the 16384-byte header and a few rows of 4512 bytes, each file of one byte value;
# b.orf is read in two blocks (of 32 rows) and is longer than c.orf, which comes after it. They
# are short to keep the sweep short: its length is the number of calls. The old outputs are a
# few bytes each, with modes of their own; "kept" holds them as they were.
orf() {  # orf FILE ROWS OCTAL_BYTE
    { head -c 16384 /dev/zero; head -c $(($2 * 4512)) /dev/zero | tr '\0' "\\$3"; } >"$1"
}
mkdir in kept kept/out kept/old kept/new
orf in/a.orf 3 101
orf in/b.orf 40 142
orf in/c.orf 10 143
echo "old a" >kept/out/a.bmp && chmod 640 kept/out/a.bmp
echo "old c" >kept/out/c.bmp && chmod 600 kept/out/c.bmp
echo "old picture" >kept/old/picture.bmp && chmod 600 kept/old/picture.bmp
restore_outputs() {
    rm -rf out old new && cp -a kept/. .
}

# The two runs swept. For each: its command line, the jobs in the order they run, the output of
# each, the line of each job whose file holds less than the raster (the converter's), how the
# trace shows a job start (its first call that names a file of the job: the converter's input,
# the folder or the file that Save writes; the job's name in group 1), how a message names a
# job's file, and where the messages go.
declare -A output holds
use_converter() {
    name=converter
    run=("$convert" -j 1 -d out in/a.orf in/b.orf in/c.orf)
    jobs=(a b c)
    output=([a]=out/a.bmp [b]=out/b.bmp [c]=out/c.bmp)
    holds=(
        [a]="raw2bmp-convert: in/a.orf: The file holds only 3 of the picture's 1684 rows."
        [b]="raw2bmp-convert: in/b.orf: The file holds only 40 of the picture's 1684 rows."
        [c]="raw2bmp-convert: in/c.orf: The file holds only 10 of the picture's 1684 rows."
    )
    job_start='"in/([abc])[.]orf"'
    names_job() { [[ $1 == *"in/$2.orf"* || $1 == *"out/$2.bmp"* ]]; }
    messages=stderr others=stdout shows_reason=1
}
use_save() {
    name=Save
    run=("$save_picture" in/b.orf old/picture.bmp new/picture.bmp)
    jobs=(old new)
    output=([old]=old/picture.bmp [new]=new/picture.bmp)
    holds=()
    job_start='"(old|new)[/"]'
    names_job() { [[ $1 == "${output[$2]}: "?* ]]; }
    messages=stdout others=stderr shows_reason=0
}

# traced [STRACE_OPTION]...: the run under strace, as it is or with unnamed files refused; its
# trace of every call of the table goes to "trace", with the files behind descriptors (-y).
traced() {
    local refuse=()
    [ "$unnamed" = refused ] && refuse=("$refuse_unnamed_files")
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        "${refuse[@]}" strace -f -qq -y -o trace -e trace="$(printf '?%s,' "${calls[@]%%:*}")" \
        "$@" -- "${run[@]}" >stdout 2>stderr
}

# The outputs of the clean run, with their modes, for each run swept: made as it is, with leak
# checks on; then made again with unnamed files refused, which must give the same.
clean_run() {
    local lines problems=()
    restore_outputs
    "${run[@]}" >stdout 2>stderr
    status=$?
    message_problems "" ""
    [ ! -s "$others" ] || problems+=("$others: $(head -c 300 "$others")")
    [ "${#problems[@]}" -eq 0 ] ||
        fail "$name: the clean run went wrong: ${problems[*]}: $(cat stderr stdout)"
    rm -rf "clean/$name" && mkdir -p "clean/$name"
    for job in "${jobs[@]}"; do
        cp -a "${output[$job]}" "clean/$name/$job"
    done
}

# True when the failed call is the close of a descriptor that nothing was written through: an
# input, a folder, or a pipe of the sanitizers' runtime (see sanitizer_probe). Such a close loses
# nothing, and the run must go on as the clean one did.
only_read() {  # only_read CALL TRACED_CALL
    local file pattern='^close[(][0-9]+<([^>]*)>'
    [ "$1" = close ] && [[ $2 =~ $pattern ]] || return 1
    file=${BASH_REMATCH[1]}
    [ -d "$file" ] || [[ $file == in/* || $file == pipe:* ]]
}

# True when the failed call is a write to a pipe. The runs here make none: it is the sanitizers'
# runtime that writes to a pipe of its own to learn whether memory can be read (as UBSan does
# before it looks at an object's dynamic type), and it stops the process when that write fails.
# Such a run tells nothing of the programs, and is not judged.
sanitizer_probe() {  # sanitizer_probe CALL TRACED_CALL
    [ "$1" = write ] && [[ $2 == "write("[0-9]*"<pipe:["* ]]
}

# True when the failed call is the write of the line of a job in `holds` to where the messages
# go: that line is lost, and nothing else. The job goes to `lost`.
lost_line() {  # lost_line CALL TRACED_CALL
    local job
    [ "$1" = write ] || return 1
    for job in "${!holds[@]}"; do
        # strace shows the first 32 bytes of the data.
        if [[ $2 == "write("[0-9]*"<$messages>, \"${holds[$job]:0:30}"* ]]; then
            lost=$job
            return 0
        fi
    done
    return 1
}

# Adds to `problems` what is wrong with the exit status and the messages (in `lines`) of a run
# in which job `failed` (if any) met the failure and the line of job `lost` (if any) could not
# be written: the failed job has one message, naming its file, and each other job its line of
# `holds`, if it has one, in the order of the jobs; the status is 1 when there is any to give.
message_problems() {
    local failed=$1 lost=$2 job line i=0 want_status=0
    mapfile -t lines <"$messages"
    if [ -n "$failed$lost" ] || [ "${#holds[@]}" -gt 0 ]; then
        want_status=1
    fi
    [ "$status" -eq "$want_status" ] || problems+=("exit status $status, want $want_status")
    for job in "${jobs[@]}"; do
        line=${lines[i]-}
        if [ "$job" = "$failed" ]; then
            if ! names_job "$line" "$failed"; then
                problems+=("message $((i + 1)) does not name the failed file (${output[$failed]})")
            elif [ "$shows_reason" = 1 ] && [[ $line != *"(${reason[$error]})"* ]]; then
                problems+=("the message lacks the reason (${reason[$error]})")
            fi
            i=$((i + 1))
        elif [ "$job" != "$lost" ] && [ -n "${holds[$job]-}" ]; then
            [ "$line" = "${holds[$job]}" ] ||
                problems+=("message $((i + 1)) is not the line of $job: ${holds[$job]}")
            i=$((i + 1))
        fi
    done
    [ "${#lines[@]}" -eq "$i" ] || problems+=("${#lines[@]} messages, want $i")
}

# The checks of one run in which job `failed` met the failure or the line of job `lost` was not
# written, or, with neither, of a run that must be the clean one; prints what went wrong, if
# anything, with the messages.
problems_of_run() {
    local failed=$1 lost=$2 lines job out temporaries problems=()
    message_problems "$failed" "$lost"
    [ ! -s "$others" ] || problems+=("$others: $(head -c 300 "$others")")
    for job in "${jobs[@]}"; do
        out=${output[$job]}
        if [ "$job" != "$failed" ]; then
            same_file "clean/$name/$job" "$out" || problems+=("$out is not the clean run's")
        elif [ -e "kept/$out" ]; then
            same_file "kept/$out" "$out" || problems+=("$out is not its old file")
        elif [ -e "$out" ] || [ -L "$out" ]; then
            problems+=("$out exists, where there was no file")
        fi
    done
    temporaries=$(find . -name '.raw2bmp-*' | sed 's|^\./||' | tr '\n' ' ')
    [ -z "$temporaries" ] || problems+=("temporaries left: $temporaries")
    if [ "${#problems[@]}" -gt 0 ]; then
        printf '  %s\n' "${problems[@]}"
        for line in "${lines[@]}"; do echo "  $messages: $line"; done
    fi
}

same_file() {  # same_file WANTED GOT: same bytes and mode
    [ -f "$2" ] && cmp -s "$1" "$2" && [ "$(stat -c %a "$1")" = "$(stat -c %a "$2")" ]
}

# A clean traced run: how many calls of each kind its thread makes before the first job starts
# (in "before"), and, with unnamed files refused, the proof that the data went through named
# temporaries and came out the same.
declare -A before
calibrate() {
    local start thread entry call job lines problems=()
    restore_outputs
    traced
    status=$?
    message_problems "" ""
    [ "${#problems[@]}" -eq 0 ] ||
        fail "$name, unnamed files $unnamed: the traced clean run went wrong: ${problems[*]}:" \
             "$(cat stderr stdout)"
    traced_runs=$((traced_runs + 1))
    start=$(grep -n -m 1 -E "$job_start" trace) || fail "$name: no job starts in the trace"
    thread=${start#*:} thread=${thread%% *}
    for entry in "${calls[@]}"; do
        call=${entry%%:*}
        before[$call]=$(head -n $((${start%%:*} - 1)) trace | grep -c -E "^($thread +)?$call[(]")
    done
    for job in "${jobs[@]}"; do
        same_file "clean/$name/$job" "${output[$job]}" ||
            fail "$name, unnamed files $unnamed: ${output[$job]} is not the clean run's"
    done
    [ -z "$(find . -name '.raw2bmp-*')" ] || fail "$name: the clean run left a temporary"
    if [ "$unnamed" = refused ]; then
        grep '"\.raw2bmp-' trace | grep -q 'O_CREAT.*= [0-9]' ||
            fail "$name: with unnamed files refused, no named temporary was made"
    fi
}

# sweep CALL ERROR: fails the first CALL after the files are first touched, then the second,
# and so on until a run no longer reaches one; reports each run that went wrong.
sweep() {
    local call=$1 error=$2 n injected at failed lost problems
    for ((n = 1; ; n++)); do
        restore_outputs
        traced -e inject="?$call:error=$error:when=$((before[$call] + n))"
        status=$?
        traced_runs=$((traced_runs + 1))
        injected=$(grep -n -m 1 '(INJECTED)' trace) || break  # no Nth call any more
        failed_runs=$((failed_runs + 1))
        at=${injected%%:*} injected=${injected#*:}
        [[ $injected =~ ^[0-9]+\ +(.*) ]] && injected=${BASH_REMATCH[1]//"$work/"/}
        # The job that met the failure: the last to start before it.
        failed=
        if [[ $(head -n "$at" trace | grep -E "$job_start" | tail -n 1) =~ $job_start ]]; then
            failed=${BASH_REMATCH[1]}
        fi
        lost=
        if sanitizer_probe "$call" "$injected"; then
            probe_runs=$((probe_runs + 1))
            continue
        fi
        if [ -z "$failed" ]; then
            problems="  the failed call came before the first job started"
        elif only_read "$call" "$injected"; then
            problems=$(problems_of_run "" "")
        elif lost_line "$call" "$injected"; then
            problems=$(problems_of_run "" "$lost")
        else
            problems=$(problems_of_run "$failed" "")
        fi
        if [ -n "$problems" ]; then
            wrong_runs=$((wrong_runs + 1))
            echo "FAIL: $name, unnamed files $unnamed: $call #$n ($error), in job $failed:" \
                 "${injected:0:160}"
            echo "$problems"
        fi
        [ "$n" -lt 1000 ] || fail "$name: $call is still reached after 1000 calls"
    done
}

traced_runs=0 failed_runs=0 probe_runs=0 wrong_runs=0
for use in use_converter use_save; do
    "$use"
    clean_run
    for unnamed in allowed refused; do
        calibrate
        for entry in "${calls[@]}"; do
            sweep "${entry%%:*}" "${entry#*:}"
        done
    done
done
echo "$traced_runs runs under strace, $failed_runs of them with a failure injected ($probe_runs" \
     "in the sanitizers' probes of memory, not judged), in ${SECONDS}s; $wrong_runs went wrong"
[ "$wrong_runs" -eq 0 ]
