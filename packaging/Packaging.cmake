# Installs Korvane as a desktop program under a standard prefix and describes
# the Debian package that CPack builds from that installation:
#   bin/korvane, bin/korvane-cli
#   share/korvane/help/                 the help pages (found by the program
#                                       from bin/../share/korvane/help)
#   share/applications/                 the desktop entry (opens JPEG, PNG, BMP,
#                                       TIFF, PDF and comic archives)
#   share/icons/hicolor/*/apps/         the icon, scalable and in pixel sizes
#   share/metainfo/                     AppStream metadata
#   share/man/man1/                     korvane.1, korvane-cli.1
#   share/doc/korvane/copyright         the licence, GPL-3.0-or-later, in
#                                       Debian's machine-readable form
include(GNUInstallDirs)

set(KORVANE_APP_ID org.korvane.Korvane)
set(KORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS korvane korvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane/help)
install(FILES ${KORVANE_PACKAGING_DIR}/${KORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KORVANE_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane)

configure_file(${KORVANE_PACKAGING_DIR}/${KORVANE_APP_ID}.metainfo.xml
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/${KORVANE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${KORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${KORVANE_PACKAGING_DIR}/icons/${KORVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${KORVANE_PACKAGING_DIR}/icons/korvane-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KORVANE_APP_ID}.png)
endforeach()

# Man pages carry the version and are installed compressed, as Debian's are.
find_program(KORVANE_GZIP gzip)
configure_file(${KORVANE_PACKAGING_DIR}/man/korvane.1 ${CMAKE_CURRENT_BINARY_DIR}/packaging/korvane.1 @ONLY)
# korvane-cli's page is printed by the tool from the table its --help is
# printed from, so the two cannot drift apart.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/korvane-cli.1
                   COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:korvane-cli> --manual
                           > ${CMAKE_CURRENT_BINARY_DIR}/packaging/korvane-cli.1
                   DEPENDS korvane-cli VERBATIM)
foreach(page korvane korvane-cli)
  if(KORVANE_GZIP)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1.gz
                       COMMAND ${KORVANE_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1
                               > ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1.gz
                       DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1 VERBATIM)
    list(APPEND KORVANE_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1.gz)
  else()
    list(APPEND KORVANE_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.1)
  endif()
endforeach()
add_custom_target(korvane_man_pages ALL DEPENDS ${KORVANE_MAN_PAGES})
install(FILES ${KORVANE_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: `cpack -G DEB` in the build folder.  Shared-library
# dependencies are computed from the linked libraries (dpkg-shlibdeps: Qt,
# libjpeg, libpng, zlib, and for books libtiff, libarchive, libqpdf,
# libpoppler-cpp and libdeflate); Qt's
# platform plugins and Japanese texts are loaded at run time, so they are named.
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "The Korvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clean up scanned comic and manga pages one after another")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvane loads a queue of scanned pages and lets you straighten, trim, level,\nfilter, split or glue each page, save it and go on to the next.  The\ncommand-line tool korvane-cli applies the same operations in batch.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "Korvane developers <korvane@korvane.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-ipafont-gothic | fonts-noto-cjk, xdg-utils")
include(CPack)
