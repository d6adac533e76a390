# SPDX-License-Identifier: MIT
# 32-bit ARM Linux, soft float (Debian's armel: ARMv5TE, no FPU) with
# Debian's cross compiler (g++-arm-linux-gnueabi, libc6-dev-*-cross);
# programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR armv5tel)
set(VARNO_TRIPLET arm-linux-gnueabi)
set(VARNO_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
