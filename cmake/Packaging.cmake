# Installation in the standard places and the Debian package (make package).
# Only the program and what it reads at run time are installed: the local
# service, the tests and the benchmarks have no install rules.
include(GNUInstallDirs)

set(SNAPLARK_PACKAGE_NAME "snaplark-desktop")
set(_doc "${CMAKE_INSTALL_DATADIR}/doc/${SNAPLARK_PACKAGE_NAME}")
# paths::resource_dir finds icons/ and fonts/ in ../share/snaplark beside bin/.
set(_res "${CMAKE_INSTALL_DATADIR}/snaplark")

install(TARGETS snaplark RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(TARGET snaplark_loopback)
  # Beside bin/ as lib/snaplark/modules, also inside a relocated tree (one
  # level below lib/snaplark: not a directory ldconfig would be run for).
  install(TARGETS snaplark_loopback LIBRARY DESTINATION "lib/snaplark/modules")
  set_target_properties(snaplark PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/snaplark/modules")
endif()
if(TARGET snaplark-net)
  # The network helper, found from the program's directory (http_helper.cpp).
  install(TARGETS snaplark-net RUNTIME DESTINATION "lib/snaplark/modules")
endif()
file(GLOB _icons "${CMAKE_SOURCE_DIR}/icons/*.svg")
install(FILES ${_icons} "${CMAKE_BINARY_DIR}/src/icons/snaplark.ico" ${SNAPLARK_BRAND_PNGS}
  DESTINATION "${_res}/icons")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/fonts/" DESTINATION "${_res}/fonts"
  FILES_MATCHING PATTERN "*.ttf" PATTERN "OFL.txt")
install(FILES "${CMAKE_SOURCE_DIR}/icons/snaplark.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME de.fotarra.Snaplark.svg)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/de.fotarra.Snaplark.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

# Debian's documentation files: the copyright, and the changelog and manual
# page compressed without a time stamp, so the package is reproducible.
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  set(_gz_dir "${CMAKE_BINARY_DIR}/packaging")
  add_custom_command(OUTPUT "${_gz_dir}/changelog.gz" "${_gz_dir}/snaplark.1.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_gz_dir}"
    COMMAND ${GZIP_PROGRAM} -9nc "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" > "${_gz_dir}/changelog.gz"
    COMMAND ${GZIP_PROGRAM} -9nc "${CMAKE_SOURCE_DIR}/packaging/snaplark.1" > "${_gz_dir}/snaplark.1.gz"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" "${CMAKE_SOURCE_DIR}/packaging/snaplark.1")
  add_custom_target(snaplark_packaging_docs ALL DEPENDS "${_gz_dir}/changelog.gz" "${_gz_dir}/snaplark.1.gz")
  install(FILES "${_gz_dir}/changelog.gz" DESTINATION "${_doc}")
  install(FILES "${_gz_dir}/snaplark.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright" DESTINATION "${_doc}")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${SNAPLARK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Fotarra")
set(CPACK_PACKAGE_CONTACT "Snaplark Desktop <desktop@fotarra.de>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screenshot tool with upload to Fotarra")
# CPack puts the summary above this as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Snaplark Desktop lives in the system tray and captures a screen region,
the whole desktop or the active window on a hotkey. Captures are annotated
(pen, arrows, shapes, numbered steps, text, redaction) and then uploaded to
the user's Fotarra account with the link put on the clipboard, copied as an
image, saved as a file or read by local text recognition. The user
interface is German.")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://fotarra.de")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The libraries the program links come from dpkg-shlibdeps; the programs it
# calls are recommended: without them it still runs and says what is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl and libcrypto are opened at run time, and QtSvg comes through Qt's
# image and icon plugins for the SVG icons: dpkg-shlibdeps sees none of them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libssl3, libqt5svg5 (>= 5.15)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "xclip | xsel, wl-clipboard, libnotify-bin, xdg-utils, tesseract-ocr, tesseract-ocr-deu, qt5-image-formats-plugins, qttranslations5-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdotool, xdg-desktop-portal, spectacle | grim | gnome-screenshot")
include(CPack)
