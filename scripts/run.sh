#!/bin/bash
# Starts kelvo-api-server with the demo catalogue (unless a server already
# answers on 127.0.0.1:3000) and then Kelvo against it; the server ends with
# Kelvo, and the script with the server (its sessions saved), so that the next
# run starts a server of its own.
set -uo pipefail
build="${1:-build}"

server_pid=
if ! curl -s -o /dev/null --max-time 1 http://127.0.0.1:3000/login/qr/key; then
    "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" &
    server_pid=$!
    trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null' EXIT
    for _ in $(seq 50); do
        curl -s -o /dev/null --max-time 1 http://127.0.0.1:3000/login/qr/key && break
        sleep 0.1
    done
fi

"$build/app/kelvo" "${@:2}"
