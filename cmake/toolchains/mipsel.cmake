# SPDX-License-Identifier: MIT
# 32-bit little-endian MIPS Linux with Debian's cross compiler
# (g++-mipsel-linux-gnu, libc6-dev-*-cross); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(VARNO_TRIPLET mipsel-linux-gnu)
set(VARNO_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
