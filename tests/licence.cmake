# SPDX-License-Identifier: MIT
# Every source file states the project's licence at its head.
add_test(NAME licence_lines
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/check_licence_lines.cmake)
