# Resources of the Qt shell compiled into the program, so an installation needs no icon theme and
# no particular font package: symbols from Debian's bootstrap-icons set and the serif face used
# for the product name when the system has no Georgia.
find_path(ORBISK_BOOTSTRAP_ICONS_DIR shield-lock.svg
  PATHS /usr/share/bootstrap-icons/svg /usr/share/bootstrap-icons NO_DEFAULT_PATH REQUIRED)
find_file(ORBISK_PRODUCT_FONT DejaVuSerif-Bold.ttf
  PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)

# Every icon a symbol of the window maps to (Orbisk/app/widgets/symbols.cpp).
set(ORBISK_SYMBOL_ICONS
  shield-lock images stars search image arrows-angle-expand infinity exclamation-circle
  check-circle-fill dash-circle arrow-repeat files layout-sidebar-inset camera
  chevron-left arrows-angle-contract exclamation-triangle)

function(orbisk_add_app_resources target)
  set(icons)
  foreach(name IN LISTS ORBISK_SYMBOL_ICONS)
    set(file "${ORBISK_BOOTSTRAP_ICONS_DIR}/${name}.svg")
    set_source_files_properties("${file}" PROPERTIES QT_RESOURCE_ALIAS "${name}.svg")
    list(APPEND icons "${file}")
  endforeach()
  qt_add_resources(${target} orbisk_symbols PREFIX "/symbols" FILES ${icons})
  set_source_files_properties("${ORBISK_PRODUCT_FONT}" PROPERTIES QT_RESOURCE_ALIAS "product-serif-bold.ttf")
  qt_add_resources(${target} orbisk_fonts PREFIX "/fonts" FILES "${ORBISK_PRODUCT_FONT}")
endfunction()
