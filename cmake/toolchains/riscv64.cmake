# SPDX-License-Identifier: MIT
# 64-bit RISC-V Linux with Debian's cross compiler (g++-riscv64-linux-gnu,
# libc6-dev-*-cross); programs run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(VARNO_TRIPLET riscv64-linux-gnu)
set(VARNO_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
