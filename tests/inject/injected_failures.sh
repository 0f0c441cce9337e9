#!/usr/bin/env bash
# Every system call that touches the files fails in turn. For each kind of call below and for
# each N from the first call after the files are first touched until a run no longer reaches an
# Nth call, the run is made again with its Nth call failing, and each time:
#   - the exit status is 1 (of --stats --plot, whose files are whole, 1 for the failure alone);
#   - there is exactly one message for the file that met the failure, naming it (and, from the
#     converter, the system's reason after the text; the window's box shows the text alone);
#     the converter's inputs end before the raster, so each other file has the line that says
#     how many rows it holds, as in the clean run, in the order of the files. Where the failed
#     call is the write of such a line, that line alone is missing;
#   - every other output is byte for byte, and mode for mode, the clean run's;
#   - the output of the failed file is its old file, unchanged, or no file where there was none;
#     of a file with several outputs (the four planes), each one that the trace shows put in
#     place before the failed call (renamed over its old file, or linked to its new name and
#     closed) is the clean run's, every other one its old file or none: a failure before the
#     first is in place leaves all four as they were;
#   - with --stats --plot, the report is the clean run's, but for the record of a file whose
#     input failed, which is an error; a failed write of the report ends the run with the one
#     message that says so, a start of the clean report, and each picture the clean run's, its
#     old file or none;
#   - no temporary file (".raw2bmp-...") is left anywhere.
# The runs swept: a batch of the converter (three files, -j 1 so that the calls come in one
# order, into two existing outputs and a new one; its clean run exits with 1 and the line of each
# file, as the files are short); the same as --planes -t tiff (one file, three old planes and a
# new one); as -t png (one file, onto its old PNG); --stats --plot (two files, one old picture);
# a card walked with -r into mirrored folders (use_tree); and the window's Save (onto an existing
# file, then a new one, in one window; its clean run says nothing). The converter's batch, the planes and Save are swept once as they
# are and once on a file system without unnamed files, where the data go to named temporaries.
#
#   injected_failures.sh RAW2BMP_CONVERT SAVE_PICTURE REFUSE_UNNAMED_FILES [RUN]...
#
# RUN names the runs swept (converter, planes, png, plot, tree, save, and interrupted-converter or
# interrupted-tree for one of them with each call interrupted in turn), all but the interrupted
# ones when none is named: the tests run each apart, as each takes a minute or more.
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
# few rows long. poll is among the calls for the reads of pipes, which wait with it; these runs
# read none, so it is swept only in that none of their calls is one.
set -uo pipefail

convert=$(realpath "$1") save_picture=$(realpath "$2") refuse_unnamed_files=$(realpath "$3")
shift 3
runs_swept=("${@:-converter planes png plot tree save}")

# The calls, each with the error it fails with: a write (the BMP's, at offsets, with pwrite64)
# finds the disk full, every other call a failing disk. The extended-attribute calls are those that read a POSIX ACL of the replaced
# file (by descriptor or by name) and set it on the new one. A call that this machine does not
# have is left out (strace's "?").
calls=(
    read:EIO write:ENOSPC pwrite64:ENOSPC poll:EIO openat:EIO close:EIO fsync:EIO fdatasync:EIO
    lseek:EIO newfstatat:EIO getdents64:EIO mkdirat:EIO linkat:EIO
    renameat:EIO renameat2:EIO unlinkat:EIO fchmod:EIO fchown:EIO
    fgetxattr:EIO flistxattr:EIO getxattr:EIO lgetxattr:EIO fsetxattr:EIO
)
declare -A reason=([EIO]="Input/output error" [ENOSPC]="No space left on device"
                  [EINTR]="Interrupted system call")
# A run named "interrupted-RUN" sweeps RUN with every call interrupted by a signal (EINTR) in
# turn, instead of failing: each such run must be the clean one, as an interruption is no error
# of the file.
interrupted=0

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
mkdir -p card/sub
orf card/e.orf 2 144
orf card/sub/d.orf 3 145
echo "old a" >kept/out/a.bmp && chmod 640 kept/out/a.bmp
echo "old c" >kept/out/c.bmp && chmod 600 kept/out/c.bmp
# Old planes: three of a.orf's four, G2 new between them; an old PNG and an old picture of
# b.orf's.
for plane in R G1 B; do
    echo "old a $plane" >"kept/out/a.$plane.tiff" && chmod 640 "kept/out/a.$plane.tiff"
done
chmod 600 kept/out/a.B.tiff
echo "old b" >kept/out/b.png && chmod 640 kept/out/b.png
echo "old b" >kept/out/b.histogram.svg && chmod 600 kept/out/b.histogram.svg
echo "old picture" >kept/old/picture.bmp && chmod 600 kept/old/picture.bmp
restore_outputs() {
    rm -rf out old new && cp -a kept/. .
}

# The runs swept. For each: its command line, the jobs in the order they run, the outputs of
# each (in the order they are put in place), the line of each job whose file holds less than
# the raster (the converter's), how the trace shows a job start (its first call that names a
# file of the job: the converter's input, the folder or the file that Save writes; the job's
# name in group 1), how a message names a job's file, where the messages go, whether standard
# output holds a report, and whether the run is swept also with unnamed files refused.
declare -A output holds
use_converter() {
    name=converter
    run=("$convert" -j 1 -d out in/a.orf in/b.orf in/c.orf)
    jobs=(a b c)
    output=([a]=out/a.bmp [b]=out/b.bmp [c]=out/c.bmp)
    converter_jobs
}
converter_jobs() {
    holds=(
        [a]="raw2bmp-convert: in/a.orf: The file holds only 3 of the picture's 1684 rows."
        [b]="raw2bmp-convert: in/b.orf: The file holds only 40 of the picture's 1684 rows."
        [c]="raw2bmp-convert: in/c.orf: The file holds only 10 of the picture's 1684 rows."
    )
    job_start='"in/([abc])[.]orf"'
    names_job() { [[ $1 == *"in/$2.orf"* || $1 == *"out/$2."* ]]; }
    messages=stderr others=stdout shows_reason=1 report=0 unnamed_modes=(allowed refused)
}
# Four planes of one file, put in place one after the other once all four are written, three
# over old ones and one new; with unnamed files refused too, where each goes through a named
# temporary of its own. One file, as its planes make four times the calls of a BMP.
use_planes() {
    name=planes
    run=("$convert" -j 1 --planes -t tiff -d out in/a.orf)
    jobs=(a)
    output=([a]="out/a.R.tiff out/a.G1.tiff out/a.G2.tiff out/a.B.tiff")
    converter_jobs
}
# The PNG writer's calls are those of one file, read in two blocks, onto its old PNG.
use_png() {
    name=png
    run=("$convert" -j 1 -t png -d out in/b.orf)
    jobs=(b)
    output=([b]=out/b.png)
    converter_jobs
    unnamed_modes=(allowed)
}
# The histogram pictures, each made by the one writer of outputs, beside a report that stands
# for every file whose picture failed: its record is the clean one, or an error where its input
# failed. Whole files have no line.
use_plot() {
    name=plot
    run=("$convert" -j 1 --stats --plot --format=jsonl -d out in/a.orf in/b.orf)
    jobs=(a b)
    output=([a]=out/a.histogram.svg [b]=out/b.histogram.svg)
    converter_jobs
    holds=()
    report=1 unnamed_modes=(allowed)
}
# A card walked with -r into mirrored folders, one of which is new: the listing of each folder,
# the look at each name in it and the making of the mirrored folder are swept with the rest. A
# failure in the walk or in the making of a folder loses the files below it, each with no line of
# its own: the judge of these runs (problems_of_walk_run) asks for one message with the reason,
# each file either converted with its line or as it was, and nothing else.
use_tree() {
    name=tree
    run=("$convert" -j 1 -r -d out card)
    jobs=(e d)
    output=([e]=out/e.bmp [d]=out/sub/d.bmp)
    holds=(
        [e]="raw2bmp-convert: card/e.orf: The file holds only 2 of the picture's 1684 rows."
        [d]="raw2bmp-convert: card/sub/d.orf: The file holds only 3 of the picture's 1684 rows."
    )
    job_start='"(card)"'
    names_job() { [[ $1 == *"card"* ]]; }
    messages=stderr others=stdout shows_reason=1 report=0 unnamed_modes=(allowed)
}
use_save() {
    name=Save
    run=("$save_picture" in/b.orf old/picture.bmp new/picture.bmp)
    jobs=(old new)
    output=([old]=old/picture.bmp [new]=new/picture.bmp)
    holds=()
    job_start='"(old|new)[/"]'
    names_job() { [[ $1 == "${output[$2]}: "?* ]]; }
    messages=stdout others=stderr shows_reason=0 report=0 unnamed_modes=(allowed refused)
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
    [ "$report" = 1 ] || [ ! -s "$others" ] || problems+=("$others: $(head -c 300 "$others")")
    [ "${#problems[@]}" -eq 0 ] ||
        fail "$name: the clean run went wrong: ${problems[*]}: $(cat stderr stdout)"
    rm -rf "clean/$name" && mkdir -p "clean/$name"
    for out in ${output[*]}; do
        cp -a --parents "$out" "clean/$name/"
    done
    [ "$report" = 0 ] || mapfile -t clean_report <stdout
}

# True when the failed call is the close of a descriptor that nothing was written through: an
# input, a folder, a pipe of the sanitizers' runtime (see sanitizer_probe), or the event counter
# that wakes the workers. Such a close loses nothing, and the run must go on as the clean one
# did.
only_read() {  # only_read CALL TRACED_CALL
    local file pattern='^close[(][0-9]+<([^>]*)>'
    [ "$1" = close ] && [[ $2 =~ $pattern ]] || return 1
    file=${BASH_REMATCH[1]}
    [ -d "$file" ] || [[ $file == in/* || $file == pipe:* || $file == anon_inode:* ]]
}

# True when the failed call is a write of the report to standard output (of --stats --plot): the
# run then ends with the one message that says so, and each picture is the clean run's, its old
# file or none, as far as the run got.
report_write() {  # report_write CALL TRACED_CALL
    [ "$report" = 1 ] && [ "$1" = write ] && [[ $2 == "write(1<"* ]]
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
#
# Of a job with several outputs, those put in place before the failed call (in "placed": the
# trace shows each linked or renamed to its name) are the clean run's, and every other one is
# its old file or none: a failure before the last is written leaves all as they were.
problems_of_run() {
    local failed=$1 lost=$2 lines job out temporaries problems=() i
    message_problems "$failed" "$lost"
    if [ "$report" = 0 ]; then
        [ ! -s "$others" ] || problems+=("$others: $(head -c 300 "$others")")
    else
        # Each record the clean one; the failed file's, an error where its input failed.
        mapfile -t records <stdout
        [ "${#records[@]}" -eq "${#clean_report[@]}" ] ||
            problems+=("the report has ${#records[@]} records, want ${#clean_report[@]}")
        for i in "${!clean_report[@]}"; do
            [ "${records[i]-}" = "${clean_report[i]}" ] ||
                { [ "${jobs[i]}" = "$failed" ] &&
                    [[ ${records[i]-} == '{"file":"in/'"$failed"'.orf","error":"'*'"}' ]]; } ||
                problems+=("record $((i + 1)) is not the clean run's: ${records[i]:0:100}")
        done
    fi
    for job in "${jobs[@]}"; do
        for out in ${output[$job]}; do
            if [ "$job" != "$failed" ] || [[ " $placed " == *" $out "* ]]; then
                same_file "clean/$name/$out" "$out" || problems+=("$out is not the clean run's")
            elif [ -e "kept/$out" ]; then
                same_file "kept/$out" "$out" || problems+=("$out is not its old file")
            elif [ -e "$out" ] || [ -L "$out" ]; then
                problems+=("$out exists, where there was no file")
            fi
        done
    done
    temporaries=$(find . -name '.raw2bmp-*' | sed 's|^\./||' | tr '\n' ' ')
    [ -z "$temporaries" ] || problems+=("temporaries left: $temporaries")
    if [ "${#problems[@]}" -gt 0 ]; then
        printf '  %s\n' "${problems[@]}"
        for line in "${lines[@]}"; do echo "  $messages: $line"; done
    fi
}

# The checks of a run of the card's walk (use_tree) in which a call failed: exit status 1, at
# most one message besides the files' lines, naming a file or folder of the card with the reason;
# none only where the failed call was the write of a line. Each file with its line is the clean
# run's output; each other one is that or none.
problems_of_walk_run() {
    local job out line failures=0 missing=0 problems=()
    mapfile -t lines <stderr
    [ "$status" -eq 1 ] || problems+=("exit status $status, want 1")
    for line in "${lines[@]}"; do
        for job in "${jobs[@]}"; do
            [ "$line" != "${holds[$job]}" ] || continue 2
        done
        failures=$((failures + 1))
        [[ $line == *card* && $line == *"(${reason[$error]})" ]] ||
            problems+=("a message without the card's file or the reason: $line")
    done
    for job in "${jobs[@]}"; do
        out=${output[$job]}
        if printf '%s\n' "${lines[@]}" | grep -qxF -- "${holds[$job]}"; then
            same_file "clean/$name/$out" "$out" || problems+=("$out is not the clean run's")
        else
            missing=$((missing + 1))
            same_file "clean/$name/$out" "$out" || [ ! -e "$out" ] ||
                problems+=("$out is neither the clean run's nor absent")
        fi
    done
    [ "$failures" -le 1 ] || problems+=("$failures messages of failures, want one at most")
    [ "$failures" -eq 1 ] || [ "$missing" -eq 0 ] || [ "$call" = write ] ||
        problems+=("a file has no line, and no message says why")
    [ -z "$(find . -name '.raw2bmp-*')" ] || problems+=("a temporary is left")
    if [ "${#problems[@]}" -gt 0 ]; then
        printf '  %s\n' "${problems[@]}"
        for line in "${lines[@]}"; do echo "  stderr: $line"; done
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
    for out in ${output[*]}; do
        same_file "clean/$name/$out" "$out" ||
            fail "$name, unnamed files $unnamed: $out is not the clean run's"
    done
    [ -z "$(find . -name '.raw2bmp-*')" ] || fail "$name: the clean run left a temporary"
    if [ "$unnamed" = refused ]; then
        grep '"\.raw2bmp-' trace | grep -q 'O_CREAT.*= [0-9]' ||
            fail "$name: with unnamed files refused, no named temporary was made"
    fi
}

# The checks of a run whose write of the report failed: the one message of it, a start of the
# clean report, and each picture the clean run's, its old file or none.
problems_of_report_run() {
    local out problems=() want="raw2bmp-convert: Cannot write to standard output. (${reason[$error]})"
    mapfile -t lines <stderr
    [ "$status" -eq 1 ] || problems+=("exit status $status, want 1")
    [ "${#lines[@]}" -eq 1 ] && [ "${lines[0]}" = "$want" ] || problems+=("want the one line: $want")
    [[ $(printf '%s\n' "${clean_report[@]}") == "$(cat stdout)"* ]] ||
        problems+=("the report is no start of the clean one")
    for out in ${output[*]}; do
        same_file "clean/$name/$out" "$out" || same_file "kept/$out" "$out" ||
            { [ ! -e "kept/$out" ] && [ ! -e "$out" ]; } ||
            problems+=("$out is neither the clean run's nor its old file")
    done
    [ -z "$(find . -name '.raw2bmp-*')" ] || problems+=("a temporary is left")
    if [ "${#problems[@]}" -gt 0 ]; then
        printf '  %s\n' "${problems[@]}"
        for line in "${lines[@]}"; do echo "  stderr: $line"; done
    fi
}

# The outputs of job `failed` that the trace shows put in place before its line `at`: linked to
# their names, or renamed onto them. A new output is linked to its name before its file is
# closed; where that close is the failed call (TRACED_CALL), the name goes again.
placed_before() {  # placed_before AT TRACED_CALL
    local out name closed= pattern='^close[(]([0-9]+)<[^>]*>[(]deleted[)]'
    [[ $2 =~ $pattern ]] && closed=$(head -n "$(($1 - 1))" trace |
        grep -E "^([0-9]+ +)?linkat[(].*\"/proc/self/fd/${BASH_REMATCH[1]}\"" | tail -n 1)
    placed=
    for out in ${output[$failed]-}; do
        # The folder's descriptor, as -y shows it, then the name in it.
        name="/${out%/*}>, \"${out##*/}\""
        if head -n "$(($1 - 1))" trace |
            grep -F -e "$name" | grep -q -E "^([0-9]+ +)?(linkat|renameat2?)[(].* += 0$" &&
            [[ $closed != *"$name"* ]]; then
            placed+=" $out"
        fi
    done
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
        placed_before "$at" "$injected"
        if [ "$interrupted" = 1 ]; then
            problems=$(problems_of_run "" "")
        elif [ "$name" = tree ]; then
            problems=$(problems_of_walk_run)
        elif [ -z "$failed" ]; then
            problems="  the failed call came before the first job started"
        elif report_write "$call" "$injected"; then
            problems=$(problems_of_report_run)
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
        # A BMP is written block by block at its offsets, white rows and all, some 55 calls a
        # file: those of the first file are swept, the others' are the same.
        [ "$call" != pwrite64 ] || [ "$failed" = "${jobs[0]}" ] || break
    done
}

traced_runs=0 failed_runs=0 probe_runs=0 wrong_runs=0
for use in ${runs_swept[*]}; do
    interrupted=0
    [[ $use != interrupted-* ]] || interrupted=1 use=${use#interrupted-}
    "use_$use" || fail "no run $use"
    [ "$interrupted" = 0 ] || unnamed_modes=(allowed)
    clean_run
    for unnamed in "${unnamed_modes[@]}"; do
        calibrate
        for entry in "${calls[@]}"; do
            if [ "$interrupted" = 1 ]; then
                sweep "${entry%%:*}" EINTR
            else
                sweep "${entry%%:*}" "${entry#*:}"
            fi
        done
    done
done
echo "$traced_runs runs under strace, $failed_runs of them with a failure injected ($probe_runs" \
     "in the sanitizers' probes of memory, not judged), in ${SECONDS}s; $wrong_runs went wrong"
[ "$wrong_runs" -eq 0 ]
