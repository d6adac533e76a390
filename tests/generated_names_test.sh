#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every name the headers of the generated code declare or define, found from
# the compiler at test time (the preprocessor's macros and tokens, and
# clang's own list of declarations), taken as field, message, prefix and
# namespace; the code generated for them compiled clean under the project's
# warnings for a standard a user may pick, with gcc or with clang:
#   generated_names_test.sh TOOL WORK DIALECT -Iinclude-dir...
# DIALECT is one of the first words below (c99.gcc, c++23.clang++, ...).
set -euo pipefail
tool=$1 work=$2 wanted=$3
shift 3
includes=("$@")
rm -rf "$work"
mkdir -p "$work"
cd "$work"

warnings=(-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
# What the generated files include, read from what they write for a small schema.
printf 'message M opcode 1 version 1\n    a card8\n' >probe.schema
"$tool" generate --schema probe.schema --lang c --prefix probe -o .
"$tool" generate --schema probe.schema --lang c++ --prefix probe -o .
c_headers=$(cat probe.varno.h probe.varno.c | grep -E '^#include <' || true)
cxx_headers=$(cat probe.varno.hpp probe.varno.cpp | grep -E '^#include <' || true)
[[ $c_headers == *varno.h* && $cxx_headers == *varno.hpp* ]] || {
    echo "FAILED: no headers found in the generated code"
    exit 1
}
# name | compiler | its flags | which generated code
dialects=(
    "c99|gcc|-x c -std=c99|c"
    "c11|gcc|-x c -std=c11|c"
    "gnu17|gcc|-x c -std=gnu17|c"
    "c99|clang|-x c -std=c99|c"
    "c11|clang|-x c -std=c11|c"
    "gnu17|clang|-x c -std=gnu17|c"
    "c-as-c++20|g++|-x c++ -std=c++20|c"
    "c-as-c++20|clang++|-x c++ -std=c++20|c"
    "c++20|g++|-x c++ -std=c++20|cxx"
    "c++23|g++|-x c++ -std=c++23|cxx"
    "c++20|clang++|-x c++ -std=c++20|cxx"
    "c++23|clang++|-x c++ -std=c++2b|cxx"
)
# The names the C code declares for itself after its prefix.
own_c='field|fields[0-9]+|card8|card16|card32|array8|array16|array32|array_of_array8|size|encode|decode|dispose|result|ok|too_long|heap_refused|not_a_message|wrong_opcode|wrong_version|length_mismatch|cut_short|extra_bytes|result_message|begin_encode|begin_decode|end_decode|make_room|VARNO_H'
valid='^[A-Za-z][A-Za-z0-9_]{0,63}$'

failed=0 ran=0
fail() {
    echo "FAILED: $*"
    failed=$((failed + 1))
}

# The generated code compiled, or the first errors shown.
compile() {
    local what=$1 compiler=$2 flags=$3 file=$4
    # shellcheck disable=SC2086
    if ! $compiler $flags "${warnings[@]}" "${includes[@]}" -I"$(dirname "$file")" -fsyntax-only "$file" \
        >"$file.log" 2>&1; then
        fail "$what"
        head -20 "$file.log"
    fi
}

for dialect in "${dialects[@]}"; do
    IFS='|' read -r standard compiler flags language <<<"$dialect"
    [[ $standard.$compiler == "$wanted" ]] || continue
    if ! command -v "$compiler" >/dev/null; then
        echo "skipped: $standard with $compiler (not installed)"
        continue
    fi
    ran=$((ran + 1))
    dir="$language.$standard.$compiler"
    mkdir -p "$dir"
    if [[ $language == c ]]; then printf '%s\n' "$c_headers" >"$dir/headers"; else printf '%s\n' "$cxx_headers" >"$dir/headers"; fi
    # shellcheck disable=SC2086
    $compiler $flags "${includes[@]}" -dM -E "$dir/headers" | awk '$1 == "#define" { sub(/\(.*/, "", $2); print $2 }' \
        | sort -u >"$dir/macros"
    # shellcheck disable=SC2086
    $compiler $flags "${includes[@]}" -E -P "$dir/headers" | grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b' | sort -u \
        >"$dir/tokens"
    : >"$dir/declared"
    if [[ $compiler == clang* ]]; then
        # The declarations at global scope, by the compiler's own account.
        # shellcheck disable=SC2086
        $compiler $flags "${includes[@]}" -fsyntax-only -Xclang -ast-list "$dir/headers" 2>/dev/null \
            | grep -v '::' | sort -u >"$dir/declared" || true
    fi
    [[ -s $dir/macros && -s $dir/tokens ]] || fail "$standard with $compiler: nothing found in the headers"
    # The rule's ground: no macro nor global name ends in _ after a letter.
    if grep -E '^[A-Za-z][A-Za-z0-9_]*_$' "$dir/macros" "$dir/declared"; then
        fail "$standard with $compiler: the headers hold names ending in _ (above)"
    fi
    # Every name a schema may hold among them, and each that ends in _ without it.
    cat "$dir/macros" "$dir/tokens" "$dir/declared" | sed -E 's/_+$//' | grep -E "$valid" | grep -v '__' | sort -u \
        >"$dir/names"
    count=$(wc -l <"$dir/names")

    # The names as fields, a thousand to a message, of every type in turn;
    # and as messages, but those the schema's own would meet in C (A and
    # A_encode would both be PREFIX_A_encode_).
    # In C++ an even sample of 400 of the thousands of names as messages
    # (every name is still a field): each message is a type with its
    # members, and all of them would take minutes and gigabytes to compile
    # (tests/data/hostile.schema holds the names known to have clashed).
    every=1
    if [[ $language == cxx ]]; then every=$(((count + 399) / 400)); fi
    awk -v own='^(.*)_(opcode|version|size|encode|decode|dispose)$' -v every="$every" '
        { names[NR] = $0; have[$0] = 1 }
        END {
            split("card8 array8 card16 array16 card32 array32 arrayofarray8", types, " ")
            for (i = 1; i <= NR; ++i) {
                if ((i - 1) % 1000 == 0) printf "message Fields%d opcode 0 version %d\n", i, i
                printf "    %s %s\n", names[i], types[(i - 1) % 7 + 1]
            }
            opcode = 1
            for (i = 1; i <= NR; ++i) {
                n = names[i]
                if ((i - 1) % every != 0) continue
                if (match(n, own) && (substr(n, 1, RSTART + RLENGTH) in have)) continue
                stem = n; sub(/_(opcode|version|size|encode|decode|dispose)$/, "", stem)
                if (stem != n && (stem in have)) continue
                printf "message %s opcode %d version 1\n", n, opcode++
            }
        }' "$dir/names" >"$dir/names.schema"
    if ! "$tool" generate --schema "$dir/names.schema" --lang "${language/cxx/c++}" --prefix names -o "$dir" \
        >"$dir/generate.log" 2>&1; then
        fail "$standard with $compiler: generate refused the names"
        cat "$dir/generate.log"
        continue
    fi
    if [[ $language == c ]]; then
        # The header alone, as a program includes it.
        printf '#include "names.varno.h"\n' >"$dir/header_alone"
        compile "$standard with $compiler: $count names (header)" "$compiler" "$flags" "$dir/header_alone"
        compile "$standard with $compiler: $count names" "$compiler" "$flags" "$dir/names.varno.c"
    else
        compile "$standard with $compiler: $count names" "$compiler" "$flags" "$dir/names.varno.cpp"
    fi

    # Prefixes: those that joined with the code's own names give a header's
    # name, the names above without their _, the headers' own file names, a
    # tenth of the global names; each with messages whose names joined to
    # the prefix would be the C library's (clock_t, SIZE_MAX).
    {
        grep -oE "^[A-Za-z][A-Za-z0-9_]*_($own_c)$" "$dir/names" | sed -E "s/_($own_c)$//" || true
        grep -E '^[A-Za-z][A-Za-z0-9_]*[A-Za-z0-9]_+$' "$dir/tokens" | sed -E 's/_+$//' || true
        printf '%s\n' stddef stdlib string stdint varno varno_udp varno_version span variant optional utility time \
            cstdlib malloc read clock SIZE VARNO VarnoFill pthread std
        cat "$dir/macros" "$dir/declared" | grep -E '^[A-Za-z]' | awk 'NR % 10 == 0'
    } | grep -E "$valid" | grep -v '__' | grep -v '_$' | sort -u >"$dir/prefixes"
    printf 'message t opcode 1 version 1\n    u card8\nmessage MAX opcode 2\nmessage HEADER_SIZE opcode 3 version 1\n    b array8\nmessage max opcode 4 version 1\n' \
        >"$dir/small.schema"
    mkdir -p "$dir/prefixed"
    sources=()
    while read -r prefix; do
        if ! "$tool" generate --schema "$dir/small.schema" --lang "${language/cxx/c++}" --prefix "$prefix" \
            -o "$dir/prefixed" >>"$dir/generate.log" 2>&1; then
            fail "$standard with $compiler: generate refused the prefix $prefix"
            continue
        fi
        if [[ $language == c ]]; then sources+=("$prefix.varno.c"); else sources+=("$prefix.varno.cpp"); fi
    done <"$dir/prefixes"
    printf '#include "%s"\n' "${sources[@]}" >"$dir/prefixed/all"
    compile "$standard with $compiler: $(wc -l <"$dir/prefixes") prefixes" "$compiler" "$flags" "$dir/prefixed/all"
    printf '%-12s %-8s %6d names as fields and messages, %5d prefixes: %s\n' "$standard" "$compiler" "$count" \
        "$(wc -l <"$dir/prefixes")" "$([[ -s $dir/names.varno.c.log || -s $dir/names.varno.cpp.log || -s $dir/prefixed/all.log ]] && echo failed || echo compiled)"
done

if [[ $ran -eq 0 ]]; then
    # Not installed here: told to ctest as a skip.
    [[ -n ${SKIP_MISSING:-} ]] && exit 77
    fail "no dialect $wanted"
fi
[[ $failed -eq 0 ]]
