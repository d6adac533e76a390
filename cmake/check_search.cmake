# SPDX-License-Identifier: MIT
# Searches the reference in a real browser, headless, as a reader would,
# with the query in the address, and checks what each query of a table
# finds first:
#   cmake -DBROWSER=chromium -DDIR=build/html -DWORK=dir -P check_search.cmake
# A row is "query|what the first names must be|did you mean|text": the
# names as name@link, the first of each in the order ranked, "-" for none;
# "did you mean" the name suggested or "-"; text "text" where the pages'
# text must be searched, "found" where it must find a section, "-" where
# it must not be searched. Where no browser is found
# the check says so and is skipped.
cmake_minimum_required(VERSION 3.25)
if(NOT BROWSER)
    message(STATUS "no browser: skipped")
    return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/browser.cmake)
get_filename_component(DIR "${DIR}" ABSOLUTE)
get_filename_component(WORK "${WORK}" ABSOLUTE)
file(MAKE_DIRECTORY ${WORK})
set(queries
    # exact names, of every kind
    "VarnoReadARRAY8|VarnoReadARRAY8@varno_read.3.html#VarnoReadARRAY8|-|-"
    "parse_borrowed|varno::parse_borrowed@varno.hpp.3.html#varno::parse_borrowed|-|-"
    "udp_socket|varno::udp_socket@varno.hpp.3.html#ref-udp_socket,varno::udp_socket::bind@varno.hpp.3.html#udp_socket::bind|-|-"
    "expected|varno::expected@varno.hpp.3.html#ref-expected|-|-"
    "no_room|varno::errc::no_room@varno.hpp.3.html#ref-errc::no_room|-|-"
    "card8|CARD8@varno.3.html#CARD8,varno::message::card8@varno.hpp.3.html#ref-message::card8|-|-"
    "varno_generate|varno_generate@varno.1.html#varno_generate|-|-"
    "probe|probe@varno.1.html#probe|-|-"
    "--schema|--schema@varno.1.html#decode-schema|-|-"
    "-F|-F@varno.1.html#decode-format|-|-"
    "-o|-o@varno.1.html#generate-output|-|-"
    "-w|-w@varno.1.html#listen-write|-|-"
    "VARNO_HEADER_SIZE|VARNO_HEADER_SIZE@varno_write.3.html#VARNO_HEADER_SIZE|-|-"
    "VarnoBufferCapacity|VarnoBufferCapacity@varno_datagram.3.html#VarnoBufferCapacity|-|-"
    "SYNOPSIS|SYNOPSIS@varno.1.html#SYNOPSIS|-|-"
    # each command's options at its own entry
    "probe --timeout|--timeout@varno.1.html#probe-timeout|-|-"
    "probe --count|--count@varno.1.html#probe-count|-|-"
    "--help|--help@varno.1.html#option-help|-|-"
    "varno decode|varno decode@varno.1.html#decode|-|-"
    # a name is the page's, varno(1) and varno(3) both
    "varno|varno(1)@varno.1.html,varno(3)@varno.3.html|-|-"
    "varno.hpp|varno.hpp@varno.hpp.3.html#varno.hpp,varno.hpp(3)@varno.hpp.3.html|-|-"
    # pages by name(section) or file name, documents by name or title
    "varno(1)|varno(1)@varno.1.html|-|-"
    "varno(3)|varno(3)@varno.3.html|-|-"
    "varno.1|varno(1)@varno.1.html|-|-"
    "varno_read(3)|varno_read(3)@varno_read.3.html|-|-"
    "varno-schema(5)|varno-schema(5)@varno-schema.5.html|-|-"
    "guide|guide@guide.html|-|-"
    "The guide|guide@guide.html|-|-"
    "design|design@design.html|-|-"
    "varno send|varno send@varno.1.html#send|-|-"
    "varno wrap|varno wrap@varno.1.html#wrap|-|-"
    # headers, macros and settings, CMake targets, an alias's members
    "varno.h|varno.h@varno.3.html#varno.h|-|-"
    "varno_version.h|varno_version.h@varno.3.html#varno_version.h|-|-"
    "VARNO_HARDENED|VARNO_HARDENED@varno.hpp.3.html#VARNO_HARDENED|-|-"
    "VARNO_CIPHER|VARNO_CIPHER@varno_cipher.3.html#VARNO_CIPHER|-|-"
    "Varno::Varno|Varno::Varno@varno.3.html#Varno::Varno|-|-"
    "Varno::cxx|Varno::cxx@varno.hpp.3.html#Varno::cxx|-|-"
    "varno::result::and_then|varno::result::and_then@varno.hpp.3.html#ref-expected::and_then|-|-"
    # a prefix, words, any case
    "VarnoReadARRAYof|VarnoReadARRAYofARRAY8@varno_read.3.html#VarnoReadARRAYofARRAY8|-|-"
    "Varno Fill|VarnoFill@varno_datagram.3.html#VarnoFill|-|-"
    "varnofill|VarnoFill@varno_datagram.3.html#VarnoFill|-|-"
    "read header|VarnoReadHeader@varno_read.3.html#VarnoReadHeader|-|-"
    # misspellings: the nearest names, and did you mean
    "VarnoRedARRAY8|VarnoReadARRAY8@varno_read.3.html#VarnoReadARRAY8|VarnoReadARRAY8|text"
    "parse_borowed|varno::parse_borrowed@varno.hpp.3.html#varno::parse_borrowed|varno::parse_borrowed|text"
    "--shema|--schema@varno.1.html#decode-schema|--schema|text"
    # no name: the pages' text
    "wiped when destroyed|-|-|found"
    "weak keys|-|-|found"
    "pkg-config|-|-|found"
    "qqzzxv|-|-|text")

set(frames "")
set(at 0)
foreach(row IN LISTS queries)
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 0 query)
    string(REPLACE " " "%20" address "${query}")
    string(REPLACE "+" "%2B" address "${address}")
    string(APPEND frames "<iframe data-at=\"${at}\" src=\"search.html?q=${address}\" style=\"width:900px;height:300px\"></iframe>\n")
    math(EXPR at "${at} + 1")
endforeach()
set(harness ${DIR}/.search.html)
file(WRITE ${harness} "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n${frames}<pre id=\"result\">waiting</pre>
<script>
window.addEventListener('load', function () {
  var rows = [];
  document.querySelectorAll('iframe').forEach(function (frame) {
    var page = frame.contentDocument;
    var shown = Array.prototype.filter.call(page.querySelectorAll('#names li'), function (item) { return !item.hidden; });
    var first = shown.slice(0, 3).map(function (item) {
      return item.dataset.name + '@' + item.querySelector('a').getAttribute('href');
    });
    var suggest = page.getElementById('suggest');
    var offered = !suggest || suggest.hidden ? '-' : suggest.querySelector('a').textContent;
    var pages = page.getElementById('pages');
    var text = !pages || pages.hidden ? '-' : 'text ' + pages.querySelectorAll('li').length;
    var count = page.getElementById('count');
    rows.push([frame.dataset.at, count ? count.textContent : '-', first.join(',') || '-', offered, text].join('\\t'));
  });
  document.getElementById('result').textContent = rows.join('\\n');
});
</script></body></html>\n")
browser_options(${WORK}/profile options)
execute_process(COMMAND ${BROWSER} ${options} --window-size=1000,1000 --allow-file-access-from-files
                        --virtual-time-budget=30000 --dump-dom file://${harness}
    OUTPUT_VARIABLE dom ERROR_QUIET TIMEOUT 240 RESULT_VARIABLE status)
file(REMOVE ${harness})
file(REMOVE_RECURSE ${WORK}/profile)
string(REGEX MATCH "<pre id=\"result\">[^<]*</pre>" result "${dom}")
string(REGEX REPLACE "^<pre id=\"result\">|</pre>$" "" result "${result}")
string(REPLACE "&amp;" "&" result "${result}")
string(REPLACE "&gt;" ">" result "${result}")
string(REPLACE "&lt;" "<" result "${result}")
string(REPLACE "\t" "|" result "${result}")
string(REPLACE "\n" ";" found "${result}")
list(LENGTH queries query_count)
list(LENGTH found found_count)
if(NOT found_count EQUAL query_count)
    message(FATAL_ERROR "the browser searched ${found_count} of ${query_count} queries (status ${status}):\n${result}")
endif()
set(wrong "")
set(report "")
foreach(at RANGE 0 ${query_count})
    if(at EQUAL query_count)
        break()
    endif()
    list(GET queries ${at} row)
    list(GET found ${at} got)
    string(REPLACE "|" ";" want "${row}")
    string(REPLACE "|" ";" have "${got}")
    list(GET want 0 query)
    list(GET want 1 want_first)
    list(GET want 2 want_offer)
    list(GET want 3 want_text)
    list(GET have 1 count)
    list(GET have 2 first)
    list(GET have 3 offer)
    list(GET have 4 text)
    string(APPEND report "${query}: ${count}, first ${first}; did you mean: ${offer}; ${text}\n")
    # The names wanted come first, in that order.
    string(REPLACE "," ";" want_names "${want_first}")
    string(REPLACE "," ";" have_names "${first}")
    list(LENGTH want_names wanted)
    list(LENGTH have_names had)
    if(had LESS wanted)
        list(APPEND wrong "${query}: first ${first}, not ${want_first}")
    else()
        list(SUBLIST have_names 0 ${wanted} leading)
        if(NOT leading STREQUAL want_names)
            list(APPEND wrong "${query}: first ${first}, not ${want_first}")
        endif()
    endif()
    if(NOT offer STREQUAL want_offer)
        list(APPEND wrong "${query}: did you mean ${offer}, not ${want_offer}")
    endif()
    if(want_text STREQUAL "-" AND NOT text STREQUAL "-")
        list(APPEND wrong "${query}: the pages' text was searched (${text}) though a name matches")
    elseif(want_text STREQUAL "text" AND NOT text MATCHES "^text ")
        list(APPEND wrong "${query}: the pages' text was not searched")
    elseif(want_text STREQUAL "found" AND NOT text MATCHES "^text [1-9]")
        list(APPEND wrong "${query}: the pages' text has no section for it (${text})")
    endif()
    if(query STREQUAL "qqzzxv" AND NOT (text STREQUAL "text 0" AND count STREQUAL "0 names"))
        list(APPEND wrong "${query}: found ${count}, ${text}")
    endif()
endforeach()
file(WRITE ${WORK}/search.txt "${report}")
execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/search.txt)
if(wrong)
    list(JOIN wrong "\n" wrong)
    message(FATAL_ERROR "the search finds what it should not:\n${wrong}")
endif()
message(STATUS "${query_count} queries found what they should")
