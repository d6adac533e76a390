# SPDX-License-Identifier: MIT
# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu,
# libc6-dev-*-cross); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VARNO_TRIPLET aarch64-linux-gnu)
set(VARNO_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
