# SPDX-License-Identifier: MIT
# 64-bit little-endian POWER Linux with Debian's cross compiler
# (g++-powerpc64le-linux-gnu, libc6-dev-*-cross); programs run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(VARNO_TRIPLET powerpc64le-linux-gnu)
set(VARNO_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-cross.cmake)
