# SPDX-License-Identifier: MIT
# The Markdown documents of the source tree lead where they say: every
# relative link [text](FILE#anchor) finds its file and, with an anchor, a
# heading of that name (as the forge writes heading ids); every path of the
# tree in a code span (`docs/guide.md`, `examples/`) is there, or is a
# header the build writes from cmake/NAME.in.
#   cmake -DSOURCE=. "-DDOCUMENTS=README.md;CONTRIBUTING.md" -P check_markdown_links.cmake
cmake_minimum_required(VERSION 3.25)

# The ids of a document's headings: lower case, punctuation dropped, spaces
# as hyphens.
function(heading_ids file out)
    file(STRINGS ${file} headings REGEX "^#+ ")
    set(ids "")
    foreach(heading IN LISTS headings)
        string(REGEX REPLACE "^#+ +" "" id "${heading}")
        string(TOLOWER "${id}" id)
        string(REGEX REPLACE "[^a-z0-9 _-]" "" id "${id}")
        string(REPLACE " " "-" id "${id}")
        list(APPEND ids "${id}")
    endforeach()
    set(${out} "${ids}" PARENT_SCOPE)
endfunction()

set(broken "")
set(followed 0)
foreach(document IN LISTS DOCUMENTS)
    file(READ ${SOURCE}/${document} text)
    # Code blocks hold commands, not links.
    string(REGEX REPLACE "```[^`]*```" "" prose "${text}")
    get_filename_component(here ${SOURCE}/${document} DIRECTORY)
    # Brackets would stand in the way of CMake's lists: each link's target
    # is taken alone.
    string(REGEX REPLACE "\\]\\(([^)]+)\\)" "\n@link \\1\n" marked "${prose}")
    string(REGEX MATCHALL "\n@link [^\n]+" links "${marked}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\n@link " "" target "${link}")
        if(target MATCHES "^(https?|mailto):")
            continue()
        endif()
        math(EXPR followed "${followed} + 1")
        string(FIND "${target}" "#" hash)
        if(hash EQUAL -1)
            set(path "${target}")
            set(anchor "")
        else()
            string(SUBSTRING "${target}" 0 ${hash} path)
            math(EXPR after "${hash} + 1")
            string(SUBSTRING "${target}" ${after} -1 anchor)
        endif()
        set(file ${SOURCE}/${document})
        if(NOT path STREQUAL "")
            set(file ${here}/${path})
        endif()
        if(NOT EXISTS ${file})
            list(APPEND broken "${document}: ${target}: no such file")
            continue()
        endif()
        if(NOT anchor STREQUAL "")
            heading_ids(${file} ids)
            if(NOT anchor IN_LIST ids)
                list(APPEND broken "${document}: ${target}: no such heading")
            endif()
        endif()
    endforeach()
    # Paths of the tree in code spans; a stand-in (<family>, PREFIX) is no path.
    string(REGEX MATCHALL "`(\\.ci|abi|bench|cmake|docs|examples|fuzz|include|scripts|src|tests|tools)/[^` ]*`" spans
           "${prose}")
    foreach(span IN LISTS spans)
        string(REGEX REPLACE "^`(.*)`$" "\\1" path "${span}")
        if(path MATCHES "[<>*A-Z]|\\.\\.\\.")
            continue()
        endif()
        math(EXPR followed "${followed} + 1")
        # A header the build writes is there once configured.
        get_filename_component(name ${path} NAME)
        if(NOT EXISTS ${SOURCE}/${path} AND NOT EXISTS ${SOURCE}/cmake/${name}.in)
            list(APPEND broken "${document}: `${path}`: no such file")
        endif()
    endforeach()
endforeach()
if(broken)
    list(JOIN broken "\n  " broken)
    message(FATAL_ERROR "links that lead nowhere:\n  ${broken}")
endif()
message(STATUS "${followed} links and paths of ${DOCUMENTS} lead where they say")
