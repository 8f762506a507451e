# SPDX-License-Identifier: MIT
# End-to-end runs of the real player binary, without a sound device and
# without root: player_standin.c is preloaded into the player and stands
# for "/dev/dsp" and the platform menu, and player_e2e runs the player with
# it and checks the calls, the exit status, the console and the sound.
add_library(player_standin MODULE ${CMAKE_CURRENT_LIST_DIR}/player_standin.c)
target_link_libraries(player_standin PRIVATE ${CMAKE_DL_LIBS})

add_executable(player_e2e ${CMAKE_CURRENT_LIST_DIR}/player_e2e.cpp)
target_link_libraries(player_e2e PRIVATE gp2xsynth_internal)

# Under an emulator (a cross build) the player runs through it too, and the
# stand-in's variables go to the emulated program with qemu's -E.
set(player_command $<TARGET_FILE:player>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(player_command --guest-env -E ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:player>)
endif()

# The cases of tests/player_e2e.cpp: the device's behaviour, its answers
# to the requests, and the standard descriptors the player starts with.
set(player_e2e_cases play choppy missing missing-no-menu
    answers-as-asked answers-rate-1-percent-high answers-rate-1-percent-low answers-refused
    answers-format-u8 answers-mono answers-rate-too-high answers-rate-too-low answers-rate-22050
    answers-mono-no-menu
    closed-stdin closed-stdout closed-stderr)
foreach(case ${player_e2e_cases})
  add_test(NAME player_e2e.${case}
    COMMAND player_e2e ${case} ${CMAKE_CURRENT_BINARY_DIR}/actual/player_e2e
            $<TARGET_FILE:player_standin> ${player_command})
  # A guard against a player that never stops, not a speed goal.
  set_tests_properties(player_e2e.${case} PROPERTIES TIMEOUT 300)
endforeach()
