#!/bin/bash
# The media keys end to end: the real kelvo on a private session bus under a
# virtual X server, driven by playerctl as a desktop would. Each play/pause
# flip sends exactly one PropertiesChanged with PlaybackStatus (dbus-monitor
# counts them), a repeated pause or play sends none, and a paused Kelvo sends
# nothing for 10 s.
# Usage: mpris_playerctl_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb xdotool playerctl dbus-monitor; do
    command -v "$tool" >/dev/null || { echo "mpris: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" mpris

fail() {
    echo "mpris: $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- monitor.log"; cat "$work/monitor.log" 2>/dev/null || true
    exit 1
}

# The start-up update check asks this server, never the network.
start_api_server "$build/server/kelvo-api-server" || fail "the server did not start"

# A fresh user with silent sound.
fresh_user
export SDL_AUDIODRIVER=dummy
songs=()
n=0
for f in $(ls "$build"/server/demo-catalogue/audio/*.mp3 | head -3); do
    n=$((n + 1))
    cp "$f" "$HOME/Music/song $n.mp3"
    songs+=("$HOME/Music/song $n.mp3")
done
[[ ${#songs[@]} -eq 3 ]] || fail "the demo catalogue has fewer than three songs"

status_signals() { grep -c 'string "PlaybackStatus"' "$work/monitor.log" || true; }
all_signals() { grep -c 'member=PropertiesChanged' "$work/monitor.log" || true; }

# The agreement first; accepting restarts the program in place.
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
accept_agreement >/dev/null || fail "the agreement and the main window did not come"
wait_output Stopped playerctl -p kelvo status

dbus-monitor --session "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='/org/mpris/MediaPlayer2'" \
    >"$work/monitor.log" 2>&1 &
pids+=($!)
# The monitor prints its own NameAcquired once it listens.
for _ in $(seq 200); do [[ -s "$work/monitor.log" ]] && break; sleep 0.05; done
[[ -s "$work/monitor.log" ]] || fail "dbus-monitor does not listen"

# Second copies hand the files to the running one (the command pipe).
for s in "${songs[@]}"; do
    "$build/app/kelvo" "$s" >>"$work/second.log" 2>&1 || fail "the second copy failed for $s"
done
wait_output Playing playerctl -p kelvo status
[[ -n "$(playerctl -p kelvo metadata title 2>/dev/null)" ]] || fail "no title while playing"

# One flip, one PlaybackStatus signal saying the new state.
flip() {
    local command="$1" want="$2" before
    before="$(status_signals)"
    playerctl -p kelvo "$command"
    wait_output "$want" playerctl -p kelvo status
    local end=$((SECONDS + hang_limit))
    while ((SECONDS < end)) && [[ "$(status_signals)" -lt $((before + 1)) ]]; do sleep 0.05; done
    [[ "$(status_signals)" -ge $((before + 1)) ]] || fail "$command to $want sent no PlaybackStatus"
    tail -n 20 "$work/monitor.log" | grep -A1 'string "PlaybackStatus"' | tail -1 | grep -qF "\"$want\"" \
        || fail "the last PlaybackStatus sent after $command is not $want"
}

# Every step ends with the next command's answer, so a second signal of a
# flip would already be in the log when the count is taken.
expected="$(status_signals)"
flip play-pause Paused; expected=$((expected + 1))

# Paused for 10 s: nothing at all on the bus, and the place stays.
# The fade-out and the sound already on its way to the speakers still move
# the heard position a little after the state says Paused (longer on a busy
# machine); the place is taken once it holds still.
place="$(playerctl -p kelvo position)"
for _ in $(seq 100); do
    sleep 0.2
    now="$(playerctl -p kelvo position)"
    [[ "$now" == "$place" ]] && break
    place="$now"
done
idle_from="$(all_signals)"
sleep 10
[[ "$(all_signals)" -eq "$idle_from" ]] || fail "PropertiesChanged sent while paused and idle"
[[ "$(playerctl -p kelvo position)" == "$place" ]] || fail "the position moved while paused ($place)"
[[ "$(playerctl -p kelvo status)" == Paused ]] || fail "not paused after the idle wait"

flip play-pause Playing; expected=$((expected + 1))
flip pause Paused; expected=$((expected + 1))
playerctl -p kelvo pause
wait_output Paused playerctl -p kelvo status
flip play Playing; expected=$((expected + 1))
playerctl -p kelvo play
wait_output Playing playerctl -p kelvo status
# A round trip after the repeats, so any signal of theirs has arrived.
playerctl -p kelvo metadata title >/dev/null
[[ "$(status_signals)" -eq "$expected" ]] \
    || fail "$(status_signals) PlaybackStatus signals, expected $expected (one per flip, none for a repeat)"

# Next and previous step through the play list's rows from the selected one
# (not always the playing one): each next changes the song, and previous
# returns to the one before the last next.
wait_other_title() {
    local was="$1" now="" end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        now="$(playerctl -p kelvo metadata title 2>/dev/null || true)"
        [[ -n "$now" && "$now" != "$was" ]] && { echo "$now"; return 0; }
        sleep 0.05
    done
    return 1
}
first="$(playerctl -p kelvo metadata title)"
playerctl -p kelvo next
second="$(wait_other_title "$first")" || fail "next did not change the song ($first)"
playerctl -p kelvo next
wait_other_title "$second" >/dev/null || fail "the second next did not change the song ($second)"
playerctl -p kelvo previous
wait_output "$second" playerctl -p kelvo metadata title
wait_output Playing playerctl -p kelvo status
echo "mpris: ok"
