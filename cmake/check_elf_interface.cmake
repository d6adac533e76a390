# SPDX-License-Identifier: MIT
# Fails unless a shared library defines exactly the exported names as
# dynamic symbols, has the SONAME libVarno-6.so and needs only the C library:
#   cmake -DREADELF=<readelf> -DLIBRARY=<lib> -DEXPORTS=<exports.txt> -DNEEDED=<libc soname> -P ...
# For builds that cannot run the C++ test of the same (a C-only target).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${READELF} --wide --dyn-syms ${LIBRARY} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} --wide --dynamic ${LIBRARY} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(defined "")
foreach(line IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name
    if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +[A-Z]+ +([0-9]+|ABS) +([^ @]+)")
        list(APPEND defined ${CMAKE_MATCH_3})
    endif()
endforeach()
list(SORT defined)
file(STRINGS ${EXPORTS} exported)
list(SORT exported)
if(NOT defined STREQUAL exported)
    message(FATAL_ERROR "the dynamic symbols are not the exports:\n${defined}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed "${dynamic}")
string(REGEX REPLACE "\\(NEEDED\\)[^[]*\\[([^]]+)\\]" "\\1" needed "${needed}")
if(NOT needed STREQUAL NEEDED)
    message(FATAL_ERROR "NEEDED is '${needed}', not '${NEEDED}'")
endif()
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libVarno-6\\.so\\]")
    message(FATAL_ERROR "the SONAME is not libVarno-6.so")
endif()
list(LENGTH defined count)
message(STATUS "${LIBRARY}: exactly the ${count} exports, SONAME libVarno-6.so, NEEDED ${needed} only")
