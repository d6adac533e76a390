# SPDX-License-Identifier: MIT
# 64-bit Windows with Debian's MinGW-w64 cross compiler
# (g++-mingw-w64-x86-64, its POSIX-threads flavour for std::thread in the
# tests); programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# wine64 itself: the wine wrapper script adds a notice about 32-bit wine
# to every program's standard error.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
# Programs carry MinGW's own run time (libgcc, libstdc++, winpthread) inside,
# so they need only the system's DLLs and Varno-6.dll.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
