#!/bin/sh
# SPDX-License-Identifier: MIT
# varno_fuzz_target() as a project built with clang uses it: libFuzzer with
# AddressSanitizer and UBSan. The planted fault is found in a bounded run,
# and the harness of the hostile names compiles clean as C++20 and C++23 and
# runs. Skipped (77) where there is no clang, or its libFuzzer does not link.
#   fuzz_clang_test.sh TOOL SOURCE_DIR WORK LIBRARY INCLUDE_DIR... (GENERATOR and LAUNCHER from the environment)
set -eu
tool=$1 source=$2 work=$3 library=$4
shift 4
includes=$(echo "$@" | tr ' ' ';')
clang=$(command -v clang++ || true)
[ -n "$clang" ] || { echo "no clang++ here"; exit 77; }
rm -rf "$work"
mkdir -p "$work/project" "$work/inputs"
cat > "$work/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(fuzz_clang CXX)
add_library(Varno::cxx INTERFACE IMPORTED)
set_target_properties(Varno::cxx PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$includes"
    INTERFACE_LINK_LIBRARIES "$library" INTERFACE_COMPILE_FEATURES cxx_std_20)
set(VARNO_TOOL "$tool")
include("$source/cmake/VarnoFuzz.cmake")
varno_fuzz_target(NAME planted SCHEMA "$source/tests/data/every_field.schema" PREFIX every
    SOURCES "$source/tests/fuzz/planted_handler.cpp")
if(NOT VARNO_FUZZ_HAVE_LIBFUZZER)
    message(FATAL_ERROR "no libFuzzer with this clang")
endif()
foreach(standard 20 23)
    varno_fuzz_target(NAME hostile_cxx\${standard} SCHEMA "$source/tests/data/hostile.schema"
        SOURCES "$source/tests/fuzz/quiet_handler.cpp")
    set_target_properties(hostile_cxx\${standard} PROPERTIES CXX_STANDARD \${standard})
    target_compile_options(hostile_cxx\${standard} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Werror)
endforeach()
EOF
if ! cmake -S "$work/project" -B "$work/build" -G "${GENERATOR:-Ninja}" -DCMAKE_CXX_COMPILER="$clang" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo ${LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$LAUNCHER"} \
        > "$work/configure.log" 2>&1; then
    if grep -q "no libFuzzer with this clang" "$work/configure.log"; then echo "clang here has no libFuzzer"; exit 77; fi
    cat "$work/configure.log"
    exit 1
fi
cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
if grep -E "warning:" "$work/build.log"; then echo "the harness does not compile clean"; exit 1; fi
cmake -DPROGRAM="$work/build/planted" -DCORPUS="$work/build/varno_generated/planted/corpus" -DWORK="$work/found" \
    -DRUNS=2000000 -P "$source/tests/support/fuzz_finds.cmake"
for standard in 20 23; do
    "$work/build/hostile_cxx$standard" -runs=20000 -seed=1 "$work/inputs" \
        "$work/build/varno_generated/hostile_cxx$standard/corpus" > "$work/hostile.log" 2>&1 ||
        { cat "$work/hostile.log"; exit 1; }
done
rm -rf "$work"
echo "libFuzzer found the planted fault; the hostile names' harness compiles clean and runs"
