# SPDX-License-Identifier: MIT
# The fenced code blocks of a Markdown document: the one reader of them for
# the tests, CI and the fresh-machine check.
#
# Included, varno_fenced_blocks(TEXT PREFIX) sets PREFIX_COUNT and, for each
# block i from 1, PREFIX_<i>_LANGUAGE (the word after the opening fence) and
# PREFIX_<i>_CODE (the lines between the fences).
#
# As a script, it prints the code of the first block after the line
# <!-- MARKER -->, and fails when there is none:
#   cmake -DDOCUMENT=README.md -DMARKER=test-command -P cmake/fenced_blocks.cmake
cmake_minimum_required(VERSION 3.25)
include_guard(GLOBAL)

# The blocks of text that open with a line starting open (the rest of that
# line is the block's LANGUAGE) and end where close comes next: sets
# PREFIX_COUNT, PREFIX_<i>_LANGUAGE and PREFIX_<i>_CODE. A close that starts
# with a newline leaves that newline to the code. Found by position, not as
# a CMake list: code is full of semicolons. Manual pages' literal displays
# are read with it too (cmake/man_examples.cmake).
function(varno_delimited_blocks text open close prefix)
    set(count 0)
    string(LENGTH "${open}" open_length)
    string(LENGTH "${close}" close_length)
    set(keep 0)
    if(close MATCHES "^\n")
        set(keep 1)
    endif()
    while(TRUE)
        string(FIND "${text}" "${open}" at)
        if(at EQUAL -1)
            break()
        endif()
        math(EXPR at "${at} + ${open_length}")
        string(SUBSTRING "${text}" ${at} -1 text)
        string(FIND "${text}" "\n" line_end)
        if(line_end EQUAL -1)
            break()
        endif()
        string(SUBSTRING "${text}" 0 ${line_end} language)
        math(EXPR line_end "${line_end} + 1")
        string(SUBSTRING "${text}" ${line_end} -1 text)
        string(FIND "${text}" "${close}" close_at)
        if(close_at EQUAL -1)
            message(FATAL_ERROR "a block opened by '${open}' is not closed")
        endif()
        math(EXPR code_end "${close_at} + ${keep}")
        string(SUBSTRING "${text}" 0 ${code_end} code)
        math(EXPR after "${close_at} + ${close_length}")
        string(SUBSTRING "${text}" ${after} -1 text)
        math(EXPR count "${count} + 1")
        string(STRIP "${language}" language)
        set(${prefix}_${count}_LANGUAGE "${language}" PARENT_SCOPE)
        set(${prefix}_${count}_CODE "${code}" PARENT_SCOPE)
    endwhile()
    set(${prefix}_COUNT ${count} PARENT_SCOPE)
endfunction()

function(varno_fenced_blocks text prefix)
    varno_delimited_blocks("${text}" "```" "```" blocks)
    set(${prefix}_COUNT ${blocks_COUNT} PARENT_SCOPE)
    foreach(i RANGE 1 ${blocks_COUNT})
        set(${prefix}_${i}_LANGUAGE "${blocks_${i}_LANGUAGE}" PARENT_SCOPE)
        set(${prefix}_${i}_CODE "${blocks_${i}_CODE}" PARENT_SCOPE)
    endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT DOCUMENT OR NOT MARKER)
        message(FATAL_ERROR "usage: cmake -DDOCUMENT=<file.md> -DMARKER=<name> -P fenced_blocks.cmake")
    endif()
    file(READ "${DOCUMENT}" text)
    string(FIND "${text}" "<!-- ${MARKER} -->\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${DOCUMENT} has no line <!-- ${MARKER} -->")
    endif()
    string(SUBSTRING "${text}" ${at} -1 text)
    varno_fenced_blocks("${text}" block)
    if(block_COUNT EQUAL 0)
        message(FATAL_ERROR "${DOCUMENT} has no code block after <!-- ${MARKER} -->")
    endif()
    # One quoted argument, semicolons and all.
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo_append "${block_1_CODE}")
endif()
