#!/bin/bash
# Time from exec to the first visible window, under one Xvfb, for Kelvo (its
# agreement already accepted, nothing else stored) and for audacious and
# strawberry started the same way. Each program gets its own fresh home, is
# started once to settle its first-run files, then measured RUNS times,
# interleaved. The window is found by polling `xdotool search --onlyvisible
# --pid` every few milliseconds.
# Usage: startup_bench.sh KELVO_BINARY [RUNS]
set -euo pipefail
kelvo="$(readlink -f "$1")"
runs="${2:-9}"
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing"; exit 1; }
done

source "$(dirname "$0")/../../scripts/xvfb_session.sh" bench
unset QT_QPA_PLATFORM SESSION_MANAGER

programs=(kelvo)
for p in audacious strawberry; do
    if command -v "$p" >/dev/null; then programs+=("$p"); else echo "bench: $p is not installed, skipped"; fi
done

command_of() {
    case "$1" in
    kelvo) echo "$kelvo" ;;
    *) command -v "$1" ;;
    esac
}

# Runs the program in its own home; sets $launched to its pid.
launch() {
    local name="$1" home="$work/$1"
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    # No sound hardware here: Kelvo plays into SDL's dummy output, or its
    # first window would be the audio-failure message.
    SDL_AUDIODRIVER=dummy HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
        XDG_RUNTIME_DIR="$home/run" KELVO_REGISTRY="$home/registry.sqlite3" \
        "$(command_of "$name")" >>"$work/$name.log" 2>&1 &
    launched=$!
}

# Milliseconds from exec to a visible window of that process (or -1 after 20 s).
measure() {
    local name="$1" start end pid
    start=$(date +%s%N)
    launch "$name"
    pid=$launched
    while ! xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
        if (( ($(date +%s%N) - start) > 20000000000 )); then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; echo -1; return; fi
        sleep 0.002
    done
    end=$(date +%s%N)
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo $(( (end - start) / 1000000 ))
}

# First start: Kelvo's agreement is accepted the way a user does it (the
# program then restarts itself into the main window); the others create
# their first-run files.
for name in "${programs[@]}"; do
    launch "$name"
    pid=$launched
    if [[ "$name" == kelvo ]]; then
        accept_agreement >/dev/null || exit 1
    else
        for _ in $(seq 400); do xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && break; sleep 0.05; done
    fi
    sleep 1
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done

declare -A samples
for ((r = 0; r < runs; r++)); do
    for name in "${programs[@]}"; do
        samples[$name]+="$(measure "$name") "
        sleep 0.3
    done
done

median() { tr ' ' '\n' | grep -v -e '^$' -e '^-1$' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
echo "start-up to first visible window under Xvfb, $runs runs each (ms):"
kelvo_ms=$(echo "${samples[kelvo]}" | median)
for name in "${programs[@]}"; do
    m=$(echo "${samples[$name]}" | median)
    printf '  %-11s median %5d   runs: %s\n' "$name" "$m" "${samples[$name]}"
done
for name in "${programs[@]}"; do
    [[ "$name" == kelvo ]] && continue
    m=$(echo "${samples[$name]}" | median)
    awk -v k="$kelvo_ms" -v o="$m" -v n="$name" 'BEGIN { printf "  %s / kelvo = %.2f\n", n, (k > 0 ? o / k : 0) }'
done
