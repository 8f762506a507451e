# SPDX-License-Identifier: MIT
# songtool: the built program run on small songs (tests/songtool/*.song),
# and its pieces in-process through songtool_core.
find_package(Threads REQUIRED)
file(GLOB SONGTOOL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/songtool/*_test.cpp)
# formats_test.cpp reads the outputs back with libsndfile, and
# resampler_test.cpp tries libsamplerate, which a cross build's songtool
# goes without (tools/CMakeLists.txt).
if(NOT TARGET PkgConfig::SNDFILE)
  list(FILTER SONGTOOL_TEST_SOURCES EXCLUDE REGEX "/(formats|resampler)_test\\.cpp$")
endif()
add_executable(songtool_tests ${SONGTOOL_TEST_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/songtool/run_songtool.cpp)
target_link_libraries(songtool_tests PRIVATE songtool_core GTest::gtest GTest::gtest_main Threads::Threads)
# A songtool built without libsndfile (a cross build's) writes WAV and raw only.
if(TARGET PkgConfig::SNDFILE)
  target_compile_definitions(songtool_tests PRIVATE SONGTOOL_TESTS_ENCODED_FORMATS)
endif()
add_dependencies(songtool_tests songtool)
# Preloaded into songtool to stop a commit between two of its steps; not
# in a cross build, where songtool runs under an emulator.
add_library(songtool_commit_killer MODULE ${CMAKE_CURRENT_SOURCE_DIR}/songtool/commit_killer.c)
target_link_libraries(songtool_commit_killer PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(songtool_tests songtool_commit_killer)
if(CMAKE_CROSSCOMPILING)
  set(SONGTOOL_COMMIT_KILLER "")
else()
  set(SONGTOOL_COMMIT_KILLER "$<TARGET_FILE:songtool_commit_killer>")
endif()
# A cross build runs songtool through the same emulator as the tests; the
# emulator's command line is passed with "|" between its words.
string(JOIN "|" SONGTOOL_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
target_compile_definitions(songtool_tests PRIVATE
  SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}/actual"
  SONGTOOL_PATH="$<TARGET_FILE:songtool>"
  SONGTOOL_EMULATOR="${SONGTOOL_EMULATOR}"
  SONGTOOL_COMMIT_KILLER="${SONGTOOL_COMMIT_KILLER}")
if(CMAKE_CROSSCOMPILING)
  gtest_discover_tests(songtool_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300)
else()
  # The timeout only stops a test that hangs (a FIFO nobody opens, say).
  gtest_discover_tests(songtool_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endif()
