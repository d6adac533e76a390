# SPDX-License-Identifier: MIT
# varno_describe_version(VAR): the version of this source tree. At a release
# tag v${PROJECT_VERSION}, or without git (a tarball, git missing, the
# sources inside another project's checkout), it is PROJECT_VERSION;
# otherwise PROJECT_VERSION+dev.N.gHASH, N the commits since the last
# release tag (or since the first commit when there is none).
function(varno_describe_version var)
    set(version ${PROJECT_VERSION})
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE top RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT failed)
            file(REAL_PATH "${top}" top)
            file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
        endif()
        if(NOT failed AND top STREQUAL source)
            execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --long --abbrev=7 --match "v[0-9]*.[0-9]*.[0-9]*"
                            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                            OUTPUT_VARIABLE described RESULT_VARIABLE no_tag ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(no_tag)
                execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE count ERROR_QUIET
                                OUTPUT_STRIP_TRAILING_WHITESPACE)
                execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
                                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE hash ERROR_QUIET
                                OUTPUT_STRIP_TRAILING_WHITESPACE)
                set(tag "")
            elseif(described MATCHES "^v(.*)-([0-9]+)-g([0-9a-f]+)$")
                set(tag ${CMAKE_MATCH_1})
                set(count ${CMAKE_MATCH_2})
                set(hash ${CMAKE_MATCH_3})
            endif()
            if(count MATCHES "^[0-9]+$" AND hash MATCHES "^[0-9a-f]+$"
               AND NOT (count EQUAL 0 AND tag STREQUAL PROJECT_VERSION))
                set(version ${PROJECT_VERSION}+dev.${count}.g${hash})
            endif()
        endif()
    endif()
    set(${var} ${version} PARENT_SCOPE)
endfunction()
