# Sourced by the scripts that run Kelvo: helpers that need no display. They
# use $work (a private folder), $pids (background processes the caller ends
# when it exits) and $session_name (the prefix of their messages).

# Seconds a wait for an event may take before it is called a hang: no speed
# goal, a loaded machine stretches any wait many times over.
hang_limit=90

# Starts kelvo-api-server (the program, then its arguments) on a free port,
# ended with the session; KELVO_SERVICE_BASE names it, so the services Kelvo
# asks at start-up (the update check among them) are this one. Its log is
# $work/server.log.
start_api_server() {
    # The log exists before the first look at it.
    : >"$work/server.log"
    "$@" --port 0 >>"$work/server.log" 2>&1 &
    pids+=($!)
    local base="" end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        base="$(sed -n 's/^kelvo-api-server: serving .* at \(http:[^ ]*\)$/\1/p' "$work/server.log")"
        [[ -n "$base" ]] && break
        sleep 0.05
    done
    [[ -n "$base" ]] || { echo "$session_name: kelvo-api-server did not start"; cat "$work/server.log"; return 1; }
    export KELVO_SERVICE_BASE="$base"
}

# Waits up to the hang limit for a sample that is not silence in SDL's disk
# output ($SDL_DISKAUDIOFILE): Kelvo played something.
played_on_disk_output() {
    local end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        if [[ -s "$SDL_DISKAUDIOFILE" ]] && [[ -n "$(head -c 2000000 "$SDL_DISKAUDIOFILE" | tr -d '\0' | head -c 1)" ]]; then
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Polls (up to the hang limit) until the command (the arguments after the
# wanted text) prints the wanted text; otherwise calls the caller's fail with
# what it said.
wait_output() {
    local want="$1" got="" end=$((SECONDS + hang_limit))
    shift
    while ((SECONDS < end)); do
        got="$("$@" 2>/dev/null || true)"
        [[ "$got" == "$want" ]] && return 0
        sleep 0.05
    done
    fail "\`$*\` says \"$got\", not \"$want\""
}
