# SPDX-License-Identifier: MIT
# The literal blocks (.Bd -literal ... .Ed) of a manual page's EXAMPLES
# section, as the code they show:
#   varno_man_examples(PAGE PREFIX)
# sets PREFIX_COUNT and PREFIX_1_CODE ... with roff's escapes undone (\e is
# a backslash, \- a minus, \& nothing).
include(${CMAKE_CURRENT_LIST_DIR}/fenced_blocks.cmake)

function(varno_man_examples page prefix)
    file(READ ${page} text)
    set(count 0)
    string(FIND "${text}" "\n.Sh EXAMPLES\n" start)
    if(NOT start EQUAL -1)
        math(EXPR start "${start} + 1")
        string(SUBSTRING "${text}" ${start} -1 text)
        string(FIND "${text}" "\n.Sh " end)
        if(NOT end EQUAL -1)
            string(SUBSTRING "${text}" 0 ${end} text)
        endif()
        varno_delimited_blocks("${text}" "\n.Bd -literal" "\n.Ed" blocks)
        set(count ${blocks_COUNT})
        foreach(i RANGE 1 ${count})
            if(count EQUAL 0)
                break()
            endif()
            set(code "${blocks_${i}_CODE}")
            string(REPLACE "\\e" "\\" code "${code}")
            string(REPLACE "\\-" "-" code "${code}")
            string(REPLACE "\\&" "" code "${code}")
            set(${prefix}_${i}_CODE "${code}" PARENT_SCOPE)
        endforeach()
    endif()
    set(${prefix}_COUNT ${count} PARENT_SCOPE)
endfunction()
