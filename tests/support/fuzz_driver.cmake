# SPDX-License-Identifier: MIT
# The driver of a fuzz target built without libFuzzer: the input that kills
# it is kept whichever way it dies, a hang is cut short and kept, its
# numbers are read strictly, and inputs from the seed corpus stay well
# formed at a share of 0.
#   cmake -DPROGRAM=target -DCORPUS=dir -DWORK=dir -P fuzz_driver.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/empty)
set(failures "")

# Each death: its input, the status it ends with, the file it leaves, what
# it says.
foreach(case "SEGV;crash;SEGV;the input is in" "EXIT;crash;3;the handler exited" "FREE;crash;ANY;the input is in"
        "HANG;timeout;70;ran longer than -timeout")
    list(GET case 0 word)
    list(GET case 1 kind)
    list(GET case 2 expected)
    list(GET case 3 said)
    file(MAKE_DIRECTORY ${WORK}/${word})
    file(WRITE ${WORK}/${word}/input "${word}-and-some-bytes")
    execute_process(COMMAND ${PROGRAM} -runs=0 -timeout=1 -artifact_prefix=${WORK}/${word}/ ${WORK}/${word}/input
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    file(GLOB kept ${WORK}/${word}/${kind}-*)
    if(status EQUAL 0 OR (NOT expected STREQUAL "ANY" AND NOT expected STREQUAL "SEGV" AND NOT status EQUAL expected)
       OR (expected STREQUAL "SEGV" AND NOT status MATCHES "Segmentation|SEGV|^1$"))
        string(APPEND failures "${word}: status ${status}\n${out}\n")
    elseif(NOT kept)
        string(APPEND failures "${word}: no ${kind}-* file kept (status ${status})\n${out}\n")
    else()
        file(READ ${kept} bytes)
        if(NOT bytes STREQUAL "${word}-and-some-bytes")
            string(APPEND failures "${word}: ${kept} holds '${bytes}'\n")
        endif()
        if(NOT out MATCHES "${said}")
            string(APPEND failures "${word}: does not say '${said}':\n${out}\n")
        endif()
    endif()
endforeach()

# Numbers the driver cannot take: one line, status 2.
foreach(flag -runs=abc -runs= -seed=abc -seed=99999999999 -max_len=-3 -max_len=99999999999 -timeout=x
        -max_total_time=1.5)
    execute_process(COMMAND ${PROGRAM} ${flag} ${WORK}/empty RESULT_VARIABLE status OUTPUT_VARIABLE out
        ERROR_VARIABLE err)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(NOT status EQUAL 2 OR NOT count EQUAL 1 OR NOT err MATCHES "must be a whole number")
        string(APPEND failures "${flag}: status ${status}, ${count} lines:\n${err}${out}\n")
    endif()
endforeach()
foreach(share abc "" -5 150 50.5)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env VARNO_FUZZ_INCONSISTENT=${share} ${PROGRAM} -runs=1 ${WORK}/empty
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(NOT status EQUAL 2 OR NOT count EQUAL 1 OR NOT err MATCHES "VARNO_FUZZ_INCONSISTENT must be")
        string(APPEND failures "VARNO_FUZZ_INCONSISTENT='${share}': status ${status}:\n${err}${out}\n")
    endif()
endforeach()

# An empty directory is no inputs; an unknown flag a line of its own; the
# guide's -max_total_time taken, and the run ended by it.
execute_process(COMMAND ${PROGRAM} -runs=100000000000 -max_total_time=1 -foo=1 ${WORK}/empty TIMEOUT 300
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "^varno fuzz driver: 0 inputs and [0-9]+ mutations"
   OR NOT err STREQUAL "varno fuzz driver: -foo=1 is libFuzzer's, left alone here\n")
    string(APPEND failures "an empty directory, -max_total_time=1 -foo=1: status ${status}\n${out}${err}\n")
endif()

# At a share of 0, from the seed corpus (its largest 65541 bytes), every
# input is a message whose length is right: by the default -max_len, which
# is the largest seed's, and at a -max_len the largest seeds exceed.
foreach(max_len "" -max_len=0 -max_len=4096)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env VARNO_FUZZ_INCONSISTENT=0 VARNO_TEST_LENGTHS=1
        ${PROGRAM} -runs=20000 -seed=3 ${max_len} -artifact_prefix=${WORK}/empty/ ${CORPUS}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        string(APPEND failures "share 0 ${max_len}: an input whose length lies (status ${status})\n${out}${err}\n")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
