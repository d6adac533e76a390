# SPDX-License-Identifier: MIT
# Opens the reference in a real browser, headless, and checks that it
# rendered:
#   cmake -DBROWSER=chromium -DINDEX=build/html/index.html -DEXPORTS=src/exports.txt
#         -DSCREENSHOT=out.png -P check_rendered.cmake
# The page's DOM, as the browser built it, must hold the index's title and
# every exported function's name and no network error; the screenshot must
# be a PNG (a page that fails to load leaves none) and carry far more than a
# blank page's (about:blank, shot the same way): a rendered page of text
# compresses to several times a blank one; the guide's likewise. The search
# page, given a query, must show the names it matches, first the name
# itself, and hide the rest (check_search.cmake tries a table of queries),
# and no page may scroll sideways at 1280 pixels: the page itself is no
# wider than the window, and a block of code or a table wider than its box
# scrolls inside a box of its own.
include(${CMAKE_CURRENT_LIST_DIR}/browser.cmake)
get_filename_component(INDEX "${INDEX}" ABSOLUTE)
get_filename_component(SCREENSHOT "${SCREENSHOT}" ABSOLUTE)
browser_options(${SCREENSHOT}.profile options)
list(APPEND options --window-size=1300,1400)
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
get_filename_component(reference "${INDEX}" DIRECTORY)

# The search, as a reader would use it: the query in the address.
execute_process(COMMAND ${BROWSER} ${options} --virtual-time-budget=10000 --dump-dom
                        "file://${reference}/search.html?q=VarnoReadARRAY8"
    OUTPUT_VARIABLE found ERROR_QUIET TIMEOUT 120)
string(REGEX MATCHALL "<li data-name=\"[^\"]*\" data-order=\"[0-9]+\"( hidden=\"\")?>" items "${found}")
list(LENGTH items item_count)
string(REGEX MATCHALL "<li data-name=\"[^\"]*\" data-order=\"[0-9]+\">" shown "${found}")
list(LENGTH shown shown_count)
string(REGEX REPLACE " data-order=\"[0-9]+\"" "" shown "${shown}")
# The name itself first, then the one name it begins.
if(item_count LESS 50 OR NOT shown STREQUAL "<li data-name=\"VarnoReadARRAY8\">;<li data-name=\"VarnoReadARRAYofARRAY8\">"
   OR NOT found MATCHES "<p id=\"count\">2 names</p>")
    message(FATAL_ERROR "the search for VarnoReadARRAY8 over ${item_count} names showed: ${shown}")
endif()

# Every page in a frame 1280 pixels wide, measured once it has loaded.
file(GLOB pages RELATIVE ${reference} ${reference}/*.html)
set(frames "")
foreach(page IN LISTS pages)
    string(APPEND frames "<iframe src=\"${page}\" style=\"width:1280px;height:800px\"></iframe>\n")
endforeach()
set(measure ${reference}/.overflow.html)
file(WRITE ${measure} "<!DOCTYPE html><html><body>\n${frames}<pre id=\"result\">waiting</pre>\n<script>
// The window's load comes after every frame's.
window.addEventListener('load', function () {
  var frames = document.querySelectorAll('iframe'), wide = [];
  frames.forEach(function (frame) {
    var page = frame.contentDocument, root = page.documentElement;
    if (root.scrollWidth > root.clientWidth) wide.push(frame.getAttribute('src') + ': page ' + root.scrollWidth);
    page.querySelectorAll('pre, table').forEach(function (block) {
      var scrolls = false;
      for (var box = block; box && box !== page.body && !scrolls; box = box.parentElement)
        scrolls = /auto|scroll/.test(frame.contentWindow.getComputedStyle(box).overflowX);
      if (block.scrollWidth > block.clientWidth + 1 && !scrolls)
        wide.push(frame.getAttribute('src') + ': ' + block.tagName + ' ' + block.scrollWidth + ' > ' + block.clientWidth);
    });
  });
  document.getElementById('result').textContent = 'measured ' + frames.length + ': ' + (wide.length ? wide.join(', ') : 'none wider');
});
</script></body></html>\n")
execute_process(COMMAND ${BROWSER} ${options} --allow-file-access-from-files --virtual-time-budget=30000 --dump-dom
                        file://${measure}
    OUTPUT_VARIABLE measured ERROR_QUIET TIMEOUT 180)
file(REMOVE ${measure})
list(LENGTH pages page_count)
if(NOT measured MATCHES "<pre id=\"result\">measured ${page_count}: none wider</pre>")
    string(REGEX MATCH "<pre id=\"result\">[^<]*</pre>" result "${measured}")
    message(FATAL_ERROR "a page is wider than 1280 pixels: ${result}")
endif()

execute_process(COMMAND ${BROWSER} ${options} --screenshot=${SCREENSHOT} file://${INDEX}
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
execute_process(COMMAND ${BROWSER} ${options} --screenshot=${SCREENSHOT}.guide.png file://${reference}/guide.html
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
execute_process(COMMAND ${BROWSER} ${options} --screenshot=${SCREENSHOT}.blank.png about:blank
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
file(REMOVE_RECURSE ${SCREENSHOT}.profile)
foreach(shot IN ITEMS ${SCREENSHOT} ${SCREENSHOT}.guide.png ${SCREENSHOT}.blank.png)
    if(NOT EXISTS ${shot})
        message(FATAL_ERROR "the browser left no screenshot ${shot}")
    endif()
    file(READ ${shot} signature LIMIT 8 HEX)
    if(NOT signature STREQUAL "89504e470d0a1a0a")
        message(FATAL_ERROR "${shot} is not a PNG")
    endif()
endforeach()
file(SIZE ${SCREENSHOT}.blank.png blank_size)
math(EXPR least "4 * ${blank_size}")
foreach(shot IN ITEMS ${SCREENSHOT} ${SCREENSHOT}.guide.png)
    file(SIZE ${shot} page_size)
    if(page_size LESS least)
        message(FATAL_ERROR "the screenshot ${shot} (${page_size} bytes) is hardly more than a blank page's (${blank_size})")
    endif()
endforeach()
list(LENGTH functions function_count)
message(STATUS "rendered: the index with its ${function_count} functions, the guide, the search over ${item_count} names, "
               "${page_count} pages within 1280 pixels; screenshots ${SCREENSHOT}, a blank page's ${blank_size} bytes")
