# SPDX-License-Identifier: MIT
# Installing the library for other programs: libgp2xsynth.a, the public
# headers, a CMake package (find_package(gp2xsynth CONFIG) gives the target
# gp2xsynth::gp2xsynth) and a pkg-config file, under GNUInstallDirs. Only
# the library and its headers install by default; songtool installs with
# `cmake --install BUILD --component songtool`.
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
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The two faces alone: the engine's records stay inside the library.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.h
  ${CMAKE_CURRENT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/gp2xsynth)

# The licence travels with the library: embedding it needs the notice.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

install(EXPORT gp2xsynthTargets NAMESPACE gp2xsynth:: DESTINATION ${GP2XSYNTH_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/gp2xsynthConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfig.cmake
  INSTALL_DESTINATION ${GP2XSYNTH_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynthConfigVersion.cmake
  DESTINATION ${GP2XSYNTH_CMAKE_DIR})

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/gp2xsynth.pc.in ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynth.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gp2xsynth.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The host tool, on request only.
if(TARGET songtool)
  install(TARGETS songtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT songtool EXCLUDE_FROM_ALL)
endif()
