# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place, under GNUInstallDirs, in three
# components (the Debian packages of cmake/debian.cmake follow them):
#   runtime      libgp2xsynth.so.N, the shared library
#   development  the public headers, libgp2xsynth.a, the libgp2xsynth.so
#                link, a CMake package (find_package(gp2xsynth CONFIG):
#                gp2xsynth::gp2xsynth, static, and gp2xsynth::gp2xsynth_shared)
#                and a pkg-config file
#   songtool     bin/songtool, its manual page songtool(1) and its bash
#                completion
# A plain install takes all three; --component NAME one of them.
include(CMakePackageConfigHelpers)

set(GP2XSYNTH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gp2xsynth)

# The library is static C++, so a program that the C compiler links also
# needs the C++ runtime: what the C++ compiler links beyond the C
# compiler's own libraries (libstdc++ and libm with GCC).
set(GP2XSYNTH_RUNTIME_LIBS ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM GP2XSYNTH_RUNTIME_LIBS ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(APPEND GP2XSYNTH_RUNTIME_LIBS m)  # fmod: the C compiler may not add it
list(REMOVE_DUPLICATES GP2XSYNTH_RUNTIME_LIBS)
foreach(lib IN LISTS GP2XSYNTH_RUNTIME_LIBS)
  target_link_libraries(gp2xsynth INTERFACE $<INSTALL_INTERFACE:${lib}>)
endforeach()

install(TARGETS gp2xsynth EXPORT gp2xsynthTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# `cmake --install --strip` (and CPack) strips the programs and the shared
# library; the static library keeps its symbols and loses its debug
# information.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:gp2xsynth>\")
  endif()" COMPONENT development)
if(GP2XSYNTH_SHARED)
  install(TARGETS gp2xsynth_shared EXPORT gp2xsynthTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# The two faces alone: the engine's records stay inside the library.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.h
  ${CMAKE_CURRENT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gp2xsynth COMPONENT development)

# The licence travels with the library: embedding it needs the notice.
# (Debian's packages carry it as each package's copyright file instead.)
if(NOT GP2XSYNTH_DEBIAN)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
endif()

install(EXPORT gp2xsynthTargets NAMESPACE gp2xsynth:: DESTINATION ${GP2XSYNTH_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/gp2xsynthConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfig.cmake
  INSTALL_DESTINATION ${GP2XSYNTH_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfigVersion.cmake
  DESTINATION ${GP2XSYNTH_CMAKE_DIR} COMPONENT development)

# pkg-config: paths relative to the .pc file, so the installed tree can be
# moved (and `cmake --install --prefix` works) like the CMake package.
function(gp2xsynth_pc_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")  # ../.. for lib
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(PC_PREFIX "\${pcfiledir}/${pc_up}")
endif()
gp2xsynth_pc_dir("${CMAKE_INSTALL_LIBDIR}" PC_LIBDIR)
gp2xsynth_pc_dir("${CMAKE_INSTALL_INCLUDEDIR}" PC_INCLUDEDIR)
set(PC_RUNTIME_LIBS "")
foreach(lib IN LISTS GP2XSYNTH_RUNTIME_LIBS)
  if(IS_ABSOLUTE "${lib}")
    string(APPEND PC_RUNTIME_LIBS " ${lib}")
  else()
    string(APPEND PC_RUNTIME_LIBS " -l${lib}")
  endif()
endforeach()
string(STRIP "${PC_RUNTIME_LIBS}" PC_RUNTIME_LIBS)
# With the shared library beside the static one, -lgp2xsynth links the
# shared one, which brings the C++ runtime itself; `pkg-config --static`
# adds it for a static link. Without it, the runtime is always needed.
if(GP2XSYNTH_SHARED)
  set(PC_LIBS "")
  set(PC_DESCRIPTION "a C++ library with a C interface, shared and static")
else()
  set(PC_LIBS "${PC_RUNTIME_LIBS}")
  set(PC_DESCRIPTION "a static C++ library with a C interface")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/gp2xsynth.pc.in ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynth.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynth.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The host tool, with its manual page and its completion.
if(TARGET songtool)
  include(${CMAKE_CURRENT_LIST_DIR}/manual.cmake)
  install(TARGETS songtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT songtool)
  if(TARGET songtool_man)
    install(FILES ${SONGTOOL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT songtool)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/songtool
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT songtool)
endif()
