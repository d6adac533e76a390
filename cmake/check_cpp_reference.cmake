# SPDX-License-Identifier: MIT
# varno.hpp(3)'s REFERENCE lists every public name of the C++ headers:
#   cmake -DCXX=clang++ -DAWK=awk -DINCLUDES=include,build/include -DPAGE=docs/man/varno.hpp.3
#         -DNAMES_SCRIPT=tests/support/cpp_public_names.awk -DWORK=dir -P check_cpp_reference.cmake
# The names come from the compiler's own view of the headers (clang's AST
# of namespace varno), so a name added anywhere in them is seen; each must
# be a word of the REFERENCE section.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/public_names.cpp "#include <varno.hpp>\n#include <varno_udp.hpp>\n")
string(REPLACE "," ";" INCLUDES "${INCLUDES}")
set(include_flags "")
foreach(directory IN LISTS INCLUDES)
    list(APPEND include_flags -I${directory})
endforeach()
execute_process(COMMAND ${CXX} -std=c++20 ${include_flags} -fsyntax-only -Xclang -ast-dump -Xclang -ast-dump-filter
                        -Xclang varno ${WORK}/public_names.cpp
    OUTPUT_FILE ${WORK}/ast.txt RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CXX} could not read the headers:\n${errors}")
endif()
# Only the dumps of namespace varno itself (not std's specializations).
execute_process(COMMAND ${AWK} "/^Dumping varno:$/ { on = 1; next } /^Dumping / { on = 0 } on" ${WORK}/ast.txt
    OUTPUT_FILE ${WORK}/namespace.txt)
execute_process(COMMAND ${AWK} -f ${NAMES_SCRIPT} ${WORK}/namespace.txt OUTPUT_VARIABLE names RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NAMES_SCRIPT} failed")
endif()
string(REPLACE "\n" ";" names "${names}")
list(REMOVE_ITEM names "")
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count LESS 100)
    message(FATAL_ERROR "only ${count} public names found in the headers: the reading of the AST is broken")
endif()

file(READ ${PAGE} page)
string(FIND "${page}" "\n.Sh REFERENCE\n" start)
if(start EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no REFERENCE section")
endif()
string(SUBSTRING "${page}" ${start} -1 reference)
string(REGEX REPLACE "\n\\.Sh [^R][^\n]*\n.*$" "" reference "${reference}")  # to the next section
string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*" words "${reference}")
list(REMOVE_DUPLICATES words)
set(missing "")
foreach(name IN LISTS names)
    list(FIND words "${name}" at)
    if(at EQUAL -1)
        list(APPEND missing ${name})
    endif()
endforeach()
if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "varno.hpp(3)'s REFERENCE does not list: ${missing}")
endif()
message(STATUS "varno.hpp(3)'s REFERENCE lists all ${count} public names of the C++ headers")
