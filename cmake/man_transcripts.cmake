# SPDX-License-Identifier: MIT
# Runs the shell transcripts of a section-1 page's EXAMPLES as written:
#   cmake -DPAGE=docs/man/varno.1 -DTOOL_DIR=build/default/tools -P man_transcripts.cmake
# Each literal block is one shell session in a fresh directory, with the
# built tool first on PATH: its "$ " lines are the commands (a line ending
# in a backslash goes on on the next), which must all succeed, and its other
# lines the output they must print, each line in full (an italic word,
# \fIport\fP, stands for any one word, as does the port of a "from ADDRESS:PORT:"
# line, the sender's, which the system picks), and nothing else. The page's fixed port stands for a
# free one (tests/support/free_port_tool.sh is the tool on PATH), so
# sessions can run beside anything else on the machine.
# With -DDOCUMENT=guide.md -DMARKER=name it runs the Markdown document's block
# after <!-- name --> the same way, where an ellipsis (…) stands for any one
# word.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/man_examples.cmake)
if(DOCUMENT)
    execute_process(COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${DOCUMENT} -DMARKER=${MARKER}
                            -P ${CMAKE_CURRENT_LIST_DIR}/fenced_blocks.cmake
        OUTPUT_VARIABLE example_1_CODE RESULT_VARIABLE found)
    if(NOT found EQUAL 0)
        message(FATAL_ERROR "${DOCUMENT} has no block after <!-- ${MARKER} -->")
    endif()
    set(example_COUNT 1)
    set(PAGE ${DOCUMENT})
else()
    varno_man_examples(${PAGE} example)
endif()
if(example_COUNT EQUAL 0)
    message(FATAL_ERROR "${PAGE} has no EXAMPLES to run")
endif()
get_filename_component(TOOL_DIR "${TOOL_DIR}" ABSOLUTE)
if(NOT DOCUMENTED_PORT)
    set(DOCUMENTED_PORT 47806)
endif()
set(stand_in ${CMAKE_CURRENT_LIST_DIR}/../tests/support/free_port_tool.sh)
foreach(block RANGE 1 ${example_COUNT})
    set(code "${example_${block}_CODE}")
    string(REPLACE "\\\n" " " code "${code}")  # a command's line ending in a backslash goes on
    string(REPLACE "\n" ";" lines "${code}")
    set(script "set -e\n")
    set(expected "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^\\$ (.*)$")
            string(APPEND script "${CMAKE_MATCH_1}\n")
        elseif(NOT line STREQUAL "")
            list(APPEND expected "${line}")
        endif()
    endforeach()
    string(APPEND script "wait\n")
    string(RANDOM LENGTH 8 run)
    set(directory ${CMAKE_CURRENT_BINARY_DIR}/man_transcript_${block}_${run})
    file(REMOVE_RECURSE ${directory})
    file(MAKE_DIRECTORY ${directory})
    file(WRITE ${directory}/session.sh "${script}")
    file(WRITE ${directory}/bin/varno "#!/bin/sh\nexec sh '${stand_in}' \"$@\"\n")
    file(CHMOD ${directory}/bin/varno PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND timeout 60 env PATH=${directory}/bin:$ENV{PATH} VARNO_REAL_TOOL=${TOOL_DIR}/varno
                            VARNO_DOCUMENTED_PORT=${DOCUMENTED_PORT} VARNO_PORT_FILE=${directory}/listener.port
                            sh session.sh
        WORKING_DIRECTORY ${directory}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "EXAMPLES block ${block} of ${PAGE} failed (${status}):\n${script}\n${output}${errors}")
    endif()
    # Output and page agree line for line, in any order (the background
    # listener's lines interleave with the sender's): each line the page
    # shows is printed, and each line printed is on the page.
    string(REPLACE "\n" ";" printed "${output}")
    list(REMOVE_ITEM printed "")
    # Lines in full first, so that a line with a word left open takes only
    # what no full line claims.
    set(open_lines ${expected})
    list(FILTER open_lines INCLUDE REGEX "\\\\fI|…")
    list(FILTER expected EXCLUDE REGEX "\\\\fI|…")
    list(APPEND expected ${open_lines})
    foreach(want IN LISTS expected)
        # Regex characters stand for themselves, an italic word for any word.
        string(REGEX REPLACE "([][.*+?^$(){}|\\\\])" "\\\\\\1" pattern "${want}")
        string(REGEX REPLACE "\\\\\\\\fI[^\\\\]*\\\\\\\\fP" "[^ ]+" pattern "${pattern}")
        string(REPLACE "…" "[^ ]+" pattern "${pattern}")
        # A sender's port, which the system picks, is shown as one it might
        # pick, and stands for any.
        string(REGEX REPLACE "^from ([^ ]+):[0-9]+: " "from \\1:[0-9]+: " pattern "${pattern}")
        set(found -1)
        set(at 0)
        foreach(line IN LISTS printed)
            if(found EQUAL -1 AND line MATCHES "^${pattern}$")
                set(found ${at})
            endif()
            math(EXPR at "${at} + 1")
        endforeach()
        if(found EQUAL -1)
            message(FATAL_ERROR "EXAMPLES block ${block} of ${PAGE} did not print\n  ${want}\nbut:\n${output}")
        endif()
        list(REMOVE_AT printed ${found})
    endforeach()
    if(printed)
        list(JOIN printed "\n  " extra)
        message(FATAL_ERROR "EXAMPLES block ${block} of ${PAGE} printed lines the page does not show:\n  ${extra}")
    endif()
    file(REMOVE_RECURSE ${directory})
endforeach()
message(STATUS "the ${example_COUNT} EXAMPLES sessions of ${PAGE} ran as written")
