# shellcheck shell=bash
# How the whole-process scripts of bench/ take their times and their ratios; each sources it
# after setting `work` (its temporary folder) and `rounds` (the rounds to take):
#
#   source bench/rounds.sh
#
# The commands of one comparison take turns in every round (hyperfine runs one command's runs,
# then the next command's; the order turns by one from round to round), and each ratio is the
# median of the rounds' ratios: of the median wall times, and of the mean CPU times (user +
# system, of every thread; hyperfine keeps no CPU time per run).

# What runs, untimed, before each run of a command, by the command's label: the script fills it.
# hyperfine -N runs it without a shell too, so a command with globs names the shell.
declare -A prepare=()

# measure NAME RUNS WARMUP FRESH LABEL=COMMAND...: ROUNDS rounds of hyperfine over the commands,
# each command's prepare run before each of its runs where FRESH is "fresh" (every command of
# the call needs one then); appends "round label wall cpu" lines, in seconds, to
# $work/NAME.times.
measure() {
    local name=$1 runs=$2 warmup=$3 fresh=$4
    shift 4
    local commands=("$@") count=$# round i entry label options
    for round in $(seq "${rounds:?}"); do
        options=(-N --style none --warmup "$warmup" --runs "$runs" --export-csv "${work:?}/round.csv")
        for ((i = 0; i < count; i++)); do
            entry=${commands[(i + round) % count]}
            label=${entry%%=*}
            options+=(--command-name "$label" "${entry#*=}")
            # One prepare command per benchmarked command, in the same order.
            [ "$fresh" != fresh ] || options+=(--prepare "${prepare[$label]}")
        done
        hyperfine "${options[@]}" > "$work/round.log" 2>&1 ||
            { cat "$work/round.log" >&2; echo "hyperfine failed" >&2; exit 1; }
        # Columns: command,mean,stddev,median,user,system,min,max.
        awk -F, -v round="$round" 'NR > 1 { print round, $1, $4, $5 + $6 }' "$work/round.csv" \
            >> "$work/$name.times"
    done
}

# ratio NAME A B: the median over the rounds of A's CPU time over B's, and of A's wall time over
# B's, then the median CPU and wall times of A and of B in ms:
# "cpu wall a_cpu a_wall b_cpu b_wall".
ratio() {
    awk -v a="$2" -v b="$3" '
        function median(values, count, sorted, i, j, t) {
            for (i = 1; i <= count; ++i) sorted[i] = values[i]
            for (i = 1; i <= count; ++i) for (j = i + 1; j <= count; ++j)
                if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
            if (count % 2) return sorted[(count + 1) / 2]
            return (sorted[count / 2] + sorted[count / 2 + 1]) / 2
        }
        { wall[$1, $2] = $3; cpu[$1, $2] = $4; if ($1 > n) n = $1 }
        END {
            for (r = 1; r <= n; ++r) {
                cr[r] = cpu[r, a] / cpu[r, b]; wr[r] = wall[r, a] / wall[r, b]
                ac[r] = cpu[r, a]; aw[r] = wall[r, a]; bc[r] = cpu[r, b]; bw[r] = wall[r, b]
            }
            printf "%.3f %.3f", median(cr, n), median(wr, n)
            printf " %.2f %.2f", 1000 * median(ac, n), 1000 * median(aw, n)
            printf " %.2f %.2f\n", 1000 * median(bc, n), 1000 * median(bw, n)
        }' "$work/$1.times"
}

# rounds_from VALUE DEFAULT: sets `rounds` to VALUE, or to DEFAULT where VALUE is empty; a value
# that is no whole number from 1 ends the script with its usage.
rounds_from() {
    rounds=${1:-$2}
    case $rounds in
        '' | *[!0-9]* | 0)
            echo "usage: $0 [BUILD_DIR] [ROUNDS]: ROUNDS is a whole number from 1" >&2
            exit 2 ;;
    esac
}

# The goals printed so far, and those missed; `goal_width` is the width of their texts.
goals=0 missed=0 goal_width=50

# report TEXT FIGURE LIMIT HOLDS: prints a goal with its figure, its limit, and PASS where HOLDS
# is 1, MISS where it is 0; counts it.
report() {
    local verdict=PASS
    [ "$4" -eq 1 ] || { verdict=MISS; missed=$((missed + 1)); }
    goals=$((goals + 1))
    printf "  %-${goal_width}s %7s  at most %-5s %s\n" "$1" "$2" "$3" "$verdict"
}

# goal TEXT VALUE LIMIT [FORMAT]: the goal that VALUE is at most LIMIT, with VALUE in FORMAT
# (default %.3f).
goal() {
    local holds=0
    awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }' && holds=1
    # shellcheck disable=SC2059 # the figure's format is the caller's
    report "$1" "$(printf "${4:-%.3f}" "$2")" "$3" "$holds"
}

# goals_end: says how many goals hold; fails where one was missed.
goals_end() {
    echo "$((goals - missed)) of $goals goals hold."
    [ "$missed" -eq 0 ]
}

# measure_on NAME RUNS WARMUP INPUTS LABEL...: `measure` over the commands of the script's
# `options` by their labels, each `$convert OPTIONS INPUTS`, each run on fresh outputs.
measure_on() {
    local name=$1 runs=$2 warmup=$3 inputs=$4 label entries=()
    shift 4
    for label; do
        entries+=("$label=$convert ${options[$label]} $inputs")
    done
    measure "$name" "$runs" "$warmup" fresh "${entries[@]}"
}

# reference NAME A B TEXT: A against B, printed with no goal.
reference() {
    local cpu wall a_cpu a_wall b_cpu b_wall
    read -r cpu wall a_cpu a_wall b_cpu b_wall < <(ratio "$1" "$2" "$3")
    printf '  for reference, %s: CPU %s, wall %s (ms: %s / %s against %s / %s)\n' \
        "$4" "$cpu" "$wall" "$a_cpu" "$a_wall" "$b_cpu" "$b_wall"
}

# against NAME A B LIMIT WHAT: the goals that A takes at most LIMIT times B's time, in CPU and in
# wall time, and the times they come from.
against() {
    local cpu wall a_cpu a_wall b_cpu b_wall
    read -r cpu wall a_cpu a_wall b_cpu b_wall < <(ratio "$1" "$2" "$3")
    goal "CPU time against $5" "$cpu" "$4"
    goal "wall time against $5" "$wall" "$4"
    printf '      (ms, CPU / wall: %s %s / %s, %s %s / %s)\n' \
        "$2" "$a_cpu" "$a_wall" "$3" "$b_cpu" "$b_wall"
}

# check_records RUN COUNT MATCH HISTOGRAMS HISTOGRAM_MATCH: $work/check.txt, what the run with
# the options RUN wrote, holds COUNT records, one a line, each matching MATCH, and HISTOGRAMS histograms
# matching the extended expression HISTOGRAM_MATCH; else the measurement ends, saying which.
check_records() {
    local run=$1 count=$2 match=$3 histograms=$4 histogram=$5
    if [ "$(grep -c "$match" "$work/check.txt")" -ne "$count" ] ||
        [ "$(wc -l < "$work/check.txt")" -ne "$count" ]; then
        echo "$run did not count $count whole files" >&2
        exit 1
    fi
    [ "$(grep -oE "$histogram" "$work/check.txt" | wc -l)" -eq "$histograms" ] ||
        { echo "$run gave the wrong histograms" >&2; exit 1; }
}

# make_inputs SAMPLE: $work/orf/1.orf to 20.orf, each the synthetic file that the program SAMPLE
# writes; $work/orf must exist.
make_inputs() {
    local i
    "$1" "$work/orf/1.orf"
    for i in $(seq 2 20); do cp "$work/orf/1.orf" "$work/orf/$i.orf"; done
}

# names COUNT: the paths of the first COUNT inputs, separated by spaces.
names() {
    local i
    for i in $(seq "$1"); do printf '%s ' "$work/orf/$i.orf"; done
}
