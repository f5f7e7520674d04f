#!/bin/bash
# Runs a command on an X server of its own (Xvfb on a display it chose
# itself, see private_session.sh) with a session bus of its own, and ends
# both when the command ends. Exits with the command's status.
# Usage: with_xvfb.sh [-s "XVFB ARGS"] [--no-bus] [--] COMMAND [ARG...]
#   -s        arguments for Xvfb (default "-screen 0 1280x800x24")
#   --no-bus  no session bus at all: DBUS_SESSION_BUS_ADDRESS names none
set -uo pipefail
server_args=()
bus=1
while (($#)); do
    case "$1" in
    -s) read -ra server_args <<<"$2"; shift 2 ;;
    --no-bus) bus=0; shift ;;
    --) shift; break ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: with_xvfb.sh [-s \"XVFB ARGS\"] [--no-bus] [--] COMMAND [ARG...]" >&2; exit 2; }

source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"
dir="$(mktemp -d "${TMPDIR:-/tmp}/kelvo-xvfb.XXXXXX")" || exit 1
pids=()
child=""
cleanup() {
    end_children $child "${pids[@]}"
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

start_private_xvfb "$dir" "${server_args[@]}" || exit 1
if ((bus)); then
    start_private_bus "$dir" || exit 1
else
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
    unset KELVO_PRIVATE_BUS
fi
"$@" &
child=$!
wait "$child"
status=$?
child=""
exit "$status"
