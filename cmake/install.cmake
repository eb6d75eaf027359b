# What `cmake --install` gives a Linux host beside the tool, the module and
# the platform runtime (installed by tools/CMakeLists.txt): the host-facing
# headers with the platform declarations, a CMake package and a pkg-config
# file. Included by the top-level CMakeLists.txt on Linux only.
include(CMakePackageConfigHelpers)

# The one place of each part of the installed tree.
set(TL_INSTALL_INCLUDEDIR include)
set(TL_INSTALL_LIBDIR lib)
set(TL_MODULE_FILE tessaline.so)
set(TL_PLATFORM_FILE libtlplatform.so)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/tessaline DESTINATION ${TL_INSTALL_INCLUDEDIR})

set(TL_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/TessalineConfig.cmake.in ${TL_PACKAGE_DIR}/TessalineConfig.cmake @ONLY)
write_basic_package_version_file(${TL_PACKAGE_DIR}/TessalineConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${TL_PACKAGE_DIR}/TessalineConfig.cmake ${TL_PACKAGE_DIR}/TessalineConfigVersion.cmake
        DESTINATION ${TL_INSTALL_LIBDIR}/cmake/Tessaline)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package/tessaline.pc.in ${TL_PACKAGE_DIR}/tessaline.pc @ONLY)
install(FILES ${TL_PACKAGE_DIR}/tessaline.pc DESTINATION ${TL_INSTALL_LIBDIR}/pkgconfig)
