# `make package`: a Debian package of the binary and the man page, by CPack.
# The dependencies are what dpkg-shlibdeps finds the binary linked against.

set(QUILLO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillo)

# Debian wants a copyright file and a compressed changelog in the package's
# documentation folder; neither belongs to an ordinary `make install`.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${QUILLO_DOC_DIR}
        COMPONENT package_docs EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillo Project")
set(CPACK_PACKAGE_CONTACT "The Quillo Project <quillo@quillo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen pager for text files")
set(CPACK_PACKAGE_DESCRIPTION "Quillo loads a text file whole and shows it on a full-screen display: a
title row in black on light grey, the text in white on blue, and a status row
with the file's name, its line count, the free memory and the lines in view.
Up, Down, Page Up, Page Down, Home and End move; Esc leaves.
.
Three rules to know: lines end at CR LF or a lone CR, not at LF, so a file
with Unix line ends shows as one long line (sed gives it CR LF ends, as
quillo(1) shows); every byte is shown as its code page 437 glyph, so UTF-8
text shows as the glyphs of its bytes and nothing in a file can change the
terminal; and there are no options: a word that is not an openable file,
--help included, ends quillo silently with status 0.")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://quillo.example.org")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quillo;ALL;/;${CMAKE_BINARY_DIR};quillo;package_docs;/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
