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

# against NAME A B LIMIT WHAT: the goals that A takes at most LIMIT times B's time, in CPU and in
# wall time, each printed by the script's own `goal TEXT VALUE LIMIT`, and the times they come
# from.
against() {
    local cpu wall a_cpu a_wall b_cpu b_wall
    read -r cpu wall a_cpu a_wall b_cpu b_wall < <(ratio "$1" "$2" "$3")
    goal "CPU time against $5" "$cpu" "$4"
    goal "wall time against $5" "$wall" "$4"
    printf '      (ms, CPU / wall: %s %s / %s, %s %s / %s)\n' \
        "$2" "$a_cpu" "$a_wall" "$3" "$b_cpu" "$b_wall"
}
