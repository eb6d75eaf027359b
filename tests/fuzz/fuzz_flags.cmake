# Compiler flags of the fuzzing tree (TL_FUZZ): clang only. Every library is
# built with libFuzzer's coverage instrumentation and AddressSanitizer with
# UndefinedBehaviorSanitizer, so that the harnesses see and guard the system
# code itself; only the harness programs link libFuzzer's driver.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
endif()
if(NOT TL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TL_FUZZ brings its own sanitizers: leave TL_SANITIZE empty")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -O1 -g)
add_link_options(-fsanitize=address,undefined)
