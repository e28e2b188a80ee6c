# The Debian package orbisk_VERSION_ARCH.deb, made by CPack's DEB generator from what
# `cmake --install` installs, under /usr (scripts/package.sh runs it and lintian).
set(ORBISK_PACKAGE_MAINTAINER "The Orbisk developers <developers@orbisk.org>")

# Debian wants a copyright file and a compressed changelog in the package's documentation folder;
# other installations get them too.
set(ORBISK_CHANGELOG "${CMAKE_BINARY_DIR}/share/doc/orbisk/changelog")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${ORBISK_CHANGELOG}" @ONLY)
add_custom_command(
  OUTPUT "${ORBISK_CHANGELOG}.gz"
  COMMAND gzip -9 -n -k -f "${ORBISK_CHANGELOG}"
  DEPENDS "${ORBISK_CHANGELOG}"
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(orbisk_changelog ALL DEPENDS "${ORBISK_CHANGELOG}.gz")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${ORBISK_CHANGELOG}.gz" DESTINATION share/doc/orbisk)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbisk)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ORBISK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# orbisk_VERSION_ARCH.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make photos smaller without changing their pixel dimensions")
# CPack puts the summary first; this is the extended description after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orbisk makes JPEG and HEIC photos take less space while keeping every pixel of
their resolution and never losing an original. Smart compression finds the
lowest JPEG quality whose result still passes a structural similarity and
colour-error test; Lossless compression only rewrites the JPEG data, so the
decoded pixels stay exactly the same. Results are saved as copies, into an
export folder, or over the original after an exact, verified backup.
.
The package holds the desktop application and its command-line modes, which
print JSON, process whole libraries in batches and split them between
machines.")
# Run-time libraries from the binaries themselves; what they cannot show is added: libheif, which
# is opened only when a HEIF photo is read, and Qt's platform plugins, which Qt loads by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libheif1, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, parallel")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
include(CPack)
