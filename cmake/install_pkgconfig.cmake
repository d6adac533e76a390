# SPDX-License-Identifier: MIT
# Run by `cmake --install` (and CPack): writes Varno-6.pc for the prefix
# installed to, with plain absolute directories (no "..", no "//"), and
# installs it. In: VARNO_PC_TEMPLATE, the file with the project's values
# filled in; VARNO_PC_LIBDIR and VARNO_PC_INCLUDEDIR, the install
# directories as configured (relative to the prefix, or absolute).
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE prefix)
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${prefix}")
set(VARNO_PC_PREFIX "${prefix}")
foreach(kind LIBDIR INCLUDEDIR)
    set(directory "${VARNO_PC_${kind}}")
    if(IS_ABSOLUTE "${directory}")
        cmake_path(NORMAL_PATH directory OUTPUT_VARIABLE path)
        set(full "${path}")
    else()
        cmake_path(SET path NORMALIZE "${directory}")
        if(prefix STREQUAL "/")
            set(full "/${path}")
            set(path "/${path}")
        else()
            set(full "${prefix}/${path}")
            set(path "\${prefix}/${path}")
        endif()
    endif()
    string(REGEX REPLACE "(.)/+$" "\\1" VARNO_PC_${kind} "${path}")
    string(REGEX REPLACE "(.)/+$" "\\1" full_${kind} "${full}")
endforeach()
get_filename_component(output_dir "${VARNO_PC_TEMPLATE}" DIRECTORY)
configure_file("${VARNO_PC_TEMPLATE}" "${output_dir}/Varno-6.pc" @ONLY)
file(INSTALL DESTINATION "${full_LIBDIR}/pkgconfig" TYPE FILE FILES "${output_dir}/Varno-6.pc")
