#!/bin/bash
# The song that was playing comes back after a restart, at its own place:
# under Xvfb with openbox, on a private session bus, Kelvo plays song A from a
# double-click in the local list, then a second `kelvo` hands song B over (as a file URI, the way some launchers pass
# it), B plays a few seconds, the user quits with the window's exit button and
# "彻底退出Kelvo音乐", and a new Kelvo restores B, paused where it was left.
# Usage: restart_restore_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox xdotool playerctl ffmpeg import; do
    command -v "$tool" >/dev/null || { echo "restart restore: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "restart restore"

fail() {
    echo "restart restore: $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- second.log"; cat "$work/second.log" 2>/dev/null || true
    exit 1
}

start_openbox || fail "no window manager"

# The start-up update check asks this server, never the network.
start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=60" -c:a flac "$HOME/Music/Alpha.flac"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=60" -c:a flac "$HOME/Music/Morning Light.flac"
uri_b="file://$HOME/Music/Morning%20Light.flac"


# The agreement first; accepting restarts the program in place.
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
kelvo_pid="$(xdotool getwindowpid "$main")"

# Song A: "本地音乐" on the home page, then a double-click on the local
# list's first row (the folder scan sorts Alpha.flac first). The scan runs on
# its worker, so the double-click is repeated until the list has the row.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 212 + 16 + 75)) $((Y + 60 + 214 + 22)) click 1
title_is() { [[ "$(playerctl -p kelvo metadata title 2>/dev/null || true)" == "$1" ]]; }
end=$((SECONDS + hang_limit))
while ((SECONDS < end)) && ! title_is Alpha; do
    xdotool mousemove $((X + 212 + 13 + 200)) $((Y + 60 + 50 + 32 + 22)) click --repeat 2 --delay 60 1
    for _ in $(seq 40); do title_is Alpha && break; sleep 0.05; done
done
wait_output Alpha playerctl -p kelvo metadata title
wait_output Playing playerctl -p kelvo status
# Song B handed over by a second copy, which ends at once.
"$build/app/kelvo" "$uri_b" >>"$work/second.log" 2>&1 || fail "the second copy failed for B"
wait_output "Morning Light" playerctl -p kelvo metadata title
wait_output Playing playerctl -p kelvo status
end=$((SECONDS + hang_limit))
while ((SECONDS < end)) && (( $(position_ms) < 3000 )); do sleep 0.1; done
(( $(position_ms) >= 3000 )) || fail "B did not play on (at $(position_ms) ms)"

# The exit button, then "彻底退出Kelvo音乐" and "确定" in the prompt centred
# on the 972 by 580 window.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
quit_started="$(now_ms)"
left_at_quit="$(position_ms)"
xdotool mousemove $((X + 942)) $((Y + 30)) click 1
for _ in $(seq 400); do exit_prompt_shown "$main" && break; sleep 0.05; done
exit_prompt_shown "$main" || fail "the exit button did not open the prompt"
xdotool mousemove $((X + 295 + 126 + 8)) $((Y + 185 + 99 + 12)) click 1
xdotool mousemove $((X + 295 + 190)) $((Y + 185 + 154)) click 1
for _ in $(seq 400); do kill -0 "$kelvo_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$kelvo_pid" 2>/dev/null || fail "the prompt's quit did not end Kelvo"
# B plays on until the quit, at most as fast as the clock: on a loaded
# machine the prompt can take seconds.
quit_took=$(( $(now_ms) - quit_started ))

# A new start restores B, paused at its own place.
"$build/app/kelvo" >>"$work/kelvo.log" 2>&1 &
pids+=($!)
wait_window "Morning Light - Kelvo音乐" >/dev/null || fail "the restored song is not B: $(playerctl -p kelvo metadata title 2>&1)"
wait_output "Morning Light" playerctl -p kelvo metadata title
wait_output Paused playerctl -p kelvo status
restored=0
end=$((SECONDS + hang_limit))
while ((SECONDS < end)); do
    restored="$(position_ms)"
    (( restored >= left_at_quit )) && break
    sleep 0.05
done
# Saved at the quit, which came after the last reading and before the end.
(( restored >= left_at_quit && restored < left_at_quit + quit_took + 1000 )) \
    || fail "B came back at $restored ms, left at $left_at_quit ms; the quit took $quit_took ms"
echo "restart restore: ok (B left at $left_at_quit ms, back at $restored ms; the quit took $quit_took ms)"
