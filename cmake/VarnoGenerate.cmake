# SPDX-License-Identifier: MIT
# varno_generate(TARGET target SCHEMA file LANG c|cxx [PREFIX name])
#
# Generates the schema's message types at build time, into the build tree,
# with `varno generate`, and adds them to target: the sources to compile,
# their directory to its include path, and the library it links (Varno::Varno
# for C, Varno::cxx for C++). The header is PREFIX.varno.h (C) or
# PREFIX.varno.hpp (C++); PREFIX is by default the schema file's name up to
# its first dot, '-' made '_' (clock.schema: clock.varno.h, and the C++
# namespace clock_).
include_guard(GLOBAL)

# What varno_generate and varno_fuzz_target share: the tool to run (as run),
# the schema's absolute path and the prefix, by default from its file name.
# caller names the function in errors.
function(_varno_tool_schema_prefix caller schema_given prefix_given)
    if(TARGET varno)
        set(tool varno)  # this very build's
    elseif(VARNO_TOOL)
        set(tool ${VARNO_TOOL})
    else()
        message(FATAL_ERROR "${caller}: the varno tool was not found (install the tools, or set VARNO_TOOL)")
    endif()
    # CMake puts a tool target's file in its place, but not in a build for
    # another CPU that runs here without an emulator (i686 on x86_64).
    set(run ${tool})
    if(TARGET ${tool} AND CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
        set(run $<TARGET_FILE:${tool}>)
    endif()
    get_filename_component(schema "${schema_given}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT prefix_given STREQUAL "")  # a prefix of "N" or "off" too
        set(prefix ${prefix_given})
    else()
        get_filename_component(prefix "${schema}" NAME)
        string(REGEX REPLACE "\\..*" "" prefix "${prefix}")
        string(REPLACE "-" "_" prefix "${prefix}")
    endif()
    if(NOT prefix MATCHES "^[A-Za-z][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${caller}: '${prefix}' is no prefix: give one with PREFIX")
    endif()
    set(tool ${tool} PARENT_SCOPE)
    set(run ${run} PARENT_SCOPE)
    set(schema ${schema} PARENT_SCOPE)
    set(prefix ${prefix} PARENT_SCOPE)
endfunction()

function(varno_generate)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;SCHEMA;LANG;PREFIX" "")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_TARGET OR NOT arg_SCHEMA OR NOT arg_LANG)
        message(FATAL_ERROR "usage: varno_generate(TARGET target SCHEMA file LANG c|cxx [PREFIX name])")
    endif()
    if(NOT TARGET ${arg_TARGET})
        message(FATAL_ERROR "varno_generate: no target ${arg_TARGET}")
    endif()
    _varno_tool_schema_prefix(varno_generate "${arg_SCHEMA}" "${arg_PREFIX}")
    set(directory ${CMAKE_CURRENT_BINARY_DIR}/varno_generated/${arg_TARGET})
    if(arg_LANG STREQUAL "c")
        set(outputs ${directory}/${prefix}.varno.h ${directory}/${prefix}.varno.c)
        set(library Varno::Varno)
        set(language c)
    elseif(arg_LANG STREQUAL "cxx")
        set(outputs ${directory}/${prefix}.varno.hpp ${directory}/${prefix}.varno.cpp)
        set(library Varno::cxx)
        set(language c++)
    else()
        message(FATAL_ERROR "varno_generate: LANG is c or cxx, not ${arg_LANG}")
    endif()
    # Two schemas of one name on one target would write the same files.
    get_property(generated TARGET ${arg_TARGET} PROPERTY VARNO_GENERATED_FILES)
    list(GET outputs 0 header)
    if(header IN_LIST generated)
        message(FATAL_ERROR "varno_generate: ${arg_TARGET} has code of prefix ${prefix} already: "
                            "give ${arg_SCHEMA} another with PREFIX")
    endif()
    set_property(TARGET ${arg_TARGET} APPEND PROPERTY VARNO_GENERATED_FILES ${outputs})
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
        COMMAND ${run} generate --schema ${schema} --lang ${language} --prefix ${prefix} --output ${directory}
        DEPENDS ${schema} ${tool}
        COMMENT "Generating ${prefix} from ${arg_SCHEMA}"
        VERBATIM)
    target_sources(${arg_TARGET} PRIVATE ${outputs})
    target_include_directories(${arg_TARGET} PRIVATE ${directory})
    target_link_libraries(${arg_TARGET} PRIVATE ${library})
endfunction()
