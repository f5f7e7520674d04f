#!/bin/bash
# A new user's afternoon in one Kelvo session, through real windows: Xvfb with
# openbox and a tray host (trayer), a private PulseAudio server with a null
# sink, a private session bus, kelvo-api-server with the demo catalogue and a
# Music folder of mp3/flac/ogg songs with Chinese tags. The user accepts the
# agreement, plays a local song from the list, hands another over with
# `kelvo FILE`, minimises and restores through the tray icon, answers the exit
# prompt with 最小化到系统托盘 and comes back through the tray, goes play page →
# 评论 → play page, logs in by phone as a VIP and plays a VIP song from the
# search, turns the desktop module (Perchlet) on mid-song, pauses, quits
# through the exit prompt and starts Kelvo again: the VIP song comes back at
# its position. Each step prints its outcome; where the state can be put right
# after a failed check the walk goes on, and the script fails at its end.
# Usage: new_user_afternoon_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox trayer pulseaudio pactl xdotool xprop xwininfo playerctl ffmpeg sqlite3 import convert; do
    command -v "$tool" >/dev/null || { echo "afternoon: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "afternoon"
source "$(dirname "$0")/../../scripts/desktop_walk.sh"
unset SESSION_MANAGER

step="start"
fail() {
    echo "afternoon: FAIL at step \"$step\": $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- second.log"; cat "$work/second.log" 2>/dev/null || true
    echo "--- server.log (last lines)"; tail -n 30 "$work/server.log" 2>/dev/null || true
    exit 1
}
passed() {
    if [[ "$step_missed" == "$step" ]]; then return; fi
    echo "afternoon: ok: $step"
}
# A failed check whose aftermath can be put right: reported, the walk goes
# on, and the script fails at its end.
misses=0
step_missed=""
miss() {
    echo "afternoon: FAIL at step \"$step\": $*"
    misses=$((misses + 1))
    step_missed="$step"
}

# ---- the desktop --------------------------------------------------------
start_walk_desktop afternoon

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=pulseaudio PERCHLET_EXPOSE_LABELS=1
# Three songs with Chinese tags and names; Kelvo names a local song by its
# file ("artist - title"), and the folder's order puts 夜曲 first.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=90" -metadata title="夜曲" -metadata artist="林小雨" \
    -c:a libmp3lame "$HOME/Music/林小雨 - 夜曲.mp3"
ffmpeg -v error -f lavfi -i "sine=frequency=550:duration=90" -metadata title="月光" -metadata artist="林小雨" \
    -c:a flac "$HOME/Music/林小雨 - 月光.flac"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=90" -metadata title="晨光" -metadata artist="林小雨" \
    -c:a libvorbis "$HOME/Music/林小雨 - 晨光.ogg"

# ---- what the user sees, read back -------------------------------------
# Kelvo's stream on the null sink, playing (not corked).
sounding() {
    pactl list sink-inputs 2>/dev/null | awk -v pid="$kelvo_pid" '
        /^Sink Input #/ { corked = "" }
        /Corked:/ { corked = $2 }
        /application.process.id/ && $3 == "\"" pid "\"" && corked == "no" { found = 1 }
        END { exit !found }'
}
prompt_shown() { exit_prompt_shown "$main"; }
prompt_gone() { [[ "$(pixel 310 280)" != "#272C36" ]]; }
# The side bar's colour is drawn: the window has drawn itself since it came back.
side_colour="#1B1E25"
painted() { [[ "$(pixel 100 400)" == "$side_colour" ]]; }
net_state() { xprop -id "$main" _NET_WM_STATE 2>/dev/null || true; }
viewable() { xwininfo -id "$main" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# Shown: mapped, not minimised (hidden) by the window manager.
shown() { viewable && ! net_state | grep -q _NET_WM_STATE_HIDDEN; }
minimised() { net_state | grep -q _NET_WM_STATE_HIDDEN || ! viewable; }
setting_is() { [[ "$(setting "$1" "$2")" == "$3" ]]; }
# The local page: its accent-coloured 播放全部 button, which no other page has.
local_page() { [[ "$(pixel 682 80)" == "#3D8BFF" ]]; }
not_local_page() { ! local_page; }

# ---- first start --------------------------------------------------------
step="first start and the agreement"
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
kelvo_pid="$(xdotool getwindowpid "$main")"
wait_until "$hang_limit" tray_has_icon || fail "no tray icon in trayer's panel"
wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
passed

step="local songs: 本地音乐, double-click song A"
click_at $((212 + 16 + 75)) $((60 + 214 + 22))
# The folder scan runs on its worker: the double-click is repeated until the
# list has its first row.
end=$((SECONDS + hang_limit))
while ((SECONDS < end)) && ! title_is 夜曲; do
    click_at $((212 + 13 + 200)) $((60 + 50 + 32 + 22))
    xdotool click --repeat 2 --delay 60 1
    wait_until 2 title_is 夜曲 || true
done
title_is 夜曲 || fail "song A did not start: the title is \"$(title_now)\""
wait_until "$hang_limit" status_is Playing || fail "A is \"$(status_now)\", not Playing"
wait_until "$hang_limit" sounding || fail "no sound from Kelvo on the sound server"
[[ "$(playerctl -p kelvo metadata artist 2>/dev/null)" == "林小雨" ]] || fail "A's artist is not its tag"
passed

step="kelvo B.flac hands B over"
"$build/app/kelvo" "$HOME/Music/林小雨 - 月光.flac" >>"$work/second.log" 2>&1 || fail "the second copy failed"
wait_until "$hang_limit" title_is 月光 || fail "B did not take over: the title is \"$(title_now)\""
wait_until "$hang_limit" status_is Playing || fail "B is \"$(status_now)\""
wait_until "$hang_limit" sounding || fail "B makes no sound"
wait_until "$hang_limit" position_at_least 2000 || fail "B does not move on (at $(position_ms) ms)"
passed

step="minimise with the title bar's button, restore with the tray icon"
xdotool mousemove 5 700
wait_until "$hang_limit" shown || fail "the window is not shown before minimising"
click_at $((690 + 162 + 18)) $((12 + 18))
wait_until "$hang_limit" minimised || fail "the minimise button did not minimise: $(net_state)"
tray_icon_click
if ! wait_until "$hang_limit" shown; then
    miss "the tray icon's click left the window minimised: $(net_state)"
    xdotool windowactivate "$main"
    wait_until "$hang_limit" shown || fail "the window manager did not restore the window"
fi
wait_until "$hang_limit" painted || fail "the restored window did not draw itself ($(pixel 100 400), not $side_colour)"
passed

step="exit prompt: 最小化到系统托盘, restore, the prompt's × puts it away"
xdotool mousemove 5 700
prompt_gone || fail "the prompt's face colour is already on the window"
click_at 942 30
wait_until "$hang_limit" prompt_shown || fail "the exit button did not open the prompt"
click_at $((295 + 126 + 8)) $((185 + 67 + 12))
click_at $((295 + 190)) $((185 + 154))
wait_until "$hang_limit" bash -c "! xwininfo -id $main 2>/dev/null | grep -q IsViewable" \
    || fail "最小化到系统托盘 did not hide the window"
[[ "$(setting Set ClosingPromptPreferences)" == Min ]] || fail "the choice stored is not Min"
tray_icon_click
if ! wait_until "$hang_limit" shown; then
    miss "the tray icon did not bring the window back: $(net_state)"
    xdotool windowactivate "$main"
    wait_until "$hang_limit" shown || fail "the window manager did not restore the window"
fi
wait_until "$hang_limit" painted || fail "the restored window did not draw itself ($(pixel 100 400), not $side_colour)"
# The prompt stays as it was left until its × or 确定 (the window was hidden
# with it showing); its × puts it away.
wait_until "$hang_limit" prompt_shown || fail "the prompt is not as it was left"
click_at $((295 + 352 + 11)) $((185 + 7 + 11))
wait_until "$hang_limit" prompt_gone || fail "the prompt's × did not put it away"
status_is Playing || fail "the song stopped while hidden: $(status_now)"
passed

step="play page, 评论, play page again: bottom bar and window buttons shown"
xdotool mousemove 5 700
local_page || fail "the local page is not the one under the play page"
# The bottom bar's cover opens the play page.
click_at $((9 + 12 + 26)) $((499 + 10 + 26))
xdotool mousemove 5 700
# The play page covers the side bar, whose colour is at (30, 470) on every
# other page.
play_page_open() { [[ "$(pixel 30 470)" != "$side_colour" ]]; }
wait_until "$hang_limit" play_page_open || fail "the cover did not open the play page"
buttons_before="$(bright_share 690 12 270 36)"
next_before="$(bright_share $((9 + 286 + 232)) $((499 + 6)) 34 34)"
((buttons_before > 5 && next_before > 5)) \
    || fail "the window buttons ($buttons_before) or the bottom bar ($next_before) are not drawn on the play page"
click_at $((1 + 146 + 30)) $((1 + 18 + 16))
xdotool mousemove 5 700
# 评论 closes the play page over the comments page, in place of the local page.
pages_shown() { [[ "$(pixel 30 470)" == "$side_colour" ]]; }
comments_page() { pages_shown && not_local_page; }
wait_until "$hang_limit" comments_page || fail "评论 did not leave the play page for the comments"
click_at $((9 + 12 + 26)) $((499 + 10 + 26))
xdotool mousemove 5 700
wait_until "$hang_limit" play_page_open || fail "the cover did not open the play page again"
controls_back() {
    (($(bright_share 690 12 270 36) * 2 >= buttons_before)) &&
        (($(bright_share $((9 + 286 + 232)) $((499 + 6)) 34 34) * 2 >= next_before))
}
wait_until "$hang_limit" controls_back || fail "the window buttons ($(bright_share 690 12 270 36) of $buttons_before) or the\
 bottom bar ($(bright_share $((9 + 286 + 232)) $((499 + 6)) 34 34) of $next_before) are hidden on the play page"
# Back to the pages.
click_at $((1 + 20 + 18)) $((1 + 16 + 18))
wait_until "$hang_limit" pages_shown || fail "the play page did not close"
passed

step="phone login as a VIP"
phone_login 13800000001 kelvo-demo-1
passed

step="search 会员专享曲 and double-click it: it plays"
# xdotool types a character outside the keyboard map by mapping it onto a
# spare key for the moment, and the window now and then takes the key before
# the new map and loses the character (as it may lose those typed before the
# click's focus arrives). So the name goes in as one word a character: the
# server wants every word somewhere in the song, and the characters left
# still find it first. Should none survive, the search is typed again, each
# time from the local page (the side bar's 本地音乐), so that the results
# page that follows is the new one.
end=$((SECONDS + 90))
while ((SECONDS < end)) && ! title_is 会员专享曲; do
    click_at 100 154
    wait_until "$hang_limit" local_page || fail "the side bar's 本地音乐 did not open the local page"
    click_at $((222 + 130)) $((14 + 17))
    xdotool key ctrl+a BackSpace
    xdotool type --delay 60 "会 员 专 享 曲"
    # The magnifier searches.
    click_at $((450 + 14)) $((17 + 14))
    wait_until "$hang_limit" not_local_page || fail "no search results page"
    for _ in 1 2 3; do
        # A message box here is the refusal ("该歌曲为VIP专属歌曲…").
        ! has_message_over_main || fail "a message box instead of the VIP song (title \"$(title_now)\")"
        click_at $((212 + 13 + 200)) $((60 + 50 + 32 + 22))
        xdotool click --repeat 2 --delay 60 1
        wait_until 3 title_is 会员专享曲 && break
    done
done
! has_message_over_main || fail "a message box instead of the VIP song (title \"$(title_now)\")"
title_is 会员专享曲 || fail "the VIP song did not start: the title is \"$(title_now)\""
wait_until "$hang_limit" status_is Playing || fail "the VIP song is \"$(status_now)\""
wait_until "$hang_limit" sounding || fail "the VIP song makes no sound"
wait_until "$hang_limit" position_at_least 1000 || fail "the VIP song does not move on"
passed

step="Perchlet on mid-song shows the song"
perchlet_window() {
    local id
    for id in $(xdotool search --class perchlet 2>/dev/null); do
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DESKTOP; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
# Line N of what Perchlet's labels show: title, artist, lyric line.
perchlet_line() {
    local id
    id="$(perchlet_window)" || return 1
    xprop -id "$id" -notype _KELVO_PERCHLET_LABELS 2>/dev/null | sed -n 's/^[^=]*= "\(.*\)"$/\1/p' \
        | sed 's/\\n/\n/g' | sed -n "$1p"
}
perchlet_shows() { [[ "$(perchlet_line 1)" == "$1" && "$(perchlet_line 2)" == "$2" ]]; }
! perchlet_window >/dev/null || fail "Perchlet runs before it is switched on"
click_at $((690 + 90 + 18)) $((12 + 18))
click_at $((212 + 378 + 44)) $((60 + 12 + 14))
click_at $((212 + 13 + 90 + 10)) $((60 + 50 + 12 + 12))
wait_until "$hang_limit" setting_is Moudle switch 真 || fail "the switch did not turn the desktop module on"
wait_until "$hang_limit" perchlet_window >/dev/null || fail "Perchlet's window did not come"
wait_until "$hang_limit" perchlet_shows 会员专享曲 云音乐精选 \
    || fail "Perchlet shows \"$(perchlet_line 1)\" / \"$(perchlet_line 2)\", not the song playing"
passed

step="pause, quit through the exit prompt's 彻底退出"
status_is Playing || fail "the VIP song ended before the pause: \"$(status_now)\" \"$(title_now)\""
click_at $((9 + 286 + 182 + 20)) $((499 + 3 + 20))
wait_until "$hang_limit" status_is Paused || fail "the pause button did not pause: $(status_now)"
left_at="$(position_ms)"
((left_at >= 1000)) || fail "paused at $left_at ms, too near the start to tell a restore from a fresh start"
xdotool mousemove 5 700
click_at 942 30
wait_until "$hang_limit" prompt_shown || fail "the exit button did not open the prompt"
click_at $((295 + 126 + 8)) $((185 + 99 + 12))
click_at $((295 + 190)) $((185 + 154))
wait_until "$hang_limit" bash -c "! kill -0 $kelvo_pid 2>/dev/null" || fail "彻底退出 did not end Kelvo"
passed

step="restart: the VIP song comes back at its position"
"$build/app/kelvo" >>"$work/kelvo.log" 2>&1 &
pids+=($!)
wait_until "$hang_limit" title_is 会员专享曲 || fail "MPRIS names \"$(title_now)\""
wait_until "$hang_limit" status_is Paused || fail "the restored song is \"$(status_now)\""
near() { local p; p="$(position_ms)"; ((p >= left_at - 1000 && p <= left_at + 1000)); }
wait_until "$hang_limit" near || fail "back at $(position_ms) ms, left at $left_at ms"
passed
((misses == 0)) || { echo "afternoon: $misses step(s) failed"; exit 1; }
echo "afternoon: ok (the VIP song left at $left_at ms, back at $(position_ms) ms)"
