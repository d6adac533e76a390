#!/bin/sh
# SPDX-License-Identifier: MIT
# varno probe run on a terminal keeps a progress line and, with no restart
# command, asks the user to restart the peer it stopped and goes on once
# they press Enter:
#   probe_prompt.sh VARNO FRAGILE_SERVER SCHEMA
set -eu
varno=$1 server=$2 schema=$3
# Exit 77 where there is no script(1), or it cannot make a terminal (a chroot
# without /dev/pts).
command -v script >/dev/null || exit 77
script -qec true /dev/null </dev/null >/dev/null 2>&1 || exit 77
work=$(mktemp -d)
trap 'kill $(cat "$work/pid") 2>/dev/null || true; exec 3>&-; rm -rf "$work"' EXIT
"$server" validate 0 "$work/pid" "$work/port" >/dev/null 2>&1 &
i=0
while [ ! -s "$work/pid" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i + 1)); done
port=$(cat "$work/port")
mkfifo "$work/keys"
script -qec "'$varno' probe 127.0.0.1:$port --schema '$schema' --message TimeRequest --liveness Hello --seed 1 \
    --rate 5000 --shrink-tries 0 --restart-wait 5 --save '$work/saved'" /dev/null <"$work/keys" >"$work/out" 2>&1 &
session=$!
exec 3>"$work/keys"
# The prompt, then the restart, then Enter.
i=0
until grep -q "restart it, then press Enter" "$work/out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 1000 ] || { echo "no prompt:"; head -c 2000 "$work/out"; exit 1; }
    sleep 0.01
done
"$server" validate "$port" "$work/pid" >/dev/null 2>&1 &
sleep 0.2
printf '\n' >&3
status=0
wait $session || status=$?
# The terminal's line ends, and the progress line's erasing, left out.
tr -d '\r' <"$work/out" | sed 's/\x1b\[K//g' | cut -c1-200 >"$work/text"
grep -q "^finding 1, after input 3 (well-formed, TimeRequest, 8192 bytes): the peer's port is unreachable (ICMP)" \
    "$work/text" || { cat "$work/text"; exit 1; }
grep -q "^not checked alone (--shrink-tries 0); the input sent last, 8192 bytes" "$work/text" || { cat "$work/text"; exit 1; }
[ $status -eq 1 ] || { echo "status $status"; exit 1; }

# The progress line, against a listener that answers each TimeRequest.
"$varno" listen 0 --schema "$schema" --timeout 20 --reply-message TimeRequest 'serial=@serial zone=@zone' \
    >"$work/listen" 2>/dev/null &
listener=$!
i=0
until grep -q "^listening on " "$work/listen" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 500 ] || { echo "no listener"; exit 1; }
    sleep 0.01
done
listening=$(sed -n 's/^listening on //p' "$work/listen")
script -qec "'$varno' probe $listening --schema '$schema' --message TimeRequest --count 250 --seed 1 --rate 5000" /dev/null \
    </dev/null >"$work/out" 2>&1 || { kill $listener; echo "the probe of a listener failed:"; head -c 2000 "$work/out"; exit 1; }
kill $listener 2>/dev/null || true
tr '\r' '\n' <"$work/out" | grep -q "^sent 200 of 250$" || { echo "no progress line:"; head -c 2000 "$work/out"; exit 1; }
echo "probe kept a progress line, and asked for a restart on the terminal and went on after Enter"
