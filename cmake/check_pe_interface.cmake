# SPDX-License-Identifier: MIT
# Fails unless a Windows DLL exports exactly the exported names and imports
# from nothing but the system's own DLLs (the C run time, Winsock, BCrypt,
# KERNEL32):
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -DEXPORTS=<exports.txt> -P ...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
# The name table follows "[Ordinal/Name Pointer] Table"; each line "[ n] Name".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} has no export name table")
endif()
string(SUBSTRING "${dump}" ${start} -1 names)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [A-Za-z_0-9]+" entries "${names}")
set(exported_names "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*\\] " "" name "${entry}")
    list(APPEND exported_names ${name})
endforeach()
list(SORT exported_names)
file(STRINGS ${EXPORTS} wanted)
list(SORT wanted)
if(NOT exported_names STREQUAL wanted)
    message(FATAL_ERROR "the DLL's exports are not the list:\n${exported_names}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(REPLACE "DLL Name: " "" imports "${imports}")
foreach(dll IN LISTS imports)
    string(TOLOWER ${dll} dll)
    if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-.*|ws2_32|bcrypt)\\.dll$")
        message(FATAL_ERROR "the DLL needs ${dll}, which is not the system's own")
    endif()
endforeach()
list(LENGTH exported_names count)
message(STATUS "${LIBRARY}: exactly the ${count} exports; imports ${imports}")
