find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(JPEG REQUIRED)
include(cmake/OrbiskJpegli.cmake)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# The core opens libheif when it first reads a HEIF file (loading it and its codecs at every start
# costs each photo's run), so it compiles against the header alone; tests link the library.
add_library(orbisk_heif_headers INTERFACE)
target_include_directories(orbisk_heif_headers SYSTEM INTERFACE ${HEIF_INCLUDE_DIRS})

find_path(ORBISK_STB_INCLUDE_DIR stb/stb_image_resize.h PATHS /usr/include REQUIRED)
add_library(orbisk_stb INTERFACE)
target_include_directories(orbisk_stb SYSTEM INTERFACE "${ORBISK_STB_INCLUDE_DIR}")

# The desktop application only; the core and the command-line modes never link Qt.
if(NOT ORBISK_SANITIZE)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Gui DBus Svg)
endif()

find_program(ORBISK_SYSTEM_JPEGTRAN jpegtran REQUIRED)

if(ORBISK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORBISK_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
endif()
