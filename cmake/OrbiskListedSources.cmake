# Every source of a target is listed by name in its CMakeLists.txt. Where a file left off such a
# list would go unnoticed (a test, a fuzz target or a benchmark nobody builds), the folder is
# checked against the list at configure time, and again whenever a matching file appears.

# orbisk_require_listed(PATTERN pattern LISTED file...) fails the configure step when a file
# below the calling folder matches `pattern` (relative to it, e.g. "*_test.cpp") but is not among
# `LISTED` (paths relative to the calling folder).
function(orbisk_require_listed)
  cmake_parse_arguments(ARG "" "PATTERN" "LISTED" ${ARGN})
  file(GLOB_RECURSE found RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN}")
  list(REMOVE_ITEM found ${ARG_LISTED})
  if(found)
    list(JOIN found "\n  " unlisted)
    message(FATAL_ERROR "Not listed in ${CMAKE_CURRENT_LIST_FILE}:\n  ${unlisted}")
  endif()
endfunction()
