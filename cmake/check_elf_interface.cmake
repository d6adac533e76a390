# SPDX-License-Identifier: MIT
# Checks what an ELF build of the library shows the world, read with readelf:
#   cmake -DREADELF=<readelf> -DLIBRARY=<file> -DEXPORTS=<exports.txt> -DCHECK=<check>
#         [-DNEEDED=<soname>,<soname>...] -P check_elf_interface.cmake
# CHECK is one of
#   exports   the shared library defines exactly the exported names
#   soname    its SONAME and its file name are libVarno-6.so
#   needed    its NEEDED entries are NEEDED (the C library's), and it imports
#             nothing of the C++ run time
#   hardened  full RELRO and a stack that is not executable
#   static    the archive LIBRARY defines exactly the exported names
cmake_minimum_required(VERSION 3.25)

function(readelf output)
    execute_process(COMMAND ${READELF} --wide ${ARGN} ${LIBRARY} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" text "${text}")
    set(${output} "${text}" PARENT_SCOPE)
endfunction()

# The names a symbol table defines (defined = 1) or imports (defined = 0),
# each once, sorted. Symbol lines read "Num: Value Size Type Bind Vis Ndx Name".
function(symbol_names lines defined output)
    set(names "")
    foreach(line IN LISTS lines)
        # (POWER's ELFv2 adds "[<localentry>: 8]" after the visibility.)
        if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +[A-Z]+ +(GLOBAL|WEAK) +[A-Z]+ +(\\[[^]]*\\] +)?([0-9]+|ABS|UND) +([^ @]+)")
            set(name ${CMAKE_MATCH_4})
            if(CMAKE_MATCH_3 STREQUAL "UND")
                if(NOT defined)
                    list(APPEND names ${name})
                endif()
            elseif(defined)
                list(APPEND names ${name})
            endif()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES names)
    list(SORT names)
    set(${output} "${names}" PARENT_SCOPE)
endfunction()

function(expect_the_exports lines)
    symbol_names("${lines}" 1 defined)
    file(STRINGS ${EXPORTS} exported)
    list(SORT exported)
    if(NOT defined STREQUAL exported)
        list(LENGTH exported count)
        message(FATAL_ERROR "${LIBRARY} does not define exactly the ${count} exports; it defines:\n${defined}")
    endif()
    list(LENGTH defined count)
    message(STATUS "${LIBRARY}: exactly the ${count} exports")
endfunction()

if(CHECK STREQUAL "exports")
    readelf(symbols --dyn-syms)
    expect_the_exports("${symbols}")
elseif(CHECK STREQUAL "static")
    readelf(symbols --syms)
    # An archive with LTO bytecode also keeps its debugging information's
    # per-file labels (des.cpp.85d50879): hidden, and no name a program can
    # define or call.
    list(FILTER symbols EXCLUDE REGEX " HIDDEN +[0-9]+ [a-z_]+\\.cpp\\.[0-9a-f]+$")
    expect_the_exports("${symbols}")
elseif(CHECK STREQUAL "soname")
    readelf(dynamic --dynamic)
    if(NOT dynamic MATCHES "\\(SONAME\\)[^;]*\\[libVarno-6\\.so\\]")
        message(FATAL_ERROR "${LIBRARY}: the SONAME is not libVarno-6.so")
    endif()
    get_filename_component(file_name ${LIBRARY} NAME)
    if(NOT file_name STREQUAL "libVarno-6.so")
        message(FATAL_ERROR "${LIBRARY}: the file is not named libVarno-6.so")
    endif()
    message(STATUS "${LIBRARY}: SONAME libVarno-6.so")
elseif(CHECK STREQUAL "needed")
    readelf(dynamic --dynamic)
    set(needed "")
    foreach(line IN LISTS dynamic)
        if(line MATCHES "\\(NEEDED\\)[^[]*\\[([^]]+)\\]")
            list(APPEND needed ${CMAKE_MATCH_1})
        endif()
    endforeach()
    string(REPLACE "," ";" wanted "${NEEDED}")
    list(SORT needed)
    list(SORT wanted)
    if(NOT needed STREQUAL wanted)
        message(FATAL_ERROR "${LIBRARY}: NEEDED is '${needed}', not '${NEEDED}'")
    endif()
    # __cxa_finalize is the C library's, called by every shared object.
    readelf(symbols --dyn-syms)
    symbol_names("${symbols}" 0 imported)
    list(FILTER imported INCLUDE REGEX "^(_Z|__gxx|__cxa)")
    list(REMOVE_ITEM imported __cxa_finalize)
    if(imported)
        message(FATAL_ERROR "${LIBRARY} imports from the C++ run time: ${imported}")
    endif()
    message(STATUS "${LIBRARY}: NEEDED ${needed} only, nothing of the C++ run time")
elseif(CHECK STREQUAL "hardened")
    readelf(headers --program-headers)
    readelf(dynamic --dynamic)
    if(NOT headers MATCHES "GNU_RELRO")
        message(FATAL_ERROR "${LIBRARY} has no RELRO segment")
    endif()
    # Full RELRO: every symbol bound at load, as either flag records it.
    if(NOT dynamic MATCHES "\\(FLAGS\\)[^;]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^;]*NOW")
        message(FATAL_ERROR "${LIBRARY} is not bound at load (no BIND_NOW)")
    endif()
    string(REGEX MATCH "GNU_STACK[^;]*" stack "${headers}")
    if(NOT stack OR stack MATCHES "RWE")
        message(FATAL_ERROR "${LIBRARY}: the stack is executable or unmarked: '${stack}'")
    endif()
    message(STATUS "${LIBRARY}: full RELRO, stack not executable")
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
