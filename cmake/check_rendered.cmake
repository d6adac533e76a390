# SPDX-License-Identifier: MIT
# Opens the reference's index in a real browser, headless, and checks that
# it rendered:
#   cmake -DBROWSER=chromium -DINDEX=build/html/index.html -DEXPORTS=src/exports.txt
#         -DSCREENSHOT=out.png -P check_rendered.cmake
# The page's DOM, as the browser built it, must hold the index's title and
# every exported function's name and no network error; the screenshot must
# be a PNG (a page that fails to load leaves none) and carry far more than a
# blank page's (about:blank, shot the same way): a rendered page of text
# compresses to several times a blank one.
get_filename_component(INDEX "${INDEX}" ABSOLUTE)
get_filename_component(SCREENSHOT "${SCREENSHOT}" ABSOLUTE)
set(options --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1024,1400 --no-first-run
            --user-data-dir=${SCREENSHOT}.profile)
file(REMOVE ${SCREENSHOT} ${SCREENSHOT}.blank.png)
execute_process(COMMAND ${BROWSER} ${options} --dump-dom file://${INDEX}
    OUTPUT_VARIABLE dom ERROR_QUIET TIMEOUT 120 RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT dom MATCHES "<h1>Varno-6 reference</h1>" OR dom MATCHES "ERR_[A-Z_]+")
    message(FATAL_ERROR "the browser did not render the index (status ${status}):\n${dom}")
endif()
file(STRINGS ${EXPORTS} functions)
foreach(function IN LISTS functions)
    string(FIND "${dom}" ">${function}</a>" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the rendered index has no link for ${function}")
    endif()
endforeach()
execute_process(COMMAND ${BROWSER} ${options} --screenshot=${SCREENSHOT} file://${INDEX}
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
execute_process(COMMAND ${BROWSER} ${options} --screenshot=${SCREENSHOT}.blank.png about:blank
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
file(REMOVE_RECURSE ${SCREENSHOT}.profile)
foreach(shot IN ITEMS ${SCREENSHOT} ${SCREENSHOT}.blank.png)
    if(NOT EXISTS ${shot})
        message(FATAL_ERROR "the browser left no screenshot ${shot}")
    endif()
    file(READ ${shot} signature LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
        message(FATAL_ERROR "${shot} is not a PNG")
    endif()
endforeach()
file(SIZE ${SCREENSHOT} page_size)
file(SIZE ${SCREENSHOT}.blank.png blank_size)
math(EXPR least "4 * ${blank_size}")
if(page_size LESS least)
    message(FATAL_ERROR "the screenshot (${page_size} bytes) is hardly more than a blank page's (${blank_size})")
endif()
list(LENGTH functions function_count)
message(STATUS "rendered: the index with its ${function_count} functions; screenshot ${SCREENSHOT} of ${page_size} bytes, a blank page's ${blank_size}")
