# Installation and packaging: the two programs, the manual page (twinexr's
# page is a link to twinex's), the bash completion for both names, the
# copyright file and a CPack configuration whose DEB generator makes the
# Debian package:
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -B <output directory>

include(GNUInstallDirs)

install(TARGETS twinex twinexr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page is installed compressed, as Debian wants it: gzip -9, and
# -n keeps the name and time out of the header, so that the same page gives
# the same bytes. The links are made in the build tree and installed as
# links.
find_program(TWINEX_GZIP gzip REQUIRED)
set(TWINEX_INSTALL_STAGE ${CMAKE_CURRENT_BINARY_DIR}/install-files)
set(TWINEX_MAN_PAGE_GZ ${TWINEX_INSTALL_STAGE}/man1/twinex.1.gz)
file(MAKE_DIRECTORY ${TWINEX_INSTALL_STAGE}/man1 ${TWINEX_INSTALL_STAGE}/completions)
add_custom_command(
  OUTPUT ${TWINEX_MAN_PAGE_GZ}
  COMMAND ${TWINEX_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/doc/twinex.1 > ${TWINEX_MAN_PAGE_GZ}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/twinex.1
  COMMENT "Compressing the manual page")
add_custom_target(twinex_man_page ALL DEPENDS ${TWINEX_MAN_PAGE_GZ})
file(CREATE_LINK twinex.1.gz ${TWINEX_INSTALL_STAGE}/man1/twinexr.1.gz SYMBOLIC)
file(CREATE_LINK twinex ${TWINEX_INSTALL_STAGE}/completions/twinexr SYMBOLIC)

install(FILES ${TWINEX_MAN_PAGE_GZ} ${TWINEX_INSTALL_STAGE}/man1/twinexr.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file of the command's
# own name.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/twinex.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME twinex)
install(FILES ${TWINEX_INSTALL_STAGE}/completions/twinexr
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The copyright file, in Debian's machine-readable form, made from the two
# licences the sources carry: the program's (LICENSE) and the built-in
# palette's (data/palette/COPYING). Each licence text is the file after its
# copyright lines (up to the first empty line), every line indented by one
# space and an empty line written as " .".
function(twinex_license_paragraph file out_var)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(paragraph "")
  set(in_text FALSE)
  foreach(line IN LISTS lines)
    if(in_text)
      if(line STREQUAL "")
        string(APPEND paragraph " .\n")
      else()
        string(APPEND paragraph " ${line}\n")
      endif()
    elseif(line STREQUAL "")
      set(in_text TRUE)
    endif()
  endforeach()
  set(${out_var} "${paragraph}" PARENT_SCOPE)
endfunction()
twinex_license_paragraph(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE TWINEX_LICENSE_TEXT)
twinex_license_paragraph(${CMAKE_CURRENT_SOURCE_DIR}/data/palette/COPYING TWINEX_PALETTE_LICENSE_TEXT)
string(CONCAT TWINEX_COPYRIGHT
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: twinex\n"
  "Upstream-Contact: TWINEX developers <twinex@example.org>\n"
  "Source: https://example.org/twinex\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the TWINEX developers\n"
  "License: Expat\n"
  "${TWINEX_LICENSE_TEXT}"
  "\n"
  "Files: data/palette/*\n"
  "Copyright: 2019-2023 Contributors to the LibreQuake project\n"
  "Comment: The standard palette, built into the program.\n"
  "License: BSD-3-clause\n"
  "${TWINEX_PALETTE_LICENSE_TEXT}")
file(CONFIGURE OUTPUT ${TWINEX_INSTALL_STAGE}/copyright CONTENT "${TWINEX_COPYRIGHT}" @ONLY)
install(FILES ${TWINEX_INSTALL_STAGE}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian wants a changelog beside the copyright file, compressed like the
# manual page.
set(TWINEX_RELEASE_DATE "Wed, 23 Dec 2026 12:00:00 +0000")
file(CONFIGURE OUTPUT ${TWINEX_INSTALL_STAGE}/changelog CONTENT
"twinex (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- TWINEX developers <twinex@example.org>  ${TWINEX_RELEASE_DATE}
" @ONLY)
set(TWINEX_CHANGELOG_GZ ${TWINEX_INSTALL_STAGE}/changelog.gz)
add_custom_command(
  OUTPUT ${TWINEX_CHANGELOG_GZ}
  COMMAND ${TWINEX_GZIP} -9 -n -c ${TWINEX_INSTALL_STAGE}/changelog > ${TWINEX_CHANGELOG_GZ}
  DEPENDS ${TWINEX_INSTALL_STAGE}/changelog
  COMMENT "Compressing the changelog")
add_custom_target(twinex_changelog ALL DEPENDS ${TWINEX_CHANGELOG_GZ})
install(FILES ${TWINEX_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
  # runtime libraries of the toolchain the project builds with, and libpng.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libpng16-16 (>= 1.6)")
endif()

include(CPack)
