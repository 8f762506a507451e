# SPDX-License-Identifier: MIT
# The example songs (examples/songs/*.txt), included by tests/CMakeLists.txt:
# one test per song that runs "songtool check --werror" on it, so an
# example with an error or a warning fails. (examples_test.cpp loads and
# plays each one through the library.)
file(GLOB EXAMPLE_SONGS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/songs/*.txt)
if(TARGET songtool)
  foreach(song IN LISTS EXAMPLE_SONGS)
    get_filename_component(name "${song}" NAME_WE)
    # CTest runs a cross-built songtool through the emulator by itself.
    add_test(NAME example_song.${name} COMMAND songtool check --werror ${song})
  endforeach()
endif()
