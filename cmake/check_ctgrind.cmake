# Runs varno_ctgrind under memcheck for both ciphers: the constant-time one
# must draw no report, the table one must draw reports of uninitialised
# values used (its lookups).
#   cmake -DVALGRIND=... -DPROGRAM=... -P check_ctgrind.cmake
foreach(cipher IN ITEMS constant-time table)
    execute_process(
        COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=99 --track-origins=no ${PROGRAM} ${cipher}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCH "ERROR SUMMARY: ([0-9]+) errors" summary "${err}")
    set(errors ${CMAKE_MATCH_1})
    message(STATUS "${cipher}: exit ${status}, ${errors} errors")
    if(NOT out MATCHES "ran the ${cipher} cipher" OR "${errors}" STREQUAL "")
        message(FATAL_ERROR "varno_ctgrind ${cipher} did not run to its end under memcheck:\n${out}\n${err}")
    endif()
    if(cipher STREQUAL "constant-time" AND NOT (status EQUAL 0 AND errors EQUAL 0))
        message(FATAL_ERROR "memcheck reports secret-dependent branches or addresses in the constant-time cipher:\n${err}")
    endif()
    if(cipher STREQUAL "table" AND NOT (status EQUAL 99 AND errors GREATER 0 AND err MATCHES "Use of uninitialised value"))
        message(FATAL_ERROR "memcheck reports nothing of the table cipher's lookups: the check is blind\n${err}")
    endif()
endforeach()
