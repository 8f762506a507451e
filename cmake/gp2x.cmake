# SPDX-License-Identifier: MIT
# Build for the GP2X F100/F200 itself: Linux 2.4 with the old ARM ABI on an
# ARM920T (ARMv4T), no C library of the device used.
#
#   cmake --workflow --preset gp2x      # build-gp2x/bin/player and player.gpe
#
# Debian's bare-metal toolchain (gcc-arm-none-eabi, libnewlib-arm-none-eabi,
# libstdc++-arm-none-eabi-newlib) compiles the code; newlib gives the C
# library, and platform/gp2x/ the process entry and the old-ABI system calls
# (swi 0x900000+N) in its place. Programs are static ELF executables.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
# Read by the project: builds platform/gp2x/ and links it into the player.
set(GP2X ON)

set(GP2X_TOOL_PREFIX "arm-none-eabi-" CACHE STRING "Prefix of the cross tools: <prefix>gcc, <prefix>g++, ...")
# ARMv4T in ARM state, software floating point: the ARM920T has no FPU and
# none of ARMv5's instructions. The toolchain's default libraries are built
# for exactly this.
set(GP2X_CPU_FLAGS "-mcpu=arm920t -marm -mfloat-abi=soft" CACHE STRING "Code generation flags for the ARM920T")

set(CMAKE_C_COMPILER ${GP2X_TOOL_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${GP2X_TOOL_PREFIX}g++)
set(CMAKE_AR ${GP2X_TOOL_PREFIX}ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${GP2X_TOOL_PREFIX}ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_STRIP ${GP2X_TOOL_PREFIX}strip CACHE FILEPATH "Strip")
set(CMAKE_OBJDUMP ${GP2X_TOOL_PREFIX}objdump CACHE FILEPATH "Disassembler")
set(CMAKE_READELF ${GP2X_TOOL_PREFIX}readelf CACHE FILEPATH "ELF reader")

# The library and the player share these flags:
# - every function and object in its own section, so the link drops what
#   the player does not reach;
# - _GNU_SOURCE, which g++ sets by itself on Linux: newlib then declares
#   the POSIX names (strerror_r, O_CLOEXEC) the library's sources use.
set(gp2x_common_flags
    "-ffunction-sections -fdata-sections -D_GNU_SOURCE")
set(CMAKE_C_FLAGS_INIT "${GP2X_CPU_FLAGS} ${gp2x_common_flags}")
set(CMAKE_CXX_FLAGS_INIT "${GP2X_CPU_FLAGS} ${gp2x_common_flags}")
# newlib's own start-up code expects a bare machine: platform/gp2x/ has the
# entry point Linux starts, and GCC's crti/crtbegin/crtend/crtn come in by
# the link rule below.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nostartfiles -Wl,--gc-sections")

# The compiler checks build a library and link nothing: there is no entry
# point before platform/gp2x/ is built.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

separate_arguments(gp2x_cpu_flags UNIX_COMMAND "${GP2X_CPU_FLAGS}")
foreach(file crti crtbegin crtend crtn)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${gp2x_cpu_flags} -print-file-name=${file}.o
                  OUTPUT_VARIABLE GP2X_${file} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
# The order the normal start files have: crti and crtbegin before the
# program, its libraries and the C and C++ libraries (a group, as they call
# each other), then crtend and crtn.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> ${GP2X_crti} ${GP2X_crtbegin} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group -lstdc++ -lm -lc -lgcc -Wl,--end-group ${GP2X_crtend} ${GP2X_crtn}")

# Programs the tests start run in qemu on an ARMv4T core (the TI925T of
# qemu, the nearest to the ARM920T), which takes swi 0x900000+N as an
# old-ABI system call.
find_program(GP2X_EMULATOR qemu-arm DOC "User-mode emulator that runs the device programs")

set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GP2X_TOOL_PREFIX GP2X_CPU_FLAGS)
