# SPDX-License-Identifier: MIT
# What the toolchains of Debian's cross compilers share when their programs
# run under qemu-user, with the cross C library as their root. A toolchain
# sets CMAKE_SYSTEM_PROCESSOR, VARNO_TRIPLET (g++-TRIPLET,
# libc6-dev-*-cross in /usr/TRIPLET) and VARNO_QEMU, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VARNO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VARNO_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VARNO_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The root's own /lib comes before the multiarch directories the loader
# searches by default: a machine may hold the architecture's own C library
# there too (libc6:arm64, say), which does not match the cross one.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNO_QEMU} -L /usr/${VARNO_TRIPLET} -E LD_LIBRARY_PATH=/lib)
