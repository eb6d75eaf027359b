#!/usr/bin/env bash
# Every command README.md shows (its indented code lines, without their
# comments), checked against this build:
#
#   run      the commands that finish in seconds are run as shown, in the
#            README's order in one shell, from the source folder, with DIR a
#            temporary prefix; each must succeed
#   known    for the long ones (whole suites, builds, fuzzing, benchmarks,
#            the Windows form) the program, the options and the tests they
#            name must exist: ctest -N -R, --gtest_list_tests,
#            --benchmark_list_tests, the script's own option handling
#
# A command that is neither is a failure: a new README command gets its
# entry below. Run from the Release tree build/ of the source folder.
#
#   readme_commands.sh run|known SOURCE_DIR WORK_DIR
set -euo pipefail
mode="$1" source="$2" work="$3"
cd "$source"

fail() { echo "readme_commands: FAIL $*" >&2; exit 1; }

# The README's commands, one per line, comments and surrounding blanks removed.
commands() {
  sed -n 's/^    \([^ #|].*\)$/\1/p' README.md | sed 's/[[:space:]][[:space:]]*#.*$//; s/[[:space:]]*$//'
}

# The commands run as shown.
is_run() {
  case "$1" in
    "ctest --test-dir build -R DitherState" | \
      "build/bin/dither_test --gtest_filter='DitherState*'" | \
      "scripts/fuzz --list" | \
      "cmake --install build --prefix DIR" | \
      "cmake -S examples -B DIR/example -DCMAKE_PREFIX_PATH=DIR && cmake --build DIR/example" | \
      "DIR/example/decode_to_wav samples/sample.opus DIR/sample.wav" | \
      "export PKG_CONFIG_PATH=DIR/lib/pkgconfig" | \
      'c++ -std=c++17 examples/decode_to_wav.cpp -o DIR/decode_to_wav $(pkg-config --cflags --libs tessaline) -DTESSALINE_MODULE_PATH="\"$(pkg-config --variable=module tessaline)\""' | \
      "LD_LIBRARY_PATH=DIR/lib DIR/decode_to_wav samples/sample.opus DIR/sample.wav")
      return 0 ;;
  esac
  return 1
}

# A script exists, parses, and its option handling names each option.
script_with() {
  local script="$1" option
  shift
  [ -x "$script" ] || fail "$script is not an executable script"
  bash -n "$script" || fail "$script does not parse"
  for option in "$@"; do
    grep -qF -- "$option" "$script" || fail "$script does not handle $option"
  done
}
gtest_lists() {
  [ -n "$("$1" --gtest_list_tests --gtest_filter="$2" | grep '^  ')" ] || fail "$1 has no tests matching $2"
}
ctest_lists() {
  ctest --test-dir build -N -R "$1" | grep -q 'Total Tests: [1-9]' || fail "ctest has no tests matching $1"
}
benchmark_lists() {
  [ -x "$1" ] || fail "$1 is not built"
  [ -n "$("$1" --benchmark_list_tests)" ] || fail "$1 lists no benchmarks"
}
fuzz_harness() { scripts/fuzz --list | grep -qx "$1" || fail "scripts/fuzz has no harness $1"; }
sanitizer_tree() {
  grep -qF "TL_SANITIZE STREQUAL \"$1\"" CMakeLists.txt || fail "CMakeLists.txt has no TL_SANITIZE=$1"
  grep -qF 'option(TL_BUILD_BENCH' CMakeLists.txt || fail "CMakeLists.txt has no TL_BUILD_BENCH"
}

# The checks of each long command.
check_known() {
  case "$1" in
    "scripts/decode-sample") script_with scripts/decode-sample samples/sample.opus ;;
    "scripts/test") script_with scripts/test ;;
    "scripts/build") script_with scripts/build ;;
    "ctest --test-dir build --output-on-failure") ctest_lists . ;;
    "cmake -S . -B build/asan -G Ninja -DTL_SANITIZE=address -DTL_BUILD_BENCH=OFF && cmake --build build/asan") sanitizer_tree address ;;
    "ctest --test-dir build/asan --output-on-failure") sanitizer_tree address ;;
    "cmake -S . -B build/tsan -G Ninja -DTL_SANITIZE=thread -DTL_BUILD_BENCH=OFF && cmake --build build/tsan") sanitizer_tree thread ;;
    "ctest --test-dir build/tsan --output-on-failure") sanitizer_tree thread ;;
    "TL_STORM_SECONDS=3600 setarch \$(uname -m) -R build/tsan/bin/tessaline_tests --gtest_filter='Sinks/TessalineStorm*'")
      sanitizer_tree thread
      command -v setarch >/dev/null || fail "setarch is missing"
      grep -rqF TL_STORM_SECONDS tests/opus/ || fail "the storm test reads no TL_STORM_SECONDS"
      gtest_lists build/bin/tessaline_tests 'Sinks/TessalineStorm*' ;;
    "scripts/fuzz tessaline_demux 600") fuzz_harness tessaline_demux ;;
    "scripts/fuzz decode_cli 60 -jobs=2 -workers=2") fuzz_harness decode_cli ;;
    "scripts/build-windows [x86_64|i686]") script_with scripts/build-windows "x86_64 | i686)" ;;
    "scripts/test-windows [x86_64|i686]") script_with scripts/test-windows "x86_64 | i686)" ;;
    "scripts/check-windows [file.cpp ...]") script_with scripts/check-windows tests/windows ;;
    "TL_WINE_BENCH_SECONDS=600 scripts/test-windows")
      script_with scripts/test-windows TL_WINE_BENCH_SECONDS
      grep -qF 'tl_win_graph_cost' tests/windows/CMakeLists.txt || fail "no Wine graph-cost program is built" ;;
    "scripts/package [--check]") script_with scripts/package "--check)" ;;
    "build/windows/x86_64/play_file.exe --seek-at 1.5=30 --play-for 4 FILE.opus")
      grep -qF 'L"--seek-at"' examples/play_file.cpp && grep -qF 'L"--play-for"' examples/play_file.cpp ||
        fail "play_file.cpp lacks --seek-at or --play-for"
      grep -qF 'add_executable(play_file' CMakeLists.txt || fail "the Windows build does not build play_file" ;;
    "build/bin/bench_dither" | "build/bin/bench_packet_queue" | "build/bin/bench_splitter_throughput" | "build/bin/bench_decode")
      benchmark_lists "$1" ;;
    *) return 1 ;;
  esac
}

mapfile -t all < <(commands)
[ ${#all[@]} -gt 0 ] || fail "no commands found in README.md"
case "$mode" in
  run)
    rm -rf "$work"
    mkdir -p "$work"
    count=0
    for command in "${all[@]}"; do
      is_run "$command" || continue
      count=$((count + 1))
      echo "+ $command"
      # In this shell, so that an export carries over to the next command.
      eval "${command//DIR/$work/prefix}" >"$work/out.$count" 2>&1 ||
        { cat "$work/out.$count"; fail "the README command failed: $command"; }
      # A filter that matches nothing still succeeds: it must have run tests.
      case "$command" in
        ctest*) grep -q 'tests passed, 0 tests failed out of [1-9]' "$work/out.$count" ||
          fail "ran no tests: $command" ;;
        *--gtest_filter*) grep -q '^\[  PASSED  \] [1-9]' "$work/out.$count" || fail "ran no tests: $command" ;;
      esac
    done
    echo "readme_commands: $count commands run as shown"
    ;;
  known)
    for command in "${all[@]}"; do
      is_run "$command" && continue
      check_known "$command" || fail "README.md shows a command that no check knows: $command"
      echo "readme_commands: checked: $command"
    done
    ;;
  *) fail "unknown mode $mode" ;;
esac
