# The Windows module, tessaline.ax: the same module sources as the Linux
# tessaline.so (module/CMakeLists.txt builds that one), linked as a DLL that
# exports by name exactly what module/tessaline.def lists: the four COM entry
# points and libopus's decoder functions.

# Every module source except the log sink, which is its own library.
file(GLOB TL_MODULE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/module/*.cpp)
list(REMOVE_ITEM TL_MODULE_SOURCES ${CMAKE_SOURCE_DIR}/module/log_sink.cpp)

add_library(tessaline MODULE ${TL_MODULE_SOURCES} ${CMAKE_SOURCE_DIR}/module/tessaline.def
  ${CMAKE_SOURCE_DIR}/module/tessaline_version.rc)
# The version resource includes the generated tessaline_version.h.
target_include_directories(tessaline PRIVATE ${TL_GENERATED_DIR})
set_target_properties(tessaline PROPERTIES PREFIX "" OUTPUT_NAME tessaline SUFFIX ".ax")

# The module's own objects come first, then the system folders, the base
# classes (whose DllMain starts the application object) and the static
# libopus and libogg, then the system's import libraries.
target_link_libraries(tessaline PRIVATE
  tl_opus tl_splitter tl_metadata tl_log tl_baseclasses
  PkgConfig::OPUS PkgConfig::OGG
  ${TL_WINDOWS_SYSTEM_LIBS})

# Each libopus function the .def exports is pulled from the static archive by
# name (nothing in the module calls most of them).
file(STRINGS ${CMAKE_SOURCE_DIR}/module/tessaline.def TL_DEF_OPUS_LINES REGEX "^[ \t]*opus_[a-z_]+")
foreach(line ${TL_DEF_OPUS_LINES})
  string(REGEX REPLACE "^[ \t]*(opus_[a-z_]+).*" "\\1" name "${line}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # 32-bit Windows C names carry a leading underscore.
    set(name "_${name}")
  endif()
  target_link_options(tessaline PRIVATE "LINKER:--undefined=${name}")
endforeach()

# The 32-bit COM entry points are __stdcall (DllGetClassObject@12 and so on);
# the .def exports them under their plain names without a warning per name.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(tessaline PRIVATE "LINKER:--enable-stdcall-fixup")
endif()
