# SPDX-License-Identifier: MIT
# Removes the files that `cmake --install` wrote, as MANIFEST (the build's
# install_manifest.txt) lists them, under $ENV{DESTDIR} as installed; then
# the project's own directories that this leaves empty (share/doc/Varno,
# include/varno, lib/cmake/Varno, ...), never a directory that holds
# anything else.
#   cmake -DMANIFEST=build/default/install_manifest.txt -P cmake/uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (run cmake --install first)")
endif()
file(STRINGS "${MANIFEST}" files)
set(directories "")
set(removed 0)
foreach(file IN LISTS files)
    set(path "$ENV{DESTDIR}${file}")
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
        file(REMOVE "${path}")
        math(EXPR removed "${removed} + 1")
    endif()
    get_filename_component(directory "${path}" DIRECTORY)
    list(APPEND directories "${directory}")
endforeach()
list(REMOVE_DUPLICATES directories)
# Deepest first, so that html/ goes before the Varno/ that holds it.
list(SORT directories ORDER DESCENDING)
foreach(directory IN LISTS directories)
    while(directory MATCHES "/(Varno|varno|html|examples)$" AND IS_DIRECTORY "${directory}")
        file(GLOB left LIST_DIRECTORIES true "${directory}/*")
        if(left)
            break()
        endif()
        file(REMOVE_RECURSE "${directory}")
        get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
endforeach()
message(STATUS "removed ${removed} files of ${MANIFEST}")
