#!/bin/sh
# SPDX-License-Identifier: MIT
# The documentation's tool sessions name a fixed port; run as tests, two of
# them at once (or anything else on the machine) could take the same one.
# Installed as `varno` first on PATH, this stands in for the tool:
#   - `listen` on the documented port listens on a port the system picks
#     instead, and writes it to VARNO_PORT_FILE once it is listening;
#   - any other command naming the documented port waits for that file (the
#     listener's readiness, so no pause is needed) and names the real port;
#   - what either prints names the documented port again, so the session
#     prints what the page shows.
# Environment: VARNO_REAL_TOOL (the tool), VARNO_DOCUMENTED_PORT (47806),
# VARNO_PORT_FILE (where the port goes), VARNO_PORT_WAIT (seconds, 60).
set -eu
tool=$VARNO_REAL_TOOL
documented=$VARNO_DOCUMENTED_PORT
port_file=$VARNO_PORT_FILE

names_documented_port=no
for argument in "$@"; do
    case $argument in
    "$documented" | *":$documented") names_documented_port=yes ;;
    esac
done
[ "$names_documented_port" = yes ] || exec "$tool" "$@"

# The arguments again, the documented port replaced by PORT.
with_port() {
    port=$1
    shift
    for argument in "$@"; do
        case $argument in
        "$documented") argument=$port ;;
        *":$documented") argument="${argument%"$documented"}$port" ;;
        esac
        printf '%s\n' "$argument"
    done
}
# Output with the real port named as the documented one; the tool's status
# is kept.
run_translated() {
    port=$1
    shift
    status_file=$(mktemp)
    { "$@"; echo $? >"$status_file"; } | sed -u "s/:$port\\b/:$documented/g"
    status=$(cat "$status_file")
    rm -f "$status_file"
    return "$status"
}
# The arguments, one a line, back as arguments (they hold no newlines).
set -f
if [ "${1:-}" = listen ]; then
    rm -f "$port_file"
    # Read back as arguments: the values hold no newlines.
    old_ifs=$IFS
    IFS='
'
    set -- $(with_port 0 "$@")
    IFS=$old_ifs
    status_file=$(mktemp)
    # Up to the line that names the port, line by line; after it, one sed
    # for the rest, which keeps up with a listener's every line.
    { "$tool" "$@"; echo $? >"$status_file"; } | {
        while IFS= read -r line; do
            case $line in
            "listening on "*)
                port=${line##*:}
                printf '%s\n' "$port" >"$port_file.new" && mv "$port_file.new" "$port_file"
                printf '%s\n' "$line" | sed "s/:$port\\b/:$documented/g"
                exec sed "s/:$port\\b/:$documented/g"
                ;;
            esac
            printf '%s\n' "$line"
        done
    }
    status=$(cat "$status_file")
    rm -f "$status_file"
    exit "$status"
fi

# Wait for the listener: a tenth of a second at a time, VARNO_PORT_WAIT at most.
tries=$((${VARNO_PORT_WAIT:-60} * 10))
while [ ! -s "$port_file" ]; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
        echo "free_port_tool: no listener on the documented port $documented started" >&2
        exit 1
    fi
    sleep 0.1
done
port=$(cat "$port_file")
old_ifs=$IFS
IFS='
'
set -- $(with_port "$port" "$@")
IFS=$old_ifs
run_translated "$port" "$tool" "$@"
