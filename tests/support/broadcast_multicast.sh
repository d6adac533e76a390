#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool's broadcast and multicast, for real: between two network
# namespaces joined by a veth pair, which this script makes and removes
# itself, with addresses that exist only inside them. Exit 77 (skipped)
# with one line where namespaces cannot be made.
#   broadcast_multicast.sh TOOL
set -eu
tool=$1
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1; then
    echo "skipped: making network namespaces needs root and ip(8)"
    exit 77
fi
a=varno-a-$$
b=varno-b-$$
out=$(mktemp)
cleanup() {
    ip netns del "$a" 2>/dev/null || true
    ip netns del "$b" 2>/dev/null || true
    rm -f "$out"
}
trap cleanup EXIT
if ! ip netns add "$a" 2>/dev/null || ! ip netns add "$b" 2>/dev/null; then
    echo "skipped: network namespaces cannot be made here"
    exit 77
fi
ip link add "va$$" netns "$a" type veth peer name "vb$$" netns "$b"
ip -n "$a" addr add 10.231.0.1/24 broadcast 10.231.0.255 dev "va$$"
ip -n "$b" addr add 10.231.0.2/24 broadcast 10.231.0.255 dev "vb$$"
ip -n "$a" -6 addr add fd00:231::1/64 dev "va$$" nodad
ip -n "$b" -6 addr add fd00:231::2/64 dev "vb$$" nodad
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "va$$" up
ip -n "$b" link set "vb$$" up
# IPv4 multicast goes out over the pair (IPv6 has its route already).
ip -n "$a" route add 224.0.0.0/4 dev "va$$"
ip -n "$b" route add 224.0.0.0/4 dev "vb$$"
# One datagram from namespace a, heard in b: LISTEN-ADDRESS LISTEN-OPTIONS -- SEND-OPTIONS
exchange() {
    listen_at=$1
    listen_options=$2
    send_options=$3
    : >"$out"  # emptied here, not by the listener's redirection, which may come late
    # It ends with the datagram; the minute is for a loaded machine.
    ip netns exec "$b" "$tool" listen "$listen_at" $listen_options --count 1 --timeout 60 --fields card8 >"$out" &
    listener=$!
    # Sent before the listener has bound (and joined), the datagram would be
    # lost: wait for its first line, which it prints once it has, a minute
    # at most.
    tries=0
    until grep -q "^listening on" "$out"; do
        tries=$((tries + 1))
        [ "$tries" -le 600 ] || { echo "the listener at $listen_at did not start"; exit 1; }
        sleep 0.1
    done
    ip netns exec "$a" "$tool" send $send_options card8 7
    wait "$listener"
    grep -q "^field 1 card8: 7 (0x07)$" "$out"
}

exchange 0.0.0.0:47910 "--join 239.1.2.3" "--multicast-ttl 1 239.1.2.3:47910"
echo "IPv4 multicast: joined 239.1.2.3 in one namespace, heard what the other sent"
exchange "[::]:47911" "--join ff15::1:2" "--multicast-ttl 1 [ff15::1:2]:47911"
echo "IPv6 multicast: joined ff15::1:2, heard what the other sent"
exchange 0.0.0.0:47912 "" "--broadcast 10.231.0.255:47912"
echo "broadcast: heard what the other sent to 10.231.0.255"
# Without --broadcast the system refuses a broadcast address.
status=0
ip netns exec "$a" "$tool" send 10.231.0.255:47912 card8 7 2>/dev/null || status=$?
[ "$status" = 3 ]
echo "broadcast without --broadcast: refused, status 3"
