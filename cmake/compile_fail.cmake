# SPDX-License-Identifier: MIT
# Misuses of the C++ interface that must not compile. A file holds its cases
# as one chain inside a function, "#if VARNO_MISUSE == 1" ... "#elif
# VARNO_MISUSE == N" ... "#endif", and a line "// expect N: REGEX" per case.
#
#   cmake -DCOMPILER=c++ "-DFLAGS=-I..." -DSOURCE=file.cpp -DCASE=N [-DSTANDARD=c++20]
#         ["-DWARNINGS=-Wall ..."] [-DLOG=group.log] -P compile_fail.cmake
# CASE 0 compiles the file with no misuse selected, and must succeed, clean
# under the warnings as errors: so the cases fail for their misuse alone. CASE
# N passes only when the compiler rejects misuse N with a diagnostic matching
# its "// expect N:" line. With LOG, the diagnostics come from one compile of
# all the file's cases together (below), and the case is compiled alone only
# when that compile shows no matching diagnostic on the case's own lines.
#
#   cmake ... -DSOURCE=file.cpp "-DCASES=1;2;3" -DLOG=group.log -P compile_fail.cmake
# The group: every case of CASES at once, each in a block of its own (the
# lines keep their numbers), compiled once with no limit on errors; the
# diagnostics go to LOG for the cases to read.
foreach(required COMPILER SOURCE)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "compile_fail.cmake needs -D${required}=")
    endif()
endforeach()
if(NOT STANDARD)
    set(STANDARD c++20)
endif()
if(NOT WARNINGS)
    set(WARNINGS "-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion")
endif()
separate_arguments(flags UNIX_COMMAND "${LAUNCHER} ${COMPILER} ${FLAGS} ${WARNINGS}")
list(APPEND flags -std=${STANDARD} -fsyntax-only -Werror)

# A file's lines as a list. A semicolon would split a line in two and a
# square bracket join lines, so both are kept as placeholders until a line
# is used.
function(read_lines file result)
    file(READ ${file} text)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${result} "${text}" PARENT_SCOPE)
endfunction()
function(restore_line line result)
    string(REPLACE "<semicolon>" ";" line "${line}")
    string(REPLACE "<open>" "[" line "${line}")
    string(REPLACE "<close>" "]" line "${line}")
    set(${result} "${line}" PARENT_SCOPE)
endfunction()

# The source's lines, and the line each case of the chain starts and ends on.
read_lines(${SOURCE} source_lines)
set(line_number 0)
set(open_case "")
foreach(line IN LISTS source_lines)
    math(EXPR line_number "${line_number} + 1")
    if(line MATCHES "^#(el)?if VARNO_MISUSE == ([0-9]+)")
        if(open_case)
            math(EXPR case_${open_case}_last "${line_number} - 1")
        endif()
        set(open_case ${CMAKE_MATCH_2})
        math(EXPR case_${open_case}_first "${line_number} + 1")
    elseif(open_case AND line MATCHES "^#endif")
        math(EXPR case_${open_case}_last "${line_number} - 1")
        set(open_case "")
    endif()
endforeach()

if(DEFINED CASES)
    # Every "#if/#elif VARNO_MISUSE == N" opens a block of its own, and a
    # #line after each changed line keeps the compiler's line numbers the
    # source's. A case left out of CASES is compiled out.
    set(grouped "")
    set(line_number 0)
    set(in_chain FALSE)
    foreach(line IN LISTS source_lines)
        math(EXPR line_number "${line_number} + 1")
        math(EXPR next "${line_number} + 1")
        set(resync "#line ${next} \"${SOURCE}\"\n")
        if(line MATCHES "^#if VARNO_MISUSE == ([0-9]+)")
            string(APPEND grouped "#if defined(VARNO_MISUSE_${CMAKE_MATCH_1})\n{\n${resync}")
            set(in_chain TRUE)
        elseif(in_chain AND line MATCHES "^#elif VARNO_MISUSE == ([0-9]+)")
            string(APPEND grouped "}\n#endif\n#if defined(VARNO_MISUSE_${CMAKE_MATCH_1})\n{\n${resync}")
        elseif(in_chain AND line MATCHES "^#endif")
            string(APPEND grouped "}\n#endif\n${resync}")
            set(in_chain FALSE)
        else()
            restore_line("${line}" line)
            string(APPEND grouped "${line}\n")
        endif()
    endforeach()
    get_filename_component(log_dir ${LOG} DIRECTORY)
    get_filename_component(log_name ${LOG} NAME_WE)
    file(MAKE_DIRECTORY ${log_dir})
    set(grouped_source ${log_dir}/${log_name}.cpp)
    file(WRITE ${grouped_source} "${grouped}")
    set(defines)
    foreach(case IN LISTS CASES)
        list(APPEND defines -DVARNO_MISUSE_${case})
    endforeach()
    if(COMPILER MATCHES "clang")
        set(no_error_limit -ferror-limit=0)
    else()
        set(no_error_limit -fmax-errors=0)
    endif()
    get_filename_component(source_dir ${SOURCE} DIRECTORY)
    execute_process(
        COMMAND ${flags} ${no_error_limit} -I${source_dir} ${defines} ${grouped_source}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    file(WRITE ${LOG} "${output}")
    if(status EQUAL 0)
        message(STATUS "${SOURCE}: cases ${CASES} together compiled: each case is compiled alone")
    endif()
    message(STATUS "${SOURCE}: cases ${CASES} compiled together, diagnostics in ${LOG}")
    return()
endif()

if(NOT DEFINED CASE)
    message(FATAL_ERROR "compile_fail.cmake needs -DCASE= or -DCASES=")
endif()
if(CASE EQUAL 0)
    execute_process(
        COMMAND ${flags} -DVARNO_MISUSE=0 ${SOURCE}
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${SOURCE} does not compile without a misuse:\n${output}")
    endif()
    return()
endif()
file(STRINGS ${SOURCE} expect_line REGEX "^// expect ${CASE}: ")
string(REGEX REPLACE "^// expect ${CASE}: " "" expected "${expect_line}")
if(NOT expected)
    message(FATAL_ERROR "${SOURCE} has no \"// expect ${CASE}:\" line")
endif()

# A diagnostic of the group's compile is the case's when one of its lines
# names a line of the case: the error itself, or the place an instantiation
# was asked for ("required from here", "requested here").
function(diagnostics_of_case log first last result)
    read_lines(${log} log_lines)
    get_filename_component(source_name ${SOURCE} NAME)
    set(groups "")
    set(group "")
    set(group_has_error FALSE)
    set(context "")
    foreach(line IN LISTS log_lines)
        if(line MATCHES ": (In function|In member function|In static member function|In constructor|In destructor|In lambda function|In instantiation of|In substitution of|At global scope)"
           OR line MATCHES "^In file included from" OR line MATCHES "^ +from ")
            if(group_has_error)
                list(APPEND groups "${group}")
                set(group "")
                set(group_has_error FALSE)
            endif()
            string(APPEND context "${line}\n")
        elseif(line MATCHES ":[0-9]+:[0-9]+: (fatal )?error: ")
            if(group_has_error)
                list(APPEND groups "${group}")
            endif()
            set(group "${context}${line}\n")
            set(group_has_error TRUE)
            set(context "")
        elseif(group_has_error)
            string(APPEND group "${line}\n")
        else()
            string(APPEND context "${line}\n")
        endif()
    endforeach()
    if(group_has_error)
        list(APPEND groups "${group}")
    endif()
    set(mine "")
    foreach(group IN LISTS groups)
        string(REGEX MATCHALL "${source_name}:[0-9]+:" places "${group}")
        foreach(place IN LISTS places)
            string(REGEX MATCH "[0-9]+" at "${place}")
            if(at GREATER_EQUAL first AND at LESS_EQUAL last)
                restore_line("${group}" group)
                string(APPEND mine "${group}")
                break()
            endif()
        endforeach()
    endforeach()
    set(${result} "${mine}" PARENT_SCOPE)
endfunction()

if(LOG AND EXISTS "${LOG}" AND DEFINED case_${CASE}_first)
    diagnostics_of_case(${LOG} ${case_${CASE}_first} ${case_${CASE}_last} grouped_output)
    if(grouped_output MATCHES "${expected}")
        message(STATUS "misuse ${CASE} of ${SOURCE} rejected as expected (lines ${case_${CASE}_first}-${case_${CASE}_last}"
                       " of the compile of all cases)")
        return()
    endif()
    message(STATUS "misuse ${CASE} of ${SOURCE}: no diagnostic matching /${expected}/ on its lines in ${LOG};"
                   " compiled alone")
endif()

execute_process(
    COMMAND ${flags} -DVARNO_MISUSE=${CASE} ${SOURCE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(status EQUAL 0)
    message(FATAL_ERROR "misuse ${CASE} of ${SOURCE} compiled")
endif()
if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "misuse ${CASE} of ${SOURCE} was rejected, but not with /${expected}/:\n${output}")
endif()
message(STATUS "misuse ${CASE} of ${SOURCE} rejected as expected")
