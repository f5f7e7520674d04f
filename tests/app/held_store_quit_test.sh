#!/bin/bash
# The song playing at the end survives another program holding the settings
# store's write lock: under Xvfb with openbox, on a private session bus, Kelvo
# runs, the sqlite3 shell takes the store's write lock (`BEGIN IMMEDIATE`)
# and keeps it, a song handed over by a second `kelvo FILE` plays a few
# seconds, and SIGTERM ends Kelvo while the lock is still held. Once Kelvo has
# ended the lock is let go, and a new Kelvo shows the song, paused where it
# was left; the store holds the song, its row and the position.
#
# Usage: held_store_quit_test.sh BUILD_DIR [HOLD_SECONDS]
# With HOLD_SECONDS the lock is taken before the song and let go that long
# after, whenever that falls; the next start follows the end at once, and the
# script prints what the next start showed and what the store held, right
# after that start and once the lock was let go (bench/desktop/held_store_hold_times.sh).
set -euo pipefail
build="$(cd "$1" && pwd)"
hold_seconds="${2:-}"
for tool in Xvfb openbox xdotool playerctl ffmpeg sqlite3; do
    command -v "$tool" >/dev/null || { echo "held store quit: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "held store quit"

fail() {
    echo "held store quit: $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- hold.log"; cat "$work/hold.log" 2>/dev/null || true
    exit 1
}

start_openbox || fail "no window manager"

# The start-up update check asks this server, never the network.
start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
song="$HOME/Music/Morning Light.flac"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=60" -c:a flac "$song"
journal="$KELVO_REGISTRY.pending"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# A value as the store holds it, read by another connection (a read needs
# no lock in write-ahead mode).
stored() {
    sqlite3 -cmd ".timeout 5000" "$KELVO_REGISTRY" \
        "SELECT CAST(data AS TEXT) FROM reg_values WHERE name = '$1'" 2>/dev/null || true
}
store_line() {
    echo "PlayInfo=\"$(stored PlayInfo)\" basicPlayListPoint=\"$(stored basicPlayListPoint)\"" \
         "lastPlayPosition=\"$(stored lastPlayPosition)\" journal=$([[ -e "$journal" ]] && echo present || echo none)"
}
# No other connection can begin a write.
store_locked() { ! sqlite3 -cmd ".timeout 0" "$KELVO_REGISTRY" "BEGIN IMMEDIATE; ROLLBACK;" >/dev/null 2>&1; }

# The sqlite3 shell takes the write lock and keeps it until HOLD_SECONDS
# have passed, or until a line is written to $work/release.
hold_store() {
    mkfifo "$work/hold.in" "$work/release"
    sqlite3 "$KELVO_REGISTRY" <"$work/hold.in" >"$work/hold.log" 2>&1 &
    holder=$!
    pids+=($holder)
    {
        printf '.timeout 5000\nBEGIN IMMEDIATE;\n'
        if [[ -n "$hold_seconds" ]]; then sleep "$hold_seconds"; else read -r _ <"$work/release"; fi
        printf 'ROLLBACK;\n'
    } >"$work/hold.in" &
    pids+=($!)
    for _ in $(seq 200); do store_locked && return 0; sleep 0.05; done
    return 1
}
hold_ended() { ! kill -0 "$holder" 2>/dev/null; }

# The agreement first; accepting restarts the program in place.
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
kelvo_pid="$(xdotool getwindowpid "$main")"
wait_output Stopped playerctl -p kelvo status

hold_store || fail "the sqlite3 shell did not take the write lock"
held_at="$(now_ms)"

# The song, handed over by a second copy, plays on for a while.
"$build/app/kelvo" "$song" >>"$work/kelvo.log" 2>&1 || fail "the second copy failed"
wait_output "Morning Light" playerctl -p kelvo metadata title
wait_output Playing playerctl -p kelvo status
end=$((SECONDS + hang_limit))
while ((SECONDS < end)) && (( $(position_ms) < 3000 )); do sleep 0.1; done
(( $(position_ms) >= 3000 )) || fail "the song did not play on (at $(position_ms) ms)"

# SIGTERM, the lock still held (unless a timed hold ended meanwhile).
[[ -n "$hold_seconds" ]] || store_locked || fail "the lock was let go before the end"
left_at_quit="$(position_ms)"
quit_started="$(now_ms)"
kill -TERM "$kelvo_pid"
for _ in $(seq 600); do kill -0 "$kelvo_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$kelvo_pid" 2>/dev/null || fail "SIGTERM did not end Kelvo"
quit_took=$(( $(now_ms) - quit_started ))
at_end="$(store_line)"
if [[ -z "$hold_seconds" ]]; then
    (( quit_took < 10000 )) || fail "the end waited ${quit_took} ms for the lock"
    echo go >"$work/release"
    for _ in $(seq 200); do hold_ended && break; sleep 0.05; done
    hold_ended || fail "the sqlite3 shell did not let go"
fi

# The next start shows the song, paused where it was left.
"$build/app/kelvo" >>"$work/kelvo.log" 2>&1 &
pids+=($!)
next_started="$(now_ms)"
shown="nothing"
if wait_window "Morning Light - Kelvo音乐" >/dev/null 2>&1; then
    wait_output "Morning Light" playerctl -p kelvo metadata title
    wait_output Paused playerctl -p kelvo status
    restored=0
    end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        restored="$(position_ms)"
        (( restored >= left_at_quit )) && break
        sleep 0.05
    done
    shown="Morning Light, paused at $restored ms"
fi
after_start="$(store_line)"

if [[ -n "$hold_seconds" ]]; then
    # What the store holds once the lock is let go and the running Kelvo had
    # a moment to write what waited.
    for _ in $(seq $(( (hold_seconds + 30) * 20 ))); do hold_ended && break; sleep 0.05; done
    for _ in $(seq 200); do [[ ! -e "$journal" && "$(stored PlayInfo)" == *"Morning Light"* ]] && break; sleep 0.05; done
    echo "hold ${hold_seconds} s: quit at $(( quit_started - held_at )) ms into the hold, took ${quit_took} ms;" \
         "next start $(( next_started - held_at )) ms into the hold; left at ${left_at_quit} ms"
    echo "  at the end:          $at_end"
    echo "  next start showed:   $shown"
    echo "  after the start:     $after_start"
    echo "  after the hold:      $(store_line)"
    exit 0
fi

[[ "$shown" != nothing ]] || fail "the next start did not show the song: $(playerctl -p kelvo metadata title 2>&1); store: $after_start"
# Saved at the end, which came after the last reading and before Kelvo ended.
(( restored >= left_at_quit && restored < left_at_quit + quit_took + 1000 )) \
    || fail "the song came back at $restored ms, left at $left_at_quit ms; the end took $quit_took ms"
[[ "$(stored PlayInfo)" == *"Morning Light"* ]] || fail "the store's PlayInfo: $(stored PlayInfo)"
[[ "$(stored basicPlayListPoint)" == 0 ]] || fail "the store's basicPlayListPoint: $(stored basicPlayListPoint)"
saved="$(stored lastPlayPosition)"
(( saved >= left_at_quit && saved < left_at_quit + quit_took + 1000 )) || fail "the store's lastPlayPosition: $saved"
[[ ! -e "$journal" ]] || fail "the journal stayed after its changes were made"
echo "held store quit: ok (left at $left_at_quit ms, shown again at $restored ms; the end took $quit_took ms;" \
     "at the end the store held: $at_end)"
