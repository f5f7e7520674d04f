#!/bin/bash
# What reaches the settings store when another program (the sqlite3 shell,
# `BEGIN IMMEDIATE`) holds its write lock for 3, 9, 20 and 60 s from before a
# song plays: Kelvo is ended by SIGTERM three seconds into the song and
# started again at once. For each hold: when the end came and how long it
# took, what the next start showed, and what the store held at the end, after
# the next start and once the lock was let go.
# Usage: bench/desktop/held_store_hold_times.sh BUILD_DIR [SECONDS...]
set -uo pipefail
build="$1"
shift
holds=("$@")
((${#holds[@]})) || holds=(3 9 20 60)
for hold in "${holds[@]}"; do
    bash "$(dirname "$0")/../../tests/app/held_store_quit_test.sh" "$build" "$hold" || echo "hold $hold s: the run failed"
done
