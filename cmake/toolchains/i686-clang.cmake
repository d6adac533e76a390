# SPDX-License-Identifier: MIT
# 32-bit x86 Linux with clang against the sysroot of Debian's i686 cross
# compiler (the C library of libc6-dev-i386-cross, the C++ library of
# g++-i686-linux-gnu), for the fuzz targets: clang brings its own 32-bit
# libFuzzer and sanitizer run times, and no multilib is needed. The rest is
# the i686 toolchain's.
include(${CMAKE_CURRENT_LIST_DIR}/i686.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)
