#!/bin/bash
# CPU and memory of Kelvo as a user runs it: a song with lyrics playing, the
# play page, the mini window and the desktop lyrics window shown. Both Kelvo
# and audacious play the same demo song into one private PulseAudio null sink,
# in one Xvfb, side by side; CPU is read from /proc over the same window for
# both, playing and then paused.
#
# Usage: desktop_bench.sh BUILD_DIR [cpu|cpu-main|rss] [SECONDS]
#   cpu  (default): 30 s playing, 30 s paused, Kelvo beside audacious.
#   cpu-main: the same with the main window and its play page in view (no
#        mini window, which would hide them).
#   rss: plays through a play list of the demo songs for SECONDS (default
#        1800) and prints Kelvo's RSS after 60 s and at the end, then where
#        the memory is (smaps by mapping kind).
set -euo pipefail
build="$(readlink -f "$1")"
mode="${2:-cpu}"
seconds="${3:-}"
kelvo="$build/app/kelvo"
server="$build/server/kelvo-api-server"
catalogue="$build/server/demo-catalogue"
for tool in Xvfb openbox xdotool pulseaudio pactl python3 audacious; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing"; exit 1; }
done
[[ -x "$kelvo" && -x "$server" && -d "$catalogue" ]] || { echo "bench: build $build first"; exit 1; }

source "$(dirname "$0")/../../scripts/xvfb_session.sh" bench
unset QT_QPA_PLATFORM SESSION_MANAGER
# A window manager, so that the shortcuts below reach the active window.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

# One sound server for both players: a null sink, reached by a private socket.
mkdir -p "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L "module-null-sink sink_name=bench" -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl info >/dev/null 2>&1 || { echo "bench: pulseaudio did not start"; cat "$work/pulse.log"; exit 1; }

start_api_server "$server" --catalogue "$catalogue" || exit 1

home="$work/kelvo"
mkdir -p "$home/run" "$home/Music"
chmod 700 "$home/run"
# Local files named as the catalogue's songs: their lyrics come from the server.
songs=()
while IFS=$'\t' read -r id artist name; do
    cp "$catalogue/audio/$id.mp3" "$home/Music/$artist - $name.mp3"
    songs+=("$home/Music/$artist - $name.mp3")
done < <(python3 - "$catalogue/catalogue.json" <<'PY'
import json, sys
for s in json.load(open(sys.argv[1]))["songs"]:
    print(f'{s["id"]}\t{s["artists"][0]["name"]}\t{s["name"]}')
PY
)
kelvo_env=(SDL_AUDIODRIVER=pulseaudio HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
           XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run" KELVO_REGISTRY="$home/registry.sqlite3"
           KELVO_SERVICE_BASE="$KELVO_SERVICE_BASE")

# First start: the agreement, accepted as a user does (Kelvo restarts itself).
env "${kelvo_env[@]}" "$kelvo" >>"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)"
sleep 1
kpid="$(xdotool getwindowpid "$main")"
pids+=("$kpid")

# Every demo song into the running copy's play list, as `kelvo FILE` does.
for f in "${songs[@]}"; do env "${kelvo_env[@]}" "$kelvo" "$f"; done
env "${kelvo_env[@]}" "$kelvo" "${songs[0]}"

# The play page (a click on the cover in the bottom bar), the desktop lyrics
# (Ctrl+D) and the mini window (Ctrl+M), which stays open.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 40)) $((Y + HEIGHT - 40)) click 1
sleep 1
xdotool windowactivate --sync "$main" key ctrl+d
sleep 0.5
windows=1
if [[ "$mode" != cpu-main ]]; then
    xdotool windowactivate --sync "$main" key ctrl+m
    windows=2
fi
# The mini window replaces the main one; the desktop lyrics stay beside it.
for _ in $(seq 200); do
    shown="$(xdotool search --onlyvisible --pid "$kpid" 2>/dev/null | grep -vx "$main" | wc -l || true)"
    (( shown >= windows )) && break
    sleep 0.05
done
(( shown >= windows )) || { echo "bench: the mini window and the desktop lyrics did not both open"; exit 1; }
sleep 2

pipe_send() {  # MESSAGE: one command-pipe message to the running Kelvo
    python3 - "$home/run/kelvo" "$1" <<'PY'
import os, socket, sys
folder, message = sys.argv[1], sys.argv[2]
for name in os.listdir(folder):
    if name.endswith(".sock"):
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(folder, name))
        s.sendall(message.encode())
        s.close()
PY
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Per thread of PID: "tid comm ticks wakeups" lines.
thread_snapshot() {
    local t
    for t in /proc/"$1"/task/*; do
        [[ -r "$t/stat" ]] || continue
        printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm")" \
            "$(sed 's/.*) //' "$t/stat" | awk '{print $12 + $13}')" \
            "$(awk '/ctxt_switches/{s += $2} END {print s}' "$t/status")"
    done 2>/dev/null
}
thread_report() {  # BEFORE AFTER SECONDS
    join <(sort "$1") <(sort "$2") | awk -v s="$3" '{ d = $6 - $3; w = ($7 - $4) / s; if (d > 0 || w >= 1) printf "    %-18s %5d ticks %6.0f wakeups/s\n", $2, d, w }'
}
hz="$(getconf CLK_TCK)"
percent() {  # TICKS SECONDS
    python3 -c "print(f'{100.0 * $1 / ($hz * $2):.2f}')"
}
rss_kb() { awk '/^VmRSS/{print $2}' "/proc/$1/status"; }

if [[ "$mode" == cpu || "$mode" == cpu-main ]]; then
    seconds="${seconds:-30}"
    ahome="$work/audacious"
    mkdir -p "$ahome"
    HOME="$ahome" XDG_CONFIG_HOME="$ahome/.config" XDG_CACHE_HOME="$ahome/.cache" XDG_DATA_HOME="$ahome/.local/share" \
        audacious "${songs[@]}" >"$work/audacious.log" 2>&1 &
    apid=$!
    pids+=($apid)
    sleep 6
    k0=$(ticks "$kpid"); a0=$(ticks "$apid")
    thread_snapshot "$kpid" >"$work/playing0"
    sleep "$seconds"
    k1=$(ticks "$kpid"); a1=$(ticks "$apid")
    thread_snapshot "$kpid" >"$work/playing1"
    kplay=$(percent $((k1 - k0)) "$seconds"); aplay=$(percent $((a1 - a0)) "$seconds")

    pipe_send "[STOP]"
    HOME="$ahome" XDG_CONFIG_HOME="$ahome/.config" timeout 10 audacious --pause >/dev/null 2>&1 || true
    sleep 3
    k0=$(ticks "$kpid"); a0=$(ticks "$apid")
    thread_snapshot "$kpid" >"$work/threads0"
    sleep "$seconds"
    k1=$(ticks "$kpid"); a1=$(ticks "$apid")
    thread_snapshot "$kpid" >"$work/threads1"
    kpause=$(percent $((k1 - k0)) "$seconds"); apause=$(percent $((a1 - a0)) "$seconds")
    echo "CPU, % of one core over $seconds s (same Xvfb, same null sink):"
    printf '  %-10s playing %6s   paused %6s   RSS %6d MB\n' kelvo "$kplay" "$kpause" $(( $(rss_kb "$kpid") / 1024 ))
    printf '  %-10s playing %6s   paused %6s   RSS %6d MB\n' audacious "$aplay" "$apause" $(( $(rss_kb "$apid") / 1024 ))
    python3 -c "print(f'  ratio kelvo/audacious while playing: {$kplay / max($aplay, 0.01):.2f}')"
    echo "  Kelvo's threads while playing:"
    thread_report "$work/playing0" "$work/playing1" "$seconds"
    echo "  Kelvo's threads while paused:"
    thread_report "$work/threads0" "$work/threads1" "$seconds"
    exit 0
fi

seconds="${seconds:-1800}"
sleep 60
first=$(rss_kb "$kpid")
echo "RSS after 60 s: $((first / 1024)) MB"
sleep $((seconds > 60 ? seconds - 60 : 0))
last=$(rss_kb "$kpid")
echo "RSS after $seconds s: $((last / 1024)) MB ($(python3 -c "print(f'{100.0 * ($last - $first) / $first:+.1f}')")%)"
echo "Where Kelvo's memory is (RSS by mapping, MB):"
python3 - "$kpid" <<'PY'
import collections, sys
pid = sys.argv[1]
kinds = collections.Counter()
name = None
for line in open(f"/proc/{pid}/smaps"):
    parts = line.split()
    if not parts[0].endswith(":") or "-" in parts[0]:
        name = parts[5] if len(parts) > 5 else "[anon]"
        continue
    if parts[0] == "Rss:":
        kinds[name] += int(parts[1])
for name, kb in kinds.most_common(25):
    print(f"  {kb / 1024:7.1f}  {name}")
PY
