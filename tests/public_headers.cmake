# SPDX-License-Identifier: MIT
# The installed headers at the oldest standards they promise: the C header
# as C99, the C++ face as C++17, both with every warning an error.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME public_headers.c99
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -x c ${PROJECT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.h)
  add_test(NAME public_headers.cxx17
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror
            -fsyntax-only -I${PROJECT_SOURCE_DIR}/include -x c++ ${PROJECT_SOURCE_DIR}/include/gp2xsynth/gp2xsynth.hpp)
endif()
