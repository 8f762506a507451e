# SPDX-License-Identifier: MIT
# Cross build for ARM Linux handhelds.
#
#   cmake -S . -B build-arm -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake
#
# Defaults to Debian's arm-linux-gnueabi cross compiler (packages
# g++-arm-linux-gnueabi and qemu-user). Another ARM toolchain is used by
# setting its tool prefix, CPU flags and C library root:
#
#   -DARM_TOOL_PREFIX=/opt/mytoolchain/bin/arm-mytoolchain-linux-
#   -DARM_CPU_FLAGS="-march=armv4t -mtune=arm920t -msoft-float"
#   -DARM_SYSROOT=/opt/mytoolchain/arm-mytoolchain-linux
#
# Programs are linked statically by default, so one file can be copied to
# the device whatever C library it has; ARM_STATIC=OFF gives the dynamically
# linked build that tests needing LD_PRELOAD run on. Like every toolchain
# setting, these are read when a build folder is first configured.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARM_TOOL_PREFIX "arm-linux-gnueabi-" CACHE STRING
    "Prefix of the cross tools (path allowed): <prefix>gcc, <prefix>g++, ...")
# ARMv5TE in ARM state with software floating point: the oldest CPU that
# Debian's armel C library supports, and the handheld has no FPU. Tuned for
# the ARM920T core of the GP2X.
set(ARM_CPU_FLAGS "-march=armv5te -marm -mfloat-abi=soft -mtune=arm920t" CACHE STRING
    "Code generation flags for the target CPU")
set(ARM_SYSROOT "/usr/arm-linux-gnueabi" CACHE PATH
    "Root of the target's C library, where qemu-arm finds the dynamic loader")
option(ARM_STATIC "Link the programs statically" ON)

set(CMAKE_C_COMPILER ${ARM_TOOL_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ARM_TOOL_PREFIX}g++)
set(CMAKE_AR ${ARM_TOOL_PREFIX}ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ARM_TOOL_PREFIX}ranlib CACHE FILEPATH "Archive indexer")
set(CMAKE_STRIP ${ARM_TOOL_PREFIX}strip CACHE FILEPATH "Strip")

set(CMAKE_C_FLAGS_INIT "${ARM_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ARM_CPU_FLAGS}")
if(ARM_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()

# Test programs, and tools run during the build, go through the emulator;
# -L tells it where the target's dynamic loader and libraries are. A full
# path, since tests start it with execve, which does not search PATH.
find_program(ARM_EMULATOR qemu-arm DOC "User-mode emulator that runs target programs")
if(ARM_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ARM_EMULATOR};-L;${ARM_SYSROOT}")
endif()

# Headers and libraries come from the target's root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler checks run in their own projects; hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     ARM_TOOL_PREFIX ARM_CPU_FLAGS ARM_SYSROOT ARM_STATIC ARM_EMULATOR)
