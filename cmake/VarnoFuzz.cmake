# SPDX-License-Identifier: MIT
# varno_fuzz_target(NAME name SCHEMA file SOURCES handler.cpp... [PREFIX name] [HANDLER function]
#                   [INCONSISTENT percent] [NO_SANITIZERS])
#
# A fuzz target for the user's message handler: the harness `varno generate
# --lang fuzz` writes from the schema, at build time, compiled with the
# SOURCES, which define void HANDLER(std::span<const CARD8> datagram)
# (varno_fuzz_handle by default). With a clang that has libFuzzer it is a
# libFuzzer program built with -fsanitize=fuzzer,address,undefined (only
# fuzzer with NO_SANITIZERS, for a build that brings its own); with any other
# compiler it is a program of its own that runs the inputs it is given and
# then -runs=N mutations of them (100000 by default), -seed=N choosing them.
# Both take the same arguments: a seed corpus of every message at its least
# and most is in ${NAME}_CORPUS (and the target's VARNO_FUZZ_CORPUS
# property). INCONSISTENT is the percentage of mutations made inconsistent on
# purpose (10 by default).
include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(${CMAKE_CURRENT_LIST_DIR}/VarnoGenerate.cmake)

function(varno_fuzz_target)
    cmake_parse_arguments(PARSE_ARGV 0 arg "NO_SANITIZERS" "NAME;SCHEMA;PREFIX;HANDLER;INCONSISTENT" "SOURCES")
    if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SCHEMA OR NOT arg_SOURCES)
        message(FATAL_ERROR "usage: varno_fuzz_target(NAME name SCHEMA file SOURCES handler.cpp... [PREFIX name] "
                            "[HANDLER function] [INCONSISTENT percent] [NO_SANITIZERS])")
    endif()
    _varno_tool_schema_prefix(varno_fuzz_target "${arg_SCHEMA}" "${arg_PREFIX}")
    set(options)
    if(arg_HANDLER)
        list(APPEND options --handler ${arg_HANDLER})
    endif()
    if(DEFINED arg_INCONSISTENT)
        list(APPEND options --inconsistent ${arg_INCONSISTENT})
    endif()
    set(directory ${CMAKE_CURRENT_BINARY_DIR}/varno_generated/${arg_NAME})
    set(harness ${directory}/${prefix}.varno.fuzz.cpp)
    # The corpus made again whole, so that a message taken out of the schema
    # takes its seeds with it.
    add_custom_command(OUTPUT ${harness}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${directory}/corpus
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
        COMMAND ${run} generate --schema ${schema} --lang fuzz --prefix ${prefix} --output ${directory}
                --corpus ${directory}/corpus ${options}
        DEPENDS ${schema} ${tool}
        COMMENT "Generating the fuzz harness ${arg_NAME} from ${arg_SCHEMA}"
        VERBATIM)
    add_executable(${arg_NAME} ${harness} ${arg_SOURCES})
    target_link_libraries(${arg_NAME} PRIVATE Varno::cxx)

    if(NOT DEFINED VARNO_FUZZ_HAVE_LIBFUZZER)
        set(VARNO_FUZZ_HAVE_LIBFUZZER OFF)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
            set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
            check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }]] VARNO_FUZZ_LIBFUZZER_LINKS)
            unset(CMAKE_REQUIRED_FLAGS)
            unset(CMAKE_REQUIRED_LINK_OPTIONS)
            set(VARNO_FUZZ_HAVE_LIBFUZZER ${VARNO_FUZZ_LIBFUZZER_LINKS})
        endif()
        set(VARNO_FUZZ_HAVE_LIBFUZZER ${VARNO_FUZZ_HAVE_LIBFUZZER} CACHE BOOL
            "Fuzz targets are libFuzzer programs (else programs with a driver of their own)")
    endif()
    if(VARNO_FUZZ_HAVE_LIBFUZZER)
        set(sanitizers fuzzer)
        if(NOT arg_NO_SANITIZERS)
            set(sanitizers fuzzer,address,undefined)
            target_compile_options(${arg_NAME} PRIVATE -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        endif()
        target_compile_options(${arg_NAME} PRIVATE -fsanitize=${sanitizers})
        target_link_options(${arg_NAME} PRIVATE -fsanitize=${sanitizers})
        target_compile_definitions(${arg_NAME} PRIVATE VARNO_FUZZ_LIBFUZZER=1)
    else()
        target_compile_definitions(${arg_NAME} PRIVATE VARNO_FUZZ_DRIVER=1)
    endif()
    set_target_properties(${arg_NAME} PROPERTIES VARNO_FUZZ_CORPUS ${directory}/corpus)
    set(${arg_NAME}_CORPUS ${directory}/corpus PARENT_SCOPE)
endfunction()
