# SPDX-License-Identifier: MIT
# Debian packages of the install's three components, by CPack:
#   libgp2xsynth2     runtime: the shared library (named for its SONAME)
#   libgp2xsynth-dev  development: headers, static library, .so link,
#                     CMake and pkg-config files
#   songtool          songtool, songtool(1), its bash completion
#
#   cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DCMAKE_INSTALL_PREFIX=/usr -DGP2XSYNTH_DEBIAN=ON
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
#
# dpkg-shlibdeps finds each package's library dependencies; the library
# package carries a shlibs file for the packages built against it. Each
# package has the copyright file and changelog Debian's policy asks for.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "GP2XSYNTH_DEBIAN lays out a Debian package: configure with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
if(NOT GP2XSYNTH_SHARED OR NOT TARGET songtool)
  message(FATAL_ERROR "the Debian packages need the shared library and songtool")
endif()

# Whoever builds packages to hand out names themselves here.
set(GP2XSYNTH_MAINTAINER "gp2xsynth developers <maintainers@gp2xsynth.invalid>" CACHE STRING
    "The packages' Maintainer field: NAME <ADDRESS>")
set(GP2XSYNTH_DEB_LIB libgp2xsynth${GP2XSYNTH_ABI_VERSION})
set(GP2XSYNTH_DEB_DEV libgp2xsynth-dev)
set(GP2XSYNTH_DEB_TOOL songtool)
set(GP2XSYNTH_DEB_DIR ${CMAKE_BINARY_DIR}/debian)

# The copyright file in Debian's machine-readable format, and a changelog
# entry for the version, compressed without a time stamp.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "^MIT License\n\n(Copyright [^\n]*)\n\n" "" licence_body "${licence_text}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${licence_text}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" licence_body "${licence_body}")
string(STRIP "${licence_body}" licence_body)
file(WRITE ${GP2XSYNTH_DEB_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: gp2xsynth

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
 ${licence_body}
")
# (SOURCE_DATE_EPOCH, when set, gives the date.)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${GP2XSYNTH_DEB_DIR}/changelog
"gp2xsynth (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}: see the project's history.

 -- ${GP2XSYNTH_MAINTAINER}  ${changelog_date}
")
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${GP2XSYNTH_DEB_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${GP2XSYNTH_DEB_DIR}/changelog > ${GP2XSYNTH_DEB_DIR}/changelog.gz
  DEPENDS ${GP2XSYNTH_DEB_DIR}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(gp2xsynth_deb_changelog ALL DEPENDS ${GP2XSYNTH_DEB_DIR}/changelog.gz)
foreach(pair runtime:${GP2XSYNTH_DEB_LIB} development:${GP2XSYNTH_DEB_DEV} songtool:${GP2XSYNTH_DEB_TOOL})
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${GP2XSYNTH_DEB_DIR}/copyright ${GP2XSYNTH_DEB_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME gp2xsynth)
set(CPACK_PACKAGE_VENDOR "gp2xsynth developers")
set(CPACK_PACKAGE_CONTACT "${GP2XSYNTH_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tracker-style synthesizer of the GP2X handheld")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime development songtool)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GP2XSYNTH_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${GP2XSYNTH_DEB_LIB})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its own control files rather than CPack's generated ones: a shlibs file
# (a program built against this version needs at least this version of
# the ABI's package) and the ldconfig trigger Debian's policy asks for, in
# place of maintainer scripts that call ldconfig (CPack writes those unless
# the package brings its own, which here have nothing to do).
file(WRITE ${GP2XSYNTH_DEB_DIR}/control/shlibs
  "libgp2xsynth ${GP2XSYNTH_ABI_VERSION} ${GP2XSYNTH_DEB_LIB} (>= ${PROJECT_VERSION})\n")
file(WRITE ${GP2XSYNTH_DEB_DIR}/control/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  file(WRITE ${GP2XSYNTH_DEB_DIR}/control/${script} "#!/bin/sh\nset -e\n")
  file(CHMOD ${GP2XSYNTH_DEB_DIR}/control/${script} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${GP2XSYNTH_DEB_DIR}/control/shlibs
  ${GP2XSYNTH_DEB_DIR}/control/triggers ${GP2XSYNTH_DEB_DIR}/control/postinst ${GP2XSYNTH_DEB_DIR}/control/postrm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"tracker-style synthesizer of the GP2X handheld: shared library
gp2xsynth plays songs written as plain text (a tempo, one instrument per
channel, patterns of notes and commands, a track per channel) bit for bit
as the GP2X handheld's player does, in integer arithmetic.
.
This package holds the shared library, whose C interface other programs
and languages (Python's ctypes, other foreign-function interfaces) load.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${GP2XSYNTH_DEB_DEV})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${GP2XSYNTH_DEB_LIB} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"tracker-style synthesizer of the GP2X handheld: development files
gp2xsynth plays songs written as plain text bit for bit as the GP2X
handheld's player does.
.
This package holds the C and C++ headers, the static library, and the
files CMake's find_package and pkg-config read.")

set(CPACK_DEBIAN_SONGTOOL_PACKAGE_NAME ${GP2XSYNTH_DEB_TOOL})
set(CPACK_COMPONENT_SONGTOOL_DESCRIPTION
"play, render, check and describe GP2X synthesizer songs
songtool plays songs of the GP2X handheld's tracker-style synthesizer
through ALSA, renders them to WAV, raw, FLAC, Ogg Vorbis, Opus or MP3 or
one file per channel, checks them for errors and describes their tempo,
instruments, tracks and length, with the player's own engine: a render is
the handheld's output, bit for bit.")

include(CPack)
