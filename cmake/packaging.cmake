# What cpack makes of an install: on Linux a Debian package, on Windows a zip holding the
# program and its README. tools/package.sh runs it on release build folders of its own.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME tessalune)
set(CPACK_PACKAGE_VENDOR Dulcemoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dump and rebuild the files of PlayStation 2 DVD images")
set(TESSALUNE_PACKAGE_MAINTAINER "Dulcemoor" CACHE STRING
    "The Debian package's Maintainer field, a name and an address in angle brackets")
set(CPACK_PACKAGE_CONTACT "${TESSALUNE_PACKAGE_MAINTAINER}")
# Debian wants no debugging symbols in /usr/bin, and the zip's program is the release one alone.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    # Unpacked, the zip gives one folder that names the version.
    set(CPACK_PACKAGE_FILE_NAME tessalune-${PROJECT_VERSION}-windows-x64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    # The README as text that Notepad shows with its line breaks. It is read at configure time;
    # an edit of README.md configures again.
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme_text)
    string(REPLACE "\r\n" "\n" readme_text "${readme_text}")
    string(REPLACE "\n" "\r\n" readme_text "${readme_text}")
    file(WRITE ${PROJECT_BINARY_DIR}/README.txt "${readme_text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # cpack puts the summary above it as the first line.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tessalune copies every file of a PlayStation 2 DVD image
(ISO 9660 with a UDF bridge) into a folder and writes a files log; after the
files are edited it rebuilds a new image whose directory records, volume size
and UDF view describe the new layout. It also lists and checks images.")
    # The dependencies are what the binary links (ALSA for the completion sound, the C and C++
    # runtimes), as dpkg-shlibdeps from dpkg-dev reads them off the staged binary.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/res/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The manual page and the README compressed as Debian keeps them; cmake --install leaves
    # them plain.
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_debian_docs.cmake)
endif()

include(CPack)
