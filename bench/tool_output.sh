#!/bin/sh
# SPDX-License-Identifier: MIT
# decode --pcap into a pipe against into /dev/null: a capture of 2^22
# records (56 bytes each, a 12-byte message), decoded in text and in JSON,
# the best of three runs each, and the ratio pipe / /dev/null.
#   bench/tool_output.sh build/default/tools/varno
set -eu
tool=${1:?usage: tool_output.sh VARNO}
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
# One record: raw IPv4, UDP 5000 -> 5001, message card16 4660 array8 "ab".
printf '\324\303\262\241\002\000\004\000\000\000\000\000\000\000\000\000\377\377\000\000\145\000\000\000' >"$d/head"
printf '\001\000\000\000\000\000\000\000\050\000\000\000\050\000\000\000' >"$d/one"
printf '\105\000\000\050\000\000\000\000\100\021\000\000\177\000\000\001\177\000\000\001' >>"$d/one"
printf '\023\210\023\211\000\024\000\000\000\001\000\002\000\006\022\064\000\002ab' >>"$d/one"
i=0
while [ $i -lt 22 ]; do cat "$d/one" "$d/one" >"$d/two"; mv "$d/two" "$d/one"; i=$((i + 1)); done
cat "$d/head" "$d/one" >"$d/capture.pcap"
rm "$d/one"
now() { date +%s.%N; }
best() {  # the least of three timings of "$@"
    least=
    for _ in 1 2 3; do
        start=$(now)
        "$@"
        took=$(echo "$(now) - $start" | bc)
        if [ -z "$least" ] || [ "$(echo "$took < $least" | bc)" = 1 ]; then least=$took; fi
    done
    echo "$least"
}
to_null() { "$tool" decode --pcap "$d/capture.pcap" --fields card16,array8 -F "$1" >/dev/null; }
to_pipe() { "$tool" decode --pcap "$d/capture.pcap" --fields card16,array8 -F "$1" | cat >/dev/null; }
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores"
for format in text json; do
    null=$(best to_null "$format")
    pipe=$(best to_pipe "$format")
    echo "$format: /dev/null ${null} s, pipe ${pipe} s, pipe / null $(echo "scale=2; $pipe / $null" | bc)"
done
