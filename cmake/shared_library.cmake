# SPDX-License-Identifier: MIT
# The shared library, libgp2xsynth.so, for programs in other languages
# that load the C interface (Python's ctypes, other FFIs) and for
# distributions, in host builds (GP2XSYNTH_SHARED). It is the static
# library's objects linked once more, so both play the same code.
#
# Its SONAME is libgp2xsynth.so.GP2XSYNTH_ABI_VERSION, the major version:
# a minor release keeps every exported function and structure (the ABI
# check in .ci/install compares against the release's baseline in
# lib/capi/), a major one may break them and raises the number. The
# version script exports the gp2xsynth_* functions and nothing else.
set(GP2XSYNTH_ABI_VERSION ${PROJECT_VERSION_MAJOR})
set(GP2XSYNTH_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/lib/capi/gp2xsynth.map)

# Position-independent code, which may still call and inline its own
# functions directly: only the C interface is exported, and nothing from
# outside takes the place of a function inside.
set_target_properties(gp2xsynth PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(gp2xsynth PRIVATE -fno-semantic-interposition)
add_library(gp2xsynth_shared SHARED $<TARGET_OBJECTS:gp2xsynth>)
set_target_properties(gp2xsynth_shared PROPERTIES
  OUTPUT_NAME gp2xsynth
  VERSION ${PROJECT_VERSION}
  SOVERSION ${GP2XSYNTH_ABI_VERSION}
  LINK_DEPENDS ${GP2XSYNTH_VERSION_SCRIPT})
target_include_directories(gp2xsynth_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(gp2xsynth_shared INTERFACE cxx_std_17)
target_link_options(gp2xsynth_shared PRIVATE "LINKER:--version-script=${GP2XSYNTH_VERSION_SCRIPT}")
# Every symbol resolved at link time, so a missing one fails here rather
# than in a program that loads the library. The sanitizers' runtime comes
# from the program, so their builds leave this out.
if(NOT GP2XSYNTH_SANITIZE AND NOT GP2XSYNTH_TSAN)
  target_link_options(gp2xsynth_shared PRIVATE "LINKER:--no-undefined")
endif()
