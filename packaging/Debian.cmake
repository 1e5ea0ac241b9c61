# The Debian package: `cpack -G DEB` in a build folder (`make deb` makes a Release one).
# It installs below /usr what `cmake --install` installs, plus the copyright file and
# the Debian changelog that every Debian package carries; dpkg-shlibdeps finds the
# run-time dependencies.

# The Maintainer field: this setting, else DEBFULLNAME and DEBEMAIL from the
# environment as Debian's own tools read them, else a placeholder.
set(QUILTVIEW_PACKAGE_MAINTAINER ""
    CACHE STRING "The Maintainer of the Debian package, as \"Name <address>\"; empty: from DEBFULLNAME and DEBEMAIL")
set(QUILTVIEW_DEB_MAINTAINER "${QUILTVIEW_PACKAGE_MAINTAINER}")
if(NOT QUILTVIEW_DEB_MAINTAINER AND "$ENV{DEBEMAIL}" MATCHES "^[^<>]+ <[^<>]+@[^<>]+>$")
  set(QUILTVIEW_DEB_MAINTAINER "$ENV{DEBEMAIL}")
elseif(NOT QUILTVIEW_DEB_MAINTAINER AND "$ENV{DEBEMAIL}" MATCHES "@" AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
  set(QUILTVIEW_DEB_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(NOT QUILTVIEW_DEB_MAINTAINER)
  set(QUILTVIEW_DEB_MAINTAINER "Quiltview developers <quiltview@example.org>")
endif()
set(QUILTVIEW_DEB_RELEASE 1)
set(QUILTVIEW_DEB_VERSION "${PROJECT_VERSION}-${QUILTVIEW_DEB_RELEASE}")

# The changelog's one entry, dated to the day of configuring (SOURCE_DATE_EPOCH, when
# set, fixes it for a reproducible build).
string(TIMESTAMP QUILTVIEW_PACKAGE_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${GZIP} -9 -n -f -k ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
  VERBATIM)
add_custom_target(quiltview-debian-changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
# Only the package installs these: a plain `cmake --install` leaves them out.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quiltview
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quiltview)
set(CPACK_PACKAGE_VENDOR "the Quiltview developers")
set(CPACK_PACKAGE_CONTACT "${QUILTVIEW_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make an HTML page of thumbnails from JPEG photographs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package from every component, the package-only one included.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified desktop man debian)

set(CPACK_DEBIAN_PACKAGE_NAME quiltview)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILTVIEW_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# "Open in browser" goes through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
Quiltview turns a set of JPEG photographs into one HTML page: a table of
100-pixel-wide thumbnails, each linking to a byte-for-byte copy of its picture
and followed by a caption.

The window program, quiltview, browses folders, collects pictures and their
captions, edits the HTML around the table and sets columns, border, caption
position and thumbnail quality with a live preview. quiltview-cli writes the
same page from the command line, for scripts and large sets of pictures.]])

include(CPack)
