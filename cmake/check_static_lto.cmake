# SPDX-License-Identifier: MIT
# A program linked with -flto against an archive with LTO bytecode: it runs
# as the example says, and the per-field calls it makes are gone from it,
# taken into its own code.
#   cmake -DPROGRAM=<program> -DNM=<nm> -P check_static_lto.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output MATCHES "read back and unwrapped")
    message(FATAL_ERROR "${PROGRAM} failed (${status}): ${output}")
endif()
execute_process(COMMAND ${NM} ${PROGRAM} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(call VarnoWriteHeader VarnoWriteARRAY8 VarnoReadHeader)
    if(symbols MATCHES "[0-9a-f]+ [Tt] ${call}\n")
        message(FATAL_ERROR "${PROGRAM} still calls ${call}: the archive's bytecode was not used")
    endif()
endforeach()
message(STATUS "${PROGRAM}: the per-field calls are inlined")
