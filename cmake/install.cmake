# Installation and packaging: the two programs, the manual page (twinexr's
# page is a link to twinex's), the bash completion for both names, and a
# CPack configuration whose DEB generator makes the Debian package:
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -B <output directory>

include(GNUInstallDirs)

install(TARGETS twinex twinexr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The links are made in the build tree and installed as links.
set(TWINEX_LINK_DIR ${CMAKE_CURRENT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${TWINEX_LINK_DIR}/man1 ${TWINEX_LINK_DIR}/completions)
file(CREATE_LINK twinex.1 ${TWINEX_LINK_DIR}/man1/twinexr.1 SYMBOLIC)
file(CREATE_LINK twinex ${TWINEX_LINK_DIR}/completions/twinexr SYMBOLIC)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/twinex.1 ${TWINEX_LINK_DIR}/man1/twinexr.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file of the command's
# own name.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/twinex.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME twinex)
install(FILES ${TWINEX_LINK_DIR}/completions/twinexr
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME twinex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TWINEX developers")
set(CPACK_PACKAGE_CONTACT "TWINEX developers <twinex@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find duplicate textures in WAD2 texture archives")
# Debian's description lines stay below 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "twinex reads WAD2 texture archives, the palette-indexed, mip-mapped"
  "texture archives of mid-1990s 3D engines, and reports byte-identical"
  "textures within and across archives, textures with the same pixels in"
  "another arrangement, repeated texture names, and the status of every"
  "texture of one archive against a collection. It never changes a file.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://example.org/twinex)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TWINEX developers <twinex@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(TWINEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TWINEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-dev the dependencies cannot be computed: the C and C++
  # runtime libraries of the toolchain the project builds with.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
endif()

include(CPack)
