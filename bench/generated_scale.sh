#!/bin/sh
# SPDX-License-Identifier: MIT
# The generated code at the schema format's scale: C++ for a schema of 30000
# messages and for one message of 65535 fields (each schema under the 1 MiB
# a schema may be), its source and a program that decodes with it, each
# compiled at -O2 under the strictest warnings; wall time and the compiler's
# largest resident size.
#
#   bench/generated_scale.sh VARNO CXX INCLUDE_DIR...
#   bench/generated_scale.sh build/default/tools/varno g++ include build/default/include
#
# With --check first, only the generated sources are compiled, each with its
# address space limited to 3 GiB, and the script fails if one does not
# compile: what the test generated_cxx_compiles_at_scale runs (times are
# printed, never judged; the programs are left to the measurement, the one
# of the wide message taking a minute).
set -eu
check=
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
if [ $# -lt 3 ]; then
    echo "usage: generated_scale.sh [--check] VARNO CXX INCLUDE_DIR..." >&2
    exit 2
fi
tool=$1
cxx=$2
shift 2
includes=
for dir in "$@"; do includes="$includes -I$(cd "$dir" && pwd)"; done
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT

# Short names, so that each schema fits the 1 MiB: a letter, then letters
# and digits; a field on every other message, a version on every third, the
# seven types in turn.
names='function name(i, first,   s) {
    s = substr(first, i % 26 + 1, 1)
    i = int(i / 26)
    while (i > 0) {
        s = s substr("abcdefghijklmnopqrstuvwxyz0123456789", i % 36 + 1, 1)
        i = int(i / 36)
    }
    return s
}
BEGIN { split("card8 card16 card32 array8 array16 array32 arrayofarray8", type, " ") }'
awk "$names"'
BEGIN {
    for (i = 0; i < 30000; ++i) {
        printf "message %s opcode %d%s\n", name(i, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), i, (i % 3 == 0 ? " version 1" : "")
        if (i % 2 == 0) printf " a %s\n", type[i % 7 + 1]
    }
}' >"$d/many.schema"
awk "$names"'
BEGIN {
    print "message W opcode 1 version 1"
    for (i = 0; i < 65535; ++i) printf " %s %s\n", name(i, "abcdefghijklmnopqrstuvwxyz"), type[i % 7 + 1]
}' >"$d/wide.schema"
cat >"$d/use_many.cpp" <<'EOF'
#include "many.varno.hpp"
int main() {
    const auto sent = many_::encode(many_::C_{});
    if (!sent) return 1;
    const auto any = many_::decode(sent->bytes());
    const auto one = many_::C_::decode(sent->bytes());
    return any && one && *any->get_if<many_::C_>() == *one ? 0 : 1;
}
EOF
cat >"$d/use_wide.cpp" <<'EOF'
#include "wide.varno.hpp"
int main() {
    const wide_::W_ wide{};
    const auto sent = wide_::encode(wide);
    if (!sent) return 1;
    const auto back = wide_::decode_as<wide_::W_>(sent->bytes());
    return back && back->size() == wide.size() ? 0 : 1;
}
EOF

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores; $($cxx --version | head -n1)"
failed=0
compile() {  # what, then the compiler's arguments
    what=$1
    shift
    set +e
    if [ ! -x /usr/bin/time ]; then  # (Debian's package time) then only whether it compiles
        (if [ -n "$check" ]; then ulimit -v 3145728; fi && "$cxx" "$@") >"$d/log" 2>&1
        status=$?
        echo "? ?" >"$d/time"
    elif [ -n "$check" ]; then
        (ulimit -v 3145728 && /usr/bin/time -f '%e %M' -o "$d/time" "$cxx" "$@") >"$d/log" 2>&1
        status=$?
    else
        /usr/bin/time -f '%e %M' -o "$d/time" "$cxx" "$@" >"$d/log" 2>&1
        status=$?
    fi
    set -e
    read -r seconds kilobytes <"$d/time" || true
    if [ $status -eq 0 ] && [ "$kilobytes" = "?" ]; then
        echo "$what: compiled"
    elif [ $status -eq 0 ]; then
        echo "$what: ${seconds} s, $((kilobytes / 1024)) MB"
    else
        echo "$what: did not compile (status $status)"
        head -n 20 "$d/log"
        failed=1
    fi
}
flags="-std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Werror$includes"
for schema in many wide; do
    mkdir "$d/$schema"
    "$tool" generate --schema "$d/$schema.schema" --lang c++ --prefix "$schema" --output "$d/$schema"
    # shellcheck disable=SC2086
    compile "$schema.varno.cpp ($(grep -c '^message' "$d/$schema.schema") messages, $(grep -c '^ ' "$d/$schema.schema") fields)" \
        $flags -c "$d/$schema/$schema.varno.cpp" -o "$d/$schema.o"
    [ -n "$check" ] && continue
    # shellcheck disable=SC2086
    compile "a program that encodes and decodes one of them" $flags "-I$d/$schema" -c "$d/use_$schema.cpp" \
        -o "$d/use_$schema.o"
done
exit $failed
