# SPDX-License-Identifier: MIT
# The messages varno(1) quotes are the ones the tool prints: each command
# below is run, and its one line of standard error (without "varno: ") must
# be in the rendered page in quotes, word for word.
#   cmake -DTOOL=varno -DPAGE=docs/man/varno.1 -DMANDOC=mandoc -P man_quotes_the_tool.cmake
cmake_minimum_required(VERSION 3.25)
# The command (for sh) and its exit status.
set(cases
    "'${TOOL}' encode card16 7 >/dev/full|3")
execute_process(COMMAND ${MANDOC} -Tmarkdown ${PAGE} OUTPUT_VARIABLE rendered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "mandoc could not render ${PAGE}")
endif()
string(REGEX REPLACE "[ \t\n]+" " " rendered "${rendered}")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 command)
    list(GET case 1 want_status)
    execute_process(COMMAND sh -c "${command}" RESULT_VARIABLE status ERROR_VARIABLE said)
    string(REGEX REPLACE "\n$" "" said "${said}")
    if(NOT status EQUAL want_status OR said MATCHES "\n" OR NOT said MATCHES "^varno: ")
        message(FATAL_ERROR "${command}: status ${status}, not ${want_status}, or not one line: ${said}")
    endif()
    string(REGEX REPLACE "^varno: " "" said "${said}")
    string(FIND "${rendered}" "\"${said}\"" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${PAGE} does not quote what `${command}` prints:\n  ${said}")
    endif()
endforeach()
message(STATUS "${PAGE} quotes the tool's messages as it prints them")
