# SPDX-License-Identifier: MIT
# x86-64 Linux with musl (Debian's musl-tools). C programs build with
# musl-gcc. The library's C++ sources use only header-only parts of the C++
# library, so g++, driven by musl-gcc the same way (musl-g++ beside this
# file), compiles them against musl's C headers; nothing of libstdc++ is
# linked. Debian has no libstdc++ built for musl, so the C++ tests and the
# tool are left out here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/musl-g++)
# musl-gcc drops every standard include directory; the C++ library's
# headers (as g++ itself lists them) come back after musl's, and the one
# glibc macro they test is answered for musl.
execute_process(COMMAND g++ -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_include_dirs "${search}")
set(CMAKE_CXX_FLAGS_INIT "-include ${CMAKE_CURRENT_LIST_DIR}/musl-glibc-prereq.h")
foreach(directory IN LISTS cxx_include_dirs)
    string(STRIP "${directory}" directory)
    string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${directory}")
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
