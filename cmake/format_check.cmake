# Builds and runs tests/cpp_format_check.cpp with a compiler whose standard
# library has <format> (clang with libc++), against the library this build
# made. Where there is none it says so, a line the test takes as skipped.
#
#   cmake -DCOMPILER=clang++-19 -DSOURCE=... -DINCLUDES="a;b" -DLIBRARY=.../libVarno-6.so
#         -DOUTPUT=... -P format_check.cmake
if(NOT COMPILER)
    message("no clang with libc++ here: std::format of varno's types is not checked (apt install clang-19 libc++-19-dev)")
    return()
endif()
set(include_flags)
foreach(dir IN LISTS INCLUDES)
    list(APPEND include_flags -I${dir})
endforeach()
get_filename_component(library_dir ${LIBRARY} DIRECTORY)
execute_process(COMMAND ${COMPILER} -std=c++23 -stdlib=libc++ -Wall -Wextra -Werror -fno-exceptions -fno-rtti
                        ${include_flags} ${SOURCE} -o ${OUTPUT} -L${library_dir} -lVarno-6 -Wl,-rpath,${library_dir}
                RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "${COMPILER} could not build the check:\n${out}")
endif()
execute_process(COMMAND ${OUTPUT} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT ran EQUAL 0)
    message(FATAL_ERROR "std::format and << disagree")
endif()
