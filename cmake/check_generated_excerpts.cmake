# SPDX-License-Identifier: MIT
# A document's excerpts of what varno generate writes for clock.schema (the
# blocks after <!-- generated-c -->, -cxx and -lua) are what it writes,
# word for word:
#   cmake -DTOOL=varno -DSOURCE=. -DDOCUMENT=docs/guide.md -DWORK=dir -P check_generated_excerpts.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(language c c++ "wireshark;--port;47806")
    execute_process(COMMAND ${TOOL} generate --schema ${SOURCE}/examples/clock.schema --lang ${language} -o ${WORK}
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "varno generate --lang ${language} failed: ${errors}")
    endif()
endforeach()
foreach(pair "generated-c:clock.varno.h" "generated-cxx:clock.varno.hpp" "generated-lua:clock.lua")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 marker)
    list(GET pair 1 file)
    execute_process(COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${DOCUMENT} -DMARKER=${marker}
                            -P ${CMAKE_CURRENT_LIST_DIR}/fenced_blocks.cmake
        OUTPUT_VARIABLE excerpt RESULT_VARIABLE found)
    if(NOT found EQUAL 0)
        message(FATAL_ERROR "${DOCUMENT} has no block after <!-- ${marker} -->")
    endif()
    file(READ ${WORK}/${file} generated)
    string(FIND "${generated}" "${excerpt}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${DOCUMENT}'s ${marker} block is not what ${file} holds:\n${excerpt}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
message(STATUS "${DOCUMENT}'s three excerpts are what varno generate writes")
