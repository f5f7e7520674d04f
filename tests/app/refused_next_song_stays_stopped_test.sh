#!/bin/bash
# After the end of a song whose next row the service refuses, nothing plays
# until the user starts something: not when a list, a chart or the user's
# playlists are opened. Through real windows: Xvfb with openbox and a tray
# host (trayer), a private PulseAudio server with a null sink, a private
# session bus and kelvo-api-server with the demo catalogue. A new user opens
# 热歌榜 → 播放全部, double-clicks 回家的路 (the next row, 会员专享曲, is for
# VIP members) in the play list and lets it play to its end; the refusal
# comes, 确定. Then the user logs in by phone, opens 我的歌单, 我喜欢的音乐 and
# 飙升榜: each time the media keys' view stays Stopped on 回家的路 for a while
# and the null sink's monitor hears nothing. The play button then plays again.
# Usage: refused_next_song_stays_stopped_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox trayer pulseaudio pactl parec xdotool playerctl python3 sqlite3 import convert; do
    command -v "$tool" >/dev/null || { echo "stays stopped: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "stays stopped"
source "$(dirname "$0")/../../scripts/desktop_walk.sh"
unset SESSION_MANAGER

step="start"
fail() {
    echo "stays stopped: FAIL at step \"$step\": $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- server.log (last lines)"; tail -n 30 "$work/server.log" 2>/dev/null || true
    exit 1
}
passed() { echo "stays stopped: ok: $step"; }

# ---- the desktop --------------------------------------------------------
sink=staysstopped
start_walk_desktop "$sink"

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=pulseaudio

# ---- what the user sees and hears, read back ----------------------------
no_message() { ! has_message_over_main; }
painted() { [[ "$(pixel 100 400)" == "#1B1E25" ]]; }
# The playlist page: the face of its accent-coloured 播放全部 button, left of its caption.
playlist_page() { [[ "$(pixel $((212 + 138 + 6)) $((60 + 98 + 13)))" == "#3D8BFF" ]]; }
not_playlist_page() { ! playlist_page; }
# Side bar items of 图列_我的歌单, 36 px each from y 208.
click_side_list() { click_at $((1 + 10 + 90)) $((1 + 208 + 36 * $1 + 18)); xdotool mousemove 5 700; }

# The null sink's monitor recorded into FILE from now on (stop_hearing ends it).
start_hearing() {
    parec -d "$sink.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$1" 2>>"$work/parec.log" &
    hearing_pid=$!
    pids+=("$hearing_pid")
}
stop_hearing() {
    kill "$hearing_pid" 2>/dev/null || true
    wait "$hearing_pid" 2>/dev/null || true
}
# The loudest sample of a recording, 0..32768.
loudest() {
    python3 - "$1" <<'EOF'
import array, sys
data = open(sys.argv[1], "rb").read()
samples = array.array("h", data[: len(data) // 2 * 2])
print(max((abs(s) for s in samples), default=0))
EOF
}
# Recorded bytes: the recording runs (4 bytes a frame).
recorded_frames() { echo $(($(stat -c %s "$1" 2>/dev/null || echo 0) / 4)); }
recorded_at_least() { (($(recorded_frames "$1") >= $2)); }

# For SECONDS seconds: the state stays Stopped with TITLE shown, no message
# comes, and the monitor hears nothing. A bounded wait that checks that
# something does not happen.
stays_stopped() {
    local seconds="$1" title="$2" heard="$work/heard-$3.raw" end status now peak
    start_hearing "$heard"
    wait_until "$hang_limit" recorded_at_least "$heard" 4410 || fail "the monitor records nothing ($(cat "$work/parec.log"))"
    end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        status="$(status_now)"
        now="$(title_now)"
        if [[ "$status" != Stopped || "$now" != "$title" ]]; then
            stop_hearing
            fail "\"$now\" is $status: a song started by itself"
        fi
        has_message_over_main && { stop_hearing; fail "a message came up"; }
        sleep 0.1
    done
    stop_hearing
    peak="$(loudest "$heard")"
    ((peak < 64)) || fail "the monitor heard sound (loudest sample $peak) in $(recorded_frames "$heard") frames"
}

# ---- the user's steps ---------------------------------------------------
step="first start and the agreement"
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
kelvo_pid="$(xdotool getwindowpid "$main")"
wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
passed

step="热歌榜 → 播放全部: 旧时光 plays"
click_side_list 0
wait_until "$hang_limit" playlist_page || fail "热歌榜 did not open the playlist page ($(pixel $((212 + 138 + 6)) $((60 + 98 + 13))))"
# The chart's rows fill on a worker: 播放全部 is pressed again until its first row plays.
end=$((SECONDS + hang_limit))
while ((SECONDS < end)) && ! title_is 旧时光; do
    click_at $((212 + 138 + 48)) $((60 + 98 + 13))
    xdotool mousemove 5 700
    wait_until 3 title_is 旧时光 || true
done
title_is 旧时光 || fail "播放全部 did not play the chart's first row: the title is \"$(title_now)\""
wait_until "$hang_limit" status_is Playing || fail "旧时光 is \"$(status_now)\""
passed

step="double-click 回家的路 in the play list: it plays and is heard"
click_at 928 535
xdotool mousemove 5 700
wait_until "$hang_limit" play_list_shown || fail "the play-list button did not open the play list"
wait_until "$hang_limit" play_list_row_drawn 7 || fail "the play list does not show the chart's eight rows"
where
xdotool mousemove $((X + 651 + 6 + 100)) $((Y + 119 + 22 + 45 * 5)) click --repeat 2 --delay 60 1
xdotool mousemove 5 700
wait_until "$hang_limit" title_is 回家的路 || fail "the double-click on row 5 did not play 回家的路: \"$(title_now)\""
wait_until "$hang_limit" status_is Playing || fail "回家的路 is \"$(status_now)\""
# The monitor hears a song that plays: its silence later means something.
start_hearing "$work/heard-playing.raw"
wait_until "$hang_limit" recorded_at_least "$work/heard-playing.raw" 44100 || fail "the monitor records nothing"
stop_hearing
peak="$(loudest "$work/heard-playing.raw")"
((peak >= 1000)) || fail "the monitor does not hear 回家的路 (loudest sample $peak)"
echo "stays stopped: the monitor hears the song playing (loudest sample $peak)"
passed

step="回家的路 ends, 会员专享曲 is refused, 确定"
wait_until "$hang_limit" has_message_over_main || fail "no refusal at the end of 回家的路 (\"$(title_now)\" $(status_now) at $(position_ms) ms)"
confirm_message_over_main
wait_until "$hang_limit" no_message || fail "确定 did not close the message"
xdotool mousemove 5 700
wait_until "$hang_limit" status_is Stopped || fail "\"$(title_now)\" is $(status_now) after the refusal"
stays_stopped 3 回家的路 refusal
passed

step="phone login"
phone_login 13800000001 kelvo-demo-1
wait_until "$hang_limit" no_message || fail "the greeting stayed"
xdotool mousemove 5 700
status_is Stopped || fail "\"$(title_now)\" is $(status_now) after the login"
passed

step="我的歌单: still stopped"
click_side_list 3
wait_until "$hang_limit" not_playlist_page || fail "我的歌单 did not leave the playlist page"
stays_stopped 3 回家的路 my-playlists
passed

step="我喜欢的音乐: the list opens, nothing plays"
click_side_list 4
wait_until "$hang_limit" playlist_page || fail "我喜欢的音乐 did not open the playlist page"
stays_stopped 5 回家的路 liked-songs
passed

step="飙升榜: the chart opens, nothing plays"
click_side_list 3
wait_until "$hang_limit" not_playlist_page || fail "我的歌单 did not leave the playlist page"
click_side_list 2
wait_until "$hang_limit" playlist_page || fail "飙升榜 did not open the playlist page"
stays_stopped 3 回家的路 chart
passed

step="the play button plays 回家的路 again"
click_at $((9 + 286 + 182 + 20)) $((499 + 3 + 20))
xdotool mousemove 5 700
wait_until "$hang_limit" status_is Playing || fail "the play button left \"$(title_now)\" $(status_now)"
title_is 回家的路 || fail "the play button played \"$(title_now)\""
passed

echo "stays stopped: ok"
