# Toolchain file: the Windows module for 32-bit x86 (i686) with mingw-w64.
#   cmake -S . -B build/windows/i686 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Float arithmetic in SSE2, as on x86_64: x87's wider intermediates would
# change the bits of the dither and the decoder. 32-bit Windows callers keep
# only 4-byte stack alignment, so every function realigns its frame.
# scripts/build-deps builds libogg and libopus with the same flags.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
