# SPDX-License-Identifier: MIT
# 64-bit little-endian MIPS Linux, n64 ABI, with Debian's cross compiler
# (g++-mips64el-linux-gnuabi64, libc6-dev-*-cross); programs run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(VARNO_TRIPLET mips64el-linux-gnuabi64)
set(VARNO_QEMU qemu-mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
