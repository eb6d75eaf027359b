# The Windows form, cross-built with mingw-w64 (cmake/mingw-<arch>.cmake):
# the module and the Wine test programs only. Included by the top-level
# CMakeLists.txt in place of the Linux dependencies.
#
# libogg and libopus are static archives cross-built by scripts/build-deps
# into TL_WINDOWS_DEPS (include/, lib/). They are offered under the same
# target names pkg-config gives them on Linux, so the folders link the same
# names on both platforms.

set(TL_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/build/deps/windows-${CMAKE_SYSTEM_PROCESSOR}"
    CACHE PATH "Install prefix of the cross-built libogg and libopus (scripts/build-deps windows-<arch>)")

foreach(lib ogg opus)
  if(NOT EXISTS "${TL_WINDOWS_DEPS}/lib/lib${lib}.a")
    message(FATAL_ERROR "${TL_WINDOWS_DEPS}/lib/lib${lib}.a is missing: "
                        "run scripts/build-deps windows-${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endforeach()

add_library(PkgConfig::OGG STATIC IMPORTED)
set_target_properties(PkgConfig::OGG PROPERTIES
  IMPORTED_LOCATION "${TL_WINDOWS_DEPS}/lib/libogg.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TL_WINDOWS_DEPS}/include")
# As pkg-config's opus.pc: both <opus/opus.h> and <opus.h> resolve.
add_library(PkgConfig::OPUS STATIC IMPORTED)
set_target_properties(PkgConfig::OPUS PROPERTIES
  IMPORTED_LOCATION "${TL_WINDOWS_DEPS}/lib/libopus.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TL_WINDOWS_DEPS}/include;${TL_WINDOWS_DEPS}/include/opus")

# The same definitions scripts/check-windows compiles with: Windows 7 API
# level, wide-character Win32 names.
add_compile_definitions(_WIN32_WINNT=0x0601 UNICODE _UNICODE)

# Static C, C++ and thread runtimes in every module and program: what is
# imported comes only from the system's own DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)

# The system libraries behind Win32, COM, OLE automation, the registry and
# the DirectShow GUIDs, for everything built on the base classes.
set(TL_WINDOWS_SYSTEM_LIBS strmiids uuid ole32 oleaut32 advapi32 user32 kernel32)

# Modules and programs side by side in the build directory
# (build/windows/<arch>/tessaline.ax and the test programs).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
