#!/usr/bin/env bash
# The summary of `scripts/dev test` counts the tests that ctest skipped apart from those that
# passed, and names them under the reason each gave: a script's "SKIP: REASON" line with its
# skip code, GoogleTest's message after "FILE:LINE: Skipped", the instances of one
# parameterised test on one line, also where a test has run ctest in the build folder. A stage
# that stops before its tests is named so, and the stages after it still run. Its stages here
# run ctest on a small project of stand-in tests.
#
# usage: dev_test_summary.sh CMAKE SOURCE_DIR
set -euo pipefail

cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

mkdir "$work/project" "$work/home"
# Stand-ins, each printing what its kind prints.
cat > "$work/project/CMakeLists.txt" <<'END'
cmake_minimum_required(VERSION 3.25)
project(stand_ins NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo ok")
add_test(NAME fails COMMAND sh -c "echo 'FAIL: wrong' >&2; exit 1")
add_test(NAME script.skips COMMAND sh -c "echo 'SKIP: no /dev/full to fill' >&2; exit 77")
set_tests_properties(script.skips PROPERTIES SKIP_RETURN_CODE 77)
# As gtest_discover_tests names and judges the instances of a parameterised GoogleTest test.
set(skipped_runs "[ RUN      ] X.Y\nx_test.cpp:12: Skipped\nmounting needs root & /dev/fuse\n[  SKIPPED ] X.Y (0 ms)")
foreach(signal IN ITEMS TERM QUIT)
    add_test(NAME "Signals/OnACard.Saves/${signal}  # GetParam() = ${signal}"
        COMMAND printf "${skipped_runs}\n")
endforeach()
add_test(NAME Quiet.Skip COMMAND printf "x_test.cpp:3: Skipped\n[  SKIPPED ] Quiet.Skip (0 ms)\n")
# One whose output ends where a reason would begin.
add_test(NAME Quiet.End COMMAND sh -c "echo 'x_test.cpp:4: Skipped'; exit 77")
set_tests_properties(Quiet.End PROPERTIES SKIP_RETURN_CODE 77)
get_property(tests DIRECTORY PROPERTY TESTS)
set_tests_properties(${tests} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" TIMEOUT 20)
# Once they have run, a test that lists the tests of the build folder, as
# every_test_has_a_time_limit does: its ctest writes LastTest.log anew.
add_test(NAME lists COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -N)
set_tests_properties(lists PROPERTIES DEPENDS "${tests}" TIMEOUT 20)
END
"$cmake" -S "$work/project" -B "$work/build" > "$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; fail "the stand-ins do not configure"; }

# The stages in a bash of their own, so that scripts/dev's set -e holds there as in a run of
# it (in a subshell, the || after it would turn it off).
cat > "$work/stages.sh" <<'END'
source "$1/scripts/dev"
build=$2/build
stand_ins() { run_ctest "$build" -j 2; }
stops() { false; }
passes() { run_ctest "$build" -R '^passes$'; }
run_stage "stand-ins" stand_ins
run_stage "stops" stops
run_stage "passes alone" passes
summary
END
code=0
HOME=$work/home bash "$work/stages.sh" "$source" "$work" > "$work/output" 2>&1 || code=$?

[ "$code" -eq 1 ] || { cat "$work/output"; fail "exit code $code, want 1"; }
got=$(sed -n '/^== summary$/,$ { s/, [0-9]* s: /, N s: /; p; }' "$work/output")
want="== summary
stand-ins, N s: 2 passed, 5 skipped, 1 failed: fails
    skipped, mounting needs root & /dev/fuse:
        Signals/OnACard.Saves/QUIT TERM
    skipped, no /dev/full to fill:
        script.skips
    skipped, no reason given:
        Quiet.End
        Quiet.Skip
stops, N s: stopped before the tests (exit code 1): see the build's messages above
passes alone, N s: 1 passed, 0 skipped, 0 failed
total: 3 passed, 5 skipped, 2 failed"
[ "$got" = "$want" ] || { cat "$work/output"; fail "the summary reads
$got
want
$want"; }
echo "ok: the summary names the 5 skipped tests under their reasons, and goes on past a stage that stops"
