# jpegli, the JPEG library that orbisk-encode encodes with, as scripts/setup-jpegli.sh builds it:
# static archives of jpegli and Highway in a cache folder named by the recipe's key, so that this
# tree uses the build of exactly its own recipe. ORBISK_JPEGLI_ROOT, when set, names another folder
# of that layout instead.
set(ORBISK_JPEGLI_ROOT "" CACHE PATH "jpegli and Highway as scripts/setup-jpegli.sh builds them (empty: this tree's cache folder)")
# The same files in the same order as the script's key (the patches in name order, as its glob).
file(GLOB ORBISK_JPEGLI_PATCHES "${PROJECT_SOURCE_DIR}/cmake/jpegli/patches/*.patch")
list(SORT ORBISK_JPEGLI_PATCHES)
set(ORBISK_JPEGLI_RECIPE
  "${PROJECT_SOURCE_DIR}/cmake/jpegli/sources.txt"
  "${PROJECT_SOURCE_DIR}/cmake/jpegli/CMakeLists.txt"
  "${PROJECT_SOURCE_DIR}/cmake/jpegli/quantized_coefficients.h"
  "${PROJECT_SOURCE_DIR}/cmake/jpegli/quantized_coefficients.cc"
  ${ORBISK_JPEGLI_PATCHES}
  "${PROJECT_SOURCE_DIR}/scripts/setup-jpegli.sh")
set(recipe "")
foreach(file IN LISTS ORBISK_JPEGLI_RECIPE)
  file(READ "${file}" text)
  string(APPEND recipe "${text}")
endforeach()
string(SHA256 key "${recipe}")
string(SUBSTRING "${key}" 0 16 key)
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cache "$ENV{XDG_CACHE_HOME}/orbisk")
else()
  set(cache "$ENV{HOME}/.cache/orbisk")
endif()
set(root "${ORBISK_JPEGLI_ROOT}")
if(root STREQUAL "")
  set(root "${cache}/jpegli-${key}")
  # A changed recipe names another folder: configure again when it changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORBISK_JPEGLI_RECIPE})
endif()

set(ORBISK_JPEGLI_LIBRARY "${root}/lib/libjpegli-static.a")
set(ORBISK_HWY_LIBRARY "${root}/lib/libhwy.a")
if(NOT EXISTS "${ORBISK_JPEGLI_LIBRARY}" OR NOT EXISTS "${ORBISK_HWY_LIBRARY}")
  message(FATAL_ERROR "jpegli is not built in ${root}: run scripts/setup-debian.sh "
    "(or scripts/setup-jpegli.sh), which builds it there once")
endif()
add_library(orbisk_hwy STATIC IMPORTED)
set_target_properties(orbisk_hwy PROPERTIES IMPORTED_LOCATION "${ORBISK_HWY_LIBRARY}")
# jpegli's encoding interface; its headers include the system's libjpeg-turbo jpeglib.h, which it
# was built against. Only jpegli_ names are defined, so it links beside libjpeg-turbo's jpeg_ ones.
add_library(orbisk_jpegli STATIC IMPORTED)
set_target_properties(orbisk_jpegli PROPERTIES
  IMPORTED_LOCATION "${ORBISK_JPEGLI_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${root}/include"
  INTERFACE_LINK_LIBRARIES "orbisk_hwy;Threads::Threads")
unset(root)
unset(recipe)
unset(text)
unset(key)
unset(cache)
