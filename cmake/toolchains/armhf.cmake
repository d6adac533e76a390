# SPDX-License-Identifier: MIT
# 32-bit ARM Linux, hard float (ARMv7) with Debian's cross compiler
# (g++-arm-linux-gnueabihf, libc6-dev-*-cross); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(VARNO_TRIPLET arm-linux-gnueabihf)
set(VARNO_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
