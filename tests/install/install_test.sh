#!/usr/bin/env bash
# The installed tree as a Linux host meets it: `cmake --install` into a
# temporary prefix, then, against that prefix alone (no source or build tree
# on any include or library path):
#
#   install     installs, and checks the tree holds the headers, the runtime,
#               the module and both package descriptions
#   headers     header_alone.cpp compiles with only PREFIX/include;
#               guid_order.cpp (the documented <initguid.h>-first order)
#               links and prints the ids the hosting guide gives
#   cmake       examples/ configured with find_package(Tessaline CONFIG) and
#               built; decode_to_wav's WAV files equal the installed
#               tessaline-decode's (stereo, and 5.1 with its channels moved)
#   pkgconfig   decode_to_wav built with pkg-config tessaline, the same runs
#
#   install_test.sh MODE SOURCE_DIR BUILD_DIR WORK_DIR CXX CORPUS_WRITER
set -euo pipefail
mode="$1" source="$2" build="$3" work="$4" cxx="$5" corpus_writer="$6"
prefix="$work/prefix"

fail() { echo "install_test: FAIL $*" >&2; exit 1; }

# Decodes the inputs with the example and the installed tool; the files must be equal.
compare_with_tool() {
  local example="$1" name input
  "$corpus_writer" "$work/corpus" >/dev/null || fail "tl_write_opus_corpus"
  for input in "$source/samples/sample.opus" "$work/corpus/surround6.opus"; do
    name="$(basename "$input" .opus)"
    # The module comes from the path the package gave the build.
    env -u TESSALINE_MODULE "$example" "$input" "$work/$name.example.wav" || fail "$example $input"
    "$prefix/bin/tessaline-decode" --quiet "$input" "$work/$name.tool.wav" || fail "tessaline-decode $input"
    cmp "$work/$name.example.wav" "$work/$name.tool.wav" || fail "$name: decode_to_wav's WAV differs from the tool's"
    echo "install_test: $name: decode_to_wav's WAV equals tessaline-decode's ($(stat -c %s "$work/$name.example.wav") bytes)"
  done
}

case "$mode" in
  install)
    rm -rf "$work"
    mkdir -p "$work"
    cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
    for file in include/tessaline/tessaline.h include/tessaline/sdk.h include/tessaline/platform/dshow.h \
      include/tessaline/platform/initguid.h include/tessaline/platform/runtime_classes.h \
      lib/libtlplatform.so lib/tessaline.so bin/tessaline-decode \
      lib/cmake/Tessaline/TessalineConfig.cmake lib/cmake/Tessaline/TessalineConfigVersion.cmake \
      lib/pkgconfig/tessaline.pc; do
      [ -f "$prefix/$file" ] || fail "the installed tree lacks $file"
    done
    (cd "$prefix" && find . -type f | sort)
    ;;
  headers)
    "$cxx" -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" -c "$source/tests/install/header_alone.cpp" \
      -o "$work/header_alone.o" || fail "tessaline/tessaline.h does not compile alone"
    "$cxx" -std=c++17 -Wall -Wextra -Werror -I"$prefix/include" "$source/tests/install/guid_order.cpp" \
      -o "$work/guid_order" || fail "the documented <initguid.h> order does not build"
    ids="$("$work/guid_order")" || fail "guid_order"
    echo "$ids"
    clsid="$(echo "$ids" | awk '$1 == "CLSID_Tessaline" { print $2 }')"
    iid="$(echo "$ids" | awk '$1 == "IID_ICorvaneParam" { print $2 }')"
    guide="$source/docs/hosting.md"
    grep -qF "\`$clsid\`" "$guide" || fail "the hosting guide does not give the class id $clsid"
    grep -qF "\`$iid\`" "$guide" || fail "the hosting guide does not give the interface id $iid"
    # The guide's DEFINE_GUID lines are the headers' own.
    for header in filter_class.h corvane_param.h; do
      line="$(grep '^DEFINE_GUID' "$prefix/include/tessaline/$header")"
      grep -qxF "$line" "$guide" || fail "the hosting guide lacks the line: $line"
    done
    echo "install_test: the headers compile alone; the guide's ids are the headers'"
    ;;
  cmake)
    cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      >/dev/null || fail "examples/ does not configure against the prefix"
    cmake --build "$work/cmake-build" >/dev/null || fail "examples/ does not build against the prefix"
    module="$(grep '^Tessaline_DIR' "$work/cmake-build/CMakeCache.txt")"
    echo "install_test: $module"
    compare_with_tool "$work/cmake-build/decode_to_wav"
    ;;
  pkgconfig)
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    module="$(pkg-config --variable=module tessaline)" || fail "pkg-config --variable=module tessaline"
    [ -f "$module" ] || fail "pkg-config's module variable names no file: $module"
    # shellcheck disable=SC2046  # the flags are words
    "$cxx" -std=c++17 "$source/examples/decode_to_wav.cpp" -DTESSALINE_MODULE_PATH="\"$module\"" \
      $(pkg-config --cflags --libs tessaline) -o "$work/decode_to_wav.pc" || fail "decode_to_wav with pkg-config"
    LD_LIBRARY_PATH="$prefix/lib" compare_with_tool "$work/decode_to_wav.pc"
    ;;
  *) fail "unknown mode $mode" ;;
esac
