# SPDX-License-Identifier: MIT
# The server and client examples carry out a whole exchange over loopback:
#   server 0 2 | client - alice bob
# The server tells its port on its first line, the client reads it there.
# EMULATOR (|-separated) runs each under a cross target's emulator.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
    COMMAND ${emulator} ${SERVER} 0 2
    COMMAND ${emulator} ${CLIENT} - alice bob
    RESULTS_VARIABLE statuses
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 60)
if(NOT statuses STREQUAL "0;0")
    message(FATAL_ERROR "server and client exited ${statuses}:\n${output}\n${errors}")
endif()
string(REPLACE "\r" "" output "${output}")
if(NOT output STREQUAL "hello, alice\nhello, bob\n")
    message(FATAL_ERROR "unexpected answers:\n${output}")
endif()
if(NOT errors MATCHES "server: 2 answered, 0 dropped")
    message(FATAL_ERROR "the server did not report its answers:\n${errors}")
endif()

# With no server, the client sends its request again, then gives up.
execute_process(
    COMMAND ${emulator} ${CLIENT} 127.0.0.1 9 alice
    RESULT_VARIABLE status
    ERROR_VARIABLE errors
    TIMEOUT 60)
if(NOT status EQUAL 1 OR NOT errors MATCHES "client: alice: timed out")
    message(FATAL_ERROR "a client with no server exited ${status}:\n${errors}")
endif()
