# SPDX-License-Identifier: MIT
# Big-endian 64-bit IBM Z Linux with Debian's cross compiler
# (g++-s390x-linux-gnu, libc6-dev-*-cross); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VARNO_TRIPLET s390x-linux-gnu)
set(VARNO_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
