#!/usr/bin/env bash
# Measures raw2bmp-convert against its goals, as whole processes in one run, and prints every
# goal with its limit and PASS or MISS:
#
# - One file per process: at most 1.1 x the floor program (bench/convert_floor.cpp: the same
#   read, paint, write and rename, plainly, in one thread, without Qt) in CPU time and in wall
#   time; at most 0.5 x LibRaw's unprocessed_raw, the raw tool a user would reach for to get at
#   a camera's samples.
# - Start (`raw2bmp-convert --version`): at most 2 x a C program that does nothing
#   (bench/do_nothing.c); beside it, for reference, a C++ program that does nothing but needs the
#   C++ runtime (bench/do_nothing.cpp). And the libraries the converter needs (the NEEDED
#   entries of `readelf -d`, the same in the build tree as installed): libc, libm, libstdc++,
#   libgcc_s and zlib (the PNG writer's; zlib1g is of priority required, on every Debian
#   system), and nothing else.
# - Twenty files in one call: at most 0.4 x unprocessed_raw on the same twenty (in one call too,
#   which costs it less than twenty runs of its own), and at most 1.0 x the floor program on them.
# - Instructions for one conversion, as callgrind counts them for the whole process, the dynamic
#   loader included: at most 0.7 x the floor program's; printed with the objects they are spent
#   in.
#
#   bench/compare_with_libraw.sh [BUILD_DIR] [ROUNDS]
#
# Needs the Debian packages hyperfine, libraw-bin (unprocessed_raw) and valgrind, and a build of
# the project with the benchmarks (default build/release, as `scripts/dev test` makes it). Run by
# hand, not by CI: with the default 7 rounds it takes about three minutes on two cores. Exits 1
# when a goal is missed.
#
# The machine may be busy, so every time is taken twice: CPU time (user + system, of every
# thread) and wall time. The commands of one comparison take turns in every round (hyperfine
# runs one command's runs, then the next command's; the order turns by one from round to round),
# and each ratio is the median of the rounds' ratios: of the median wall times, and of the mean
# CPU times (hyperfine keeps no CPU time per run). Every run writes fresh outputs: those of the
# run before are removed first, untimed. Replacing a file would be dearer, and not alike for all:
# ext4 starts writing the new file's data out when a rename replaces a file (auto_da_alloc), and
# unprocessed_raw's truncating rewrite pays the same at close. Below 1, raw2bmp-convert takes
# less.
#
# All three converters get the same full-size raster, the synthetic scene of tools/orf_sample.cpp
# (no program's work depends on the samples' values): raw2bmp-convert and the floor as that ORF
# file, unprocessed_raw as that raster wrapped in a minimal uncompressed 16-bit DNG
# (bench/orf_to_dng.cpp); they write a 24-bit BMP (11.4 MB) or a 16-bit TIFF (7.6 MB) per input.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/rounds.sh
source bench/rounds.sh
build=${1:-build/release}
rounds_from "${2:-}" 7
for tool in hyperfine unprocessed_raw valgrind readelf; do
    command -v "$tool" > /dev/null || {
        echo "$tool not found: apt-get install hyperfine libraw-bin valgrind binutils" >&2
        exit 1
    }
done
cmake --build "$build" --target raw2bmp-convert orf-sample orf-to-dng convert-floor \
    do-nothing-c do-nothing-cxx > /dev/null
convert=$(realpath "$build/src/raw2bmp-convert")
sample=$(realpath "$build/tools/orf-sample")
to_dng=$(realpath "$build/bench/orf-to-dng")
floor=$(realpath "$build/bench/convert-floor")
nothing_c=$(realpath "$build/bench/do-nothing-c")
nothing_cxx=$(realpath "$build/bench/do-nothing-cxx")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/orf" "$work/dng" "$work/bmp" "$work/floor" "$work/tiff"
make_inputs "$sample"
for i in $(seq 1 20); do "$to_dng" "$work/orf/$i.orf" "$work/dng/$i.dng"; done
# unprocessed_raw writes NAME.dng.tiff beside its input: its inputs are linked into the folder
# it writes to.
for i in $(seq 1 20); do ln "$work/dng/$i.dng" "$work/tiff/$i.dng"; done
sync

orfs=$(for i in $(seq 1 20); do printf '%s ' "$work/orf/$i.orf"; done)
dngs=$(for i in $(seq 1 20); do printf '%s ' "$work/tiff/$i.dng"; done)
# What removes each converter's outputs, untimed, before each of its runs.
prepare+=(
    [raw2bmp-convert]="sh -c 'rm -f $work/bmp/*.bmp'"
    [convert-floor]="sh -c 'rm -f $work/floor/*.bmp'"
    [unprocessed_raw]="sh -c 'rm -f $work/tiff/*.tiff'"
)

# same_outputs COUNT: after a comparison, the last run's outputs of the first COUNT inputs are all
# there, and raw2bmp-convert's BMP files are the floor's, so that no figure is that of a run that
# wrote nothing or something else.
same_outputs() {
    local i
    for i in $(seq "$1"); do
        cmp -s "$work/bmp/$i.bmp" "$work/floor/$i.bmp" ||
            { echo "raw2bmp-convert and the floor wrote different files for $i.orf" >&2; exit 1; }
        [ -s "$work/tiff/$i.dng.tiff" ] ||
            { echo "unprocessed_raw wrote no $i.dng.tiff" >&2; exit 1; }
    done
}

# instructions PROGRAM ARGUMENT...: runs one conversion under callgrind; prints the instructions
# it took, then "count object" for every object they were spent in, most first.
instructions() {
    local out=$work/callgrind.out
    rm -f "$out" "$work"/bmp/*.bmp "$work"/floor/*.bmp
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" > /dev/null \
        2> "$work/callgrind.log" || {
        cat "$work/callgrind.log" >&2
        echo "the run under callgrind failed: $*" >&2
        exit 1
    }
    # The self cost of each function, under the object named by the last "ob=" line; a cost line
    # after "calls=" is the callee's inclusive cost, counted where it is spent. Names may be
    # compressed to "(id)" after their first use, in "ob=" and in "cob=" lines alike.
    awk '
        /^summary:/ { total = $2 }
        /^c?ob=/ {
            spec = substr($0, index($0, "=") + 1); name = spec
            if (match(spec, /^\([0-9]+\)/)) {
                id = substr(spec, 2, RLENGTH - 2)
                rest = substr(spec, RLENGTH + 1)
                sub(/^ /, "", rest)
                if (rest != "") names[id] = rest
                name = names[id]
            }
            if ($0 ~ /^ob=/) { n = split(name, parts, "/"); object = parts[n] }
            next
        }
        /^calls=/ { callee = 1; next }
        /^[0-9+*-]/ { if (callee) callee = 0; else spent[object] += $2 }
        END { print total; for (o in spent) print spent[o], o }' "$out" | sort -k1,1nr
}

# spent: from the lines of `instructions`, the count and its four largest parts, in millions.
spent() {
    awk 'NR == 1 { printf "%.2f M:", $1 / 1e6 }
         NR > 1 && NR <= 5 { printf "%s %.2f M in %s", (NR > 2 ? "," : ""), $1 / 1e6, $2 }
         END { print "" }'
}

echo "raw2bmp-convert against its goals ($build; rounds: $rounds;" \
     "each ratio the median of the rounds')"

echo "One file per process:"
measure one 20 2 fresh \
    "raw2bmp-convert=$convert -d $work/bmp $work/orf/1.orf" \
    "convert-floor=$floor $work/floor $work/orf/1.orf" \
    "unprocessed_raw=unprocessed_raw -q -T $work/tiff/1.dng"
same_outputs 1
against one raw2bmp-convert convert-floor 1.1 "the floor program"
against one raw2bmp-convert unprocessed_raw 0.5 "unprocessed_raw"

echo "Start, --version:"
measure start 200 20 none \
    "raw2bmp-convert=$convert --version" "do-nothing-c=$nothing_c" "do-nothing-cxx=$nothing_cxx"
against start raw2bmp-convert do-nothing-c 2 "a C program that does nothing"
read -r cpu wall _ < <(ratio start do-nothing-cxx do-nothing-c)
printf '  for reference, a C++ program that does nothing against the C one: CPU %s, wall %s\n' \
    "$cpu" "$wall"
read -r cpu wall _ < <(ratio start raw2bmp-convert do-nothing-cxx)
printf '  and raw2bmp-convert against the C++ one: CPU %s, wall %s\n' "$cpu" "$wall"
needed=$(readelf -d "$convert" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
extra=()
for library in $needed; do
    case ${library%%.so*} in
        libc | libm | libstdc++ | libgcc_s | libz) ;;
        *) extra+=("$library") ;;
    esac
done
echo "  libraries needed (readelf -d): $needed"
report "libraries beyond libc, libm, libstdc++, libgcc_s, libz" "${#extra[@]}" 0 \
    "$([ ${#extra[@]} -eq 0 ] && echo 1 || echo 0)"
if [ ${#extra[@]} -eq 0 ]; then
    echo "      OK"
else
    echo "      extra: ${extra[*]}"
fi

echo "Twenty files in one call:"
measure twenty 8 1 fresh \
    "raw2bmp-convert=$convert -d $work/bmp $orfs" \
    "convert-floor=$floor $work/floor $orfs" \
    "unprocessed_raw=unprocessed_raw -q -T $dngs"
same_outputs 20
against twenty raw2bmp-convert unprocessed_raw 0.4 "unprocessed_raw"
against twenty raw2bmp-convert convert-floor 1.0 "the floor program"

echo "Instructions for one conversion (callgrind, the whole process):"
instructions "$convert" -d "$work/bmp" "$work/orf/1.orf" > "$work/ours.instructions"
instructions "$floor" "$work/floor" "$work/orf/1.orf" > "$work/floor.instructions"
ours=$(head -n1 "$work/ours.instructions") theirs=$(head -n1 "$work/floor.instructions")
goal "against the floor program" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')" 0.7
echo "      raw2bmp-convert $(spent < "$work/ours.instructions")"
echo "      convert-floor $(spent < "$work/floor.instructions")"

goals_end
