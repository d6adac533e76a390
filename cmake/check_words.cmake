# SPDX-License-Identifier: MIT
# Reads every page of the reference in a real browser, headless, as a
# reader would, at four widths (1400, 1000, 500 and 360 pixels: a wide
# window down to a phone's):
#   cmake -DBROWSER=chromium -DMANDOC=mandoc -DMARKDOWN=cmark-gfm -DSOURCE=.
#         -DDIR=build/html -DWORK=dir -P check_words.cmake
# The words on the screen, taken line by line from the boxes the browser
# gave their glyphs (check_words.js), must be the words of the page's
# source: a manual page's as mandoc sets it for a terminal, a document's as
# cmark-gfm gives its text, a generated page's own. No word may be broken
# across lines (a long name only where the page put a <wbr>, after a dot,
# a :: or a slash), no figure of a table (1 315 211–1 418 122), no title of
# the header; no two run together (side by side with no space between),
# none lost; the synopsis must read as the terminal's, each entry beginning
# a line, a line the browser wrapped indented, no option parted from its
# argument; and nothing may be wider than its box unless that box scrolls.
# Where no browser is found the check says so and is skipped.
if(NOT BROWSER)
    message(STATUS "no browser: skipped")
    return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/browser.cmake)
get_filename_component(DIR "${DIR}" ABSOLUTE)
get_filename_component(WORK "${WORK}" ABSOLUTE)
file(MAKE_DIRECTORY ${WORK})

# A JavaScript string of any text.
function(js_string text out)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    string(REPLACE "\t" " " text "${text}")
    string(REPLACE "<" "\\u003c" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

string(ASCII 8 backspace)
file(GLOB pages RELATIVE ${DIR} ${DIR}/*.html)
list(SORT pages)
set(data "var expected = {};\n")
set(frames "")
set(documents "guide.html|docs/guide.md" "design.html|docs/design.md" "performance.html|docs/performance.md"
              "security.html|SECURITY.md" "changelog.html|CHANGELOG.md")
foreach(page IN LISTS pages)
    set(text "")
    set(synopsis "")
    if(page MATCHES "^(.*\\.[0-9])\\.html$")
        execute_process(COMMAND ${MANDOC} -Tutf8 -Owidth=78 ${SOURCE}/docs/man/${CMAKE_MATCH_1}
            OUTPUT_VARIABLE text RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "mandoc could not set ${CMAKE_MATCH_1}")
        endif()
        # Bold and underline are overstrikes; the first and last lines are
        # the header and the footer, read apart.
        string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
        # (string(REGEX REPLACE) would take ^ again after each match.)
        string(STRIP "${text}" text)
        string(FIND "${text}" "\n" first_end)
        string(FIND "${text}" "\n" last_start REVERSE)
        math(EXPR body_length "${last_start} - ${first_end}")
        string(SUBSTRING "${text}" ${first_end} ${body_length} text)
        string(APPEND text "\n")
        string(REGEX MATCH "\nSYNOPSIS\n[^\n]*(\n[ \t][^\n]*|\n)*" synopsis "${text}")
        string(REGEX REPLACE "^\nSYNOPSIS\n" "" synopsis "${synopsis}")
    else()
        foreach(document IN LISTS documents)
            string(REPLACE "|" ";" parts "${document}")
            list(GET parts 0 name)
            if(name STREQUAL page)
                list(GET parts 1 path)
                if(MARKDOWN)
                    execute_process(COMMAND ${MARKDOWN} -t plaintext --width 0 --unsafe -e table -e autolink
                                            -e strikethrough ${SOURCE}/${path}
                        OUTPUT_VARIABLE text RESULT_VARIABLE status)
                else()
                    file(READ ${SOURCE}/${path} text)
                endif()
            endif()
        endforeach()
    endif()
    js_string("${text}" text)
    js_string("${synopsis}" synopsis)
    string(APPEND data "expected[\"${page}\"] = { text: ${text}, synopsis: ${synopsis} };\n")
    foreach(width IN ITEMS 1400 1000 500 360)
        string(APPEND frames "<iframe data-page=\"${page}\" src=\"${page}\" style=\"width:${width}px;height:900px\"></iframe>\n")
    endforeach()
endforeach()
file(WRITE ${DIR}/.words-data.js "${data}")
file(COPY ${CMAKE_CURRENT_LIST_DIR}/check_words.js DESTINATION ${WORK})
file(RENAME ${WORK}/check_words.js ${DIR}/.words.js)
set(harness ${DIR}/.words.html)
file(WRITE ${harness} "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n${frames}<pre id=\"result\">waiting</pre>\n<script src=\".words-data.js\"></script>\n<script src=\".words.js\"></script>\n</body></html>\n")
browser_options(${WORK}/profile options)
execute_process(COMMAND ${BROWSER} ${options} --window-size=1400,1000 --allow-file-access-from-files
                        --virtual-time-budget=60000 --dump-dom file://${harness}
    OUTPUT_VARIABLE dom ERROR_VARIABLE errors TIMEOUT 280 RESULT_VARIABLE status)
file(REMOVE ${harness} ${DIR}/.words-data.js ${DIR}/.words.js)
file(REMOVE_RECURSE ${WORK}/profile)
string(REGEX MATCH "<pre id=\"result\">[^<]*</pre>" result "${dom}")
string(REGEX REPLACE "^<pre id=\"result\">|</pre>$" "" result "${result}")
string(REPLACE "&quot;" "\"" result "${result}")
string(REPLACE "&amp;" "&" result "${result}")
file(WRITE ${WORK}/words.txt "${result}\n")
list(LENGTH pages page_count)
math(EXPR frame_count "4 * ${page_count}")
if(NOT result MATCHES "^read ${frame_count}\n" OR NOT result MATCHES "\nno faults$")
    execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/words.txt)
    message(FATAL_ERROR "the pages do not read as their sources (status ${status}): ${WORK}/words.txt")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/words.txt)
