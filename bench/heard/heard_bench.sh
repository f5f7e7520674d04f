#!/bin/bash
# Kelvo's position against the sample being heard, beside mpv's in the same
# rig. A private PulseAudio with a null sink (own runtime folder), an Xvfb and
# a D-Bus session of its own; a 10 s file of silence with 5 ms clicks at
# exactly 2, 4, 6 and 8 s as WAV, FLAC and MP3. For each file and player,
# heard_rig records the sink's monitor with monotonic time stamps and polls
# the position every 5 ms (Kelvo over MPRIS, mpv over its IPC socket) while it
# plays from the start, seeks to 5 s and pauses for a second; heard_rig.py
# prints the lead of each player's position over the heard click (positive:
# the position is ahead of the sound) and the wobble of the position.
# Usage: heard_bench.sh BUILD_DIR [ROUNDS]
set -euo pipefail
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then exec dbus-run-session -- "$0" "$@"; fi
build="$(readlink -f "$1")"
rounds="${2:-3}"
here="$(dirname "$(readlink -f "$0")")"
kelvo="$build/app/kelvo"
rig="$build/bench/heard/heard_rig"
for tool in Xvfb xdotool pulseaudio pactl mpv ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing"; exit 1; }
done
[[ -x "$kelvo" && -x "$rig" ]] || { echo "bench: build $build first"; exit 1; }

source "$here/../../scripts/xvfb_session.sh" heard 191 230
unset QT_QPA_PLATFORM SESSION_MANAGER

mkdir -p "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no -L "module-null-sink sink_name=rig" \
    -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "bench: pulseaudio did not start"; cat "$work/pulse.log"; exit 1; }
pactl set-default-sink rig

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" || exit 1

# The click file: silence, and a 5 ms burst at exactly 2, 4, 6 and 8 s.
mkdir -p "$work/clicks"
python3 - "$work/clicks/clicks.wav" <<'PY'
import math, struct, sys, wave
rate = 44100
frames = [0] * (10 * rate)
for second in (2, 4, 6, 8):
    for i in range(rate * 5 // 1000):
        frames[second * rate + i] = int(0.8 * 32767 * math.sin(2 * math.pi * 1000 * i / rate + math.pi / 2))
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<hh", v, v) for v in frames))
PY
ffmpeg -nostdin -v error -y -i "$work/clicks/clicks.wav" -c:a flac "$work/clicks/clicks.flac"
ffmpeg -nostdin -v error -y -i "$work/clicks/clicks.wav" -c:a libmp3lame -b:a 192k "$work/clicks/clicks.mp3"

home="$work/kelvo"
mkdir -p "$home/run" "$home/Music"
chmod 700 "$home/run"
kelvo_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
           XDG_RUNTIME_DIR="$home/run" KELVO_REGISTRY="$home/registry.sqlite3" KELVO_SERVICE_BASE="$KELVO_SERVICE_BASE")
env "${kelvo_env[@]}" "$kelvo" >>"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)"
sleep 1
pids+=("$(xdotool getwindowpid "$main")")
# The progress slider's middle (5 s of the 10 s file): the bottom bar at
# (9, 499), its play group at x 286, the slider at (52, 46) in it, 296 wide.
seek=(xdotool mousemove --window "$main" $((9 + 286 + 52 + 148)) $((499 + 46 + 9)) click 1)

for round in $(seq "$rounds"); do
    for ext in wav flac mp3; do
        file="$work/clicks/clicks.$ext"
        "$rig" kelvo "${seek[@]}" >"$work/kelvo-$ext-$round.txt" 2>>"$work/rig.log" &
        rigpid=$!
        sleep 0.3
        env "${kelvo_env[@]}" "$kelvo" "$file"
        wait "$rigpid" || true

        sock="$work/mpv.sock"
        rm -f "$sock"
        mpv --no-config --no-video --ao=pulse --pause --idle=no --input-ipc-server="$sock" "$file" \
            >"$work/mpv.log" 2>&1 &
        mpvpid=$!
        for _ in $(seq 100); do [[ -S "$sock" ]] && break; sleep 0.05; done
        "$rig" mpv "$sock" >"$work/mpv-$ext-$round.txt" 2>>"$work/rig.log" || true
        wait "$mpvpid" || true
    done
done
[[ -s "$work/rig.log" ]] && cat "$work/rig.log"
python3 "$here/heard_rig.py" "$work"
# HEARD_KEEP=FOLDER keeps the runs for a closer look.
if [[ -n "${HEARD_KEEP:-}" ]]; then mkdir -p "$HEARD_KEEP" && cp "$work"/kelvo-*.txt "$work"/mpv-*.txt "$HEARD_KEEP"; fi
