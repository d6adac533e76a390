# SPDX-License-Identifier: MIT
# One misuse of the C++ interface that must not compile:
#   cmake -DCOMPILER=c++ "-DFLAGS=-I..." -DSOURCE=file.cpp -DCASE=N [-DSTANDARD=c++20]
#         ["-DWARNINGS=-Wall ..."] -P compile_fail.cmake
# CASE 0 compiles the file with no misuse selected, and must succeed, clean
# under the warnings as errors: so the cases fail for their misuse alone. CASE N
# defines VARNO_MISUSE=N and passes only when the compiler rejects the file
# with a diagnostic matching the file's "// expect N: REGEX" line.
foreach(required COMPILER SOURCE CASE)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "compile_fail.cmake needs -D${required}=")
    endif()
endforeach()
if(NOT STANDARD)
    set(STANDARD c++20)
endif()
if(NOT WARNINGS)
    set(WARNINGS "-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion")
endif()
separate_arguments(flags UNIX_COMMAND "${FLAGS} ${WARNINGS}")
execute_process(
    COMMAND ${COMPILER} ${flags} -std=${STANDARD} -fsyntax-only -Werror -DVARNO_MISUSE=${CASE} ${SOURCE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(CASE EQUAL 0)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${SOURCE} does not compile without a misuse:\n${output}")
    endif()
    return()
endif()
file(STRINGS ${SOURCE} expect_line REGEX "^// expect ${CASE}: ")
string(REGEX REPLACE "^// expect ${CASE}: " "" expected "${expect_line}")
if(NOT expected)
    message(FATAL_ERROR "${SOURCE} has no \"// expect ${CASE}:\" line")
endif()
if(status EQUAL 0)
    message(FATAL_ERROR "misuse ${CASE} of ${SOURCE} compiled")
endif()
if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "misuse ${CASE} of ${SOURCE} was rejected, but not with /${expected}/:\n${output}")
endif()
message(STATUS "misuse ${CASE} of ${SOURCE} rejected as expected")
