# Shared part of the mingw-w64 toolchain files: the caller sets
# CMAKE_SYSTEM_PROCESSOR and TL_MINGW_TRIPLE first.
#
# The posix thread model of Debian's mingw-w64 g++ (as scripts/check-windows
# uses); its winpthread, like libgcc and libstdc++, is linked statically by the
# Windows build, so the module needs no DLL beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TL_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TL_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the cross environment (and the prefixes the
# build names itself), never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${TL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
