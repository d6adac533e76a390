# SPDX-License-Identifier: MIT
# A fuzz target with a planted fault finds it within a bounded run, and the
# input it leaves behind stops it again on its own.
#   cmake -DPROGRAM=target -DCORPUS=dir -DWORK=dir [-DRUNS=n] -P fuzz_finds.cmake
if(NOT RUNS)
    set(RUNS 2000000)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/found ${WORK}/inputs)
# New inputs go into the first directory, out of the corpus's way.
execute_process(COMMAND ${PROGRAM} -runs=${RUNS} -seed=1 -artifact_prefix=${WORK}/found/ ${WORK}/inputs ${CORPUS}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB found ${WORK}/found/crash-*)
if(status EQUAL 0 OR NOT found)
    message(FATAL_ERROR "the planted fault was not found in ${RUNS} runs (status ${status}):\n${out}")
endif()
list(GET found 0 input)
execute_process(COMMAND ${PROGRAM} -runs=0 ${input} RESULT_VARIABLE again OUTPUT_VARIABLE out_again ERROR_VARIABLE out_again)
if(again EQUAL 0)
    message(FATAL_ERROR "the input left behind, ${input}, runs clean on its own:\n${out_again}")
endif()
string(REGEX MATCH "[^\n]*(ERROR|Assertion|varno fuzz driver)[^\n]*" what "${out}")
message(STATUS "found: ${what}")
file(REMOVE_RECURSE ${WORK})
