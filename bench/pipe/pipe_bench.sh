#!/bin/bash
# Time from the exec of a second `kelvo FILE` to the first samples of FILE at
# the running copy's output. Kelvo runs offscreen with SDL's disk output in a
# private home; the file is a 30 s FLAC tone made by ffmpeg.
# Usage: pipe_bench.sh PIPE_BENCH_BINARY KELVO_BINARY [RUNS]
set -euo pipefail
bench="$(readlink -f "$1")"
kelvo="$(readlink -f "$2")"
runs="${3:-15}"
command -v ffmpeg >/dev/null || { echo "bench: ffmpeg is missing"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run" KELVO_REGISTRY="$work/registry.sqlite3"
unset DISPLAY WAYLAND_DISPLAY SESSION_MANAGER
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/music"
chmod 700 "$XDG_RUNTIME_DIR"
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=30" \
    -ac 2 -ar 44100 -c:a flac "$work/music/Bench - Tone.flac"
# The services Kelvo asks at start-up (the update check among them).
session_name=bench
pids=()
source "$(dirname "$0")/../../scripts/kelvo_helpers.sh"
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
start_api_server "$(dirname "$kelvo")/../server/kelvo-api-server"
cd "$work/music"
"$bench" "$kelvo" "Bench - Tone.flac" "$work/out.raw" "$runs"
