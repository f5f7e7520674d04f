#!/bin/bash
# The song playing at the quit, after 播放全部 of a chart whose first track is
# refused, through real windows: Xvfb with openbox and a tray host (trayer), a
# private PulseAudio server with a null sink, a private session bus and
# kelvo-api-server with the demo catalogue. A new user logs in by QR code (an
# account without VIP) and leaves 启动后自动播放 off. In each case a local
# song plays from row 0, 2 or 7 of the play list; 新歌榜 → 播放全部 puts the
# chart's six tracks in its place and the first one (会员专享曲) is refused →
# 确定, the local song plays on, and the user quits from the tray popup and
# starts Kelvo again. In the last case the playing row is deleted from the
# play list instead. After each quit the saved point names the playing song's
# row or no row at all, and the next start brings back that song, paused, or
# nothing: never another song, never one playing by itself, never a refusal.
# Each case prints its outcome and the script fails at its end.
# Usage: refused_play_all_restart_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox trayer pulseaudio pactl xdotool playerctl ffmpeg sqlite3 import convert; do
    command -v "$tool" >/dev/null || { echo "refused play all: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "refused play all"
source "$(dirname "$0")/../../scripts/desktop_walk.sh"
unset SESSION_MANAGER

step="start"
fail() {
    echo "refused play all: FAIL at step \"$step\": $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- server.log (last lines)"; tail -n 30 "$work/server.log" 2>/dev/null || true
    exit 1
}
# A wrong outcome that the walk can go on from: reported, counted, and the
# script fails at its end.
misses=0
miss() {
    echo "refused play all: FAIL at step \"$step\": $*"
    misses=$((misses + 1))
}

# ---- the desktop --------------------------------------------------------
start_walk_desktop refused

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=pulseaudio
# Two local songs; Kelvo names a local song by its file ("artist - title"),
# and the folder's order puts 夜曲 first.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=120" -metadata title="夜曲" -metadata artist="林小雨" \
    -c:a libmp3lame "$HOME/Music/林小雨 - 夜曲.mp3"
ffmpeg -v error -f lavfi -i "sine=frequency=550:duration=120" -metadata title="月光" -metadata artist="林小雨" \
    -c:a flac "$HOME/Music/林小雨 - 月光.flac"
local_songs=(夜曲 月光)

# ---- what the user sees, read back -------------------------------------
double_click_at() { where; xdotool mousemove $((X + $1)) $((Y + $2)) click --repeat 2 --delay 60 1; }
painted() { [[ "$(pixel 100 400)" == "#1B1E25" ]]; }
# The local page: the side bar's 本地音乐 selected (accent-coloured).
local_page() { [[ "$(pixel 180 155)" == "#3D8BFF" ]]; }

# ---- the user's steps ---------------------------------------------------
start_kelvo() {
    "$build/app/kelvo" >>"$work/kelvo.log" 2>&1 &
    pids+=($!)
    wait_until "$hang_limit" has_main || fail "no main window"
    main="$(main_window)"
    kelvo_pid="$(xdotool getwindowpid "$main")"
    wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
    xdotool mousemove 5 700
    panel_open=0
}

open_play_list() {
    ((panel_open)) && return 0
    click_at 928 535
    xdotool mousemove 5 700
    wait_until "$hang_limit" play_list_shown || fail "the play-list button did not open the play list"
    panel_open=1
}

# Double-clicks local song N (0 夜曲, 1 月光) until it plays; the folder scan
# runs on its worker, so the first rows may not be there yet.
play_local() {
    local song="${local_songs[$1]}" end
    end=$((SECONDS + hang_limit))
    while ((SECONDS < end)) && ! title_is "$song"; do
        double_click_at $((212 + 13 + 200)) $((60 + 50 + 32 + 22 + 45 * $1))
        wait_until 2 title_is "$song" || true
    done
    title_is "$song" || fail "$song did not start: the title is \"$(title_now)\""
    wait_until "$hang_limit" status_is Playing || fail "$song is \"$(status_now)\", not Playing"
}

# From the tray icon's popup: 退出程序.
quit_from_tray() {
    local X Y WIDTH HEIGHT SCREEN WINDOW popup
    eval "$(xdotool getwindowgeometry --shell "$(tray_panel)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    popup_shown() { [[ -n "$(kelvo_windows 300x196)" ]]; }
    wait_until "$hang_limit" popup_shown || fail "the tray icon's right click opened no popup"
    popup="$(kelvo_windows 300x196 | head -1)"
    eval "$(xdotool getwindowgeometry --shell "$popup")"
    xdotool mousemove $((X + 200 + 45)) $((Y + 154 + 15)) click 1
    wait_until "$hang_limit" bash -c "! kill -0 $kelvo_pid 2>/dev/null" || fail "退出程序 did not end Kelvo"
}

# The saved point names the row of SONG in the saved list, or no row.
point_names_song_or_nothing() {
    local song="$1" point list n
    point="$(setting Set basicPlayListPoint)"
    list="$(setting Set basicPlayList)"
    mapfile -t lines < <(printf '%s' "$list" | sed 's/\r$//')
    n=${#lines[@]}
    [[ -z "$list" ]] && n=0
    [[ "$point" =~ ^-?[0-9]+$ ]] || { echo "a point that is not a number: \"$point\""; return 1; }
    ((point == -1)) && point=$((n - 1))
    ((point < 0 || point >= n)) && return 0
    # The row's name is the file's: the title, then its extension.
    [[ "${lines[$point]}" == *"\"name\":\"$song"[.\"]* ]] && return 0
    echo "it names row $point, \"${lines[$point]:0:80}…\", while $song played"
    return 1
}

# After a start: the restore has put ROWS rows into the play list; then for a
# while nothing but SONG, paused, may be what Kelvo shows, and no message.
restored_song_or_nothing() {
    local song="$1" rows="$2" end title status refused=0
    # A message box up (a refusal at start-up) holds the window's clicks.
    answer_message() {
        has_message || return 0
        ((refused)) || miss "a message at start-up, with \"$(title_now)\" shown"
        refused=1
        confirm_message
        wait_until "$hang_limit" no_message || fail "the message did not go"
    }
    end=$((SECONDS + hang_limit))
    while ((SECONDS < end)) && ! ((panel_open)); do
        answer_message
        click_at 928 535
        xdotool mousemove 5 700
        wait_until 3 play_list_shown && panel_open=1
    done
    ((panel_open)) || fail "the play-list button did not open the play list"
    wait_until "$hang_limit" play_list_row_drawn $((rows - 1)) || miss "the restore did not bring back $rows rows"
    end=$((SECONDS + 4))
    while ((SECONDS < end)); do
        answer_message
        ((refused)) && return
        title="$(title_now)"
        status="$(status_now)"
        if [[ -n "$title" && "$title" != "$song" ]]; then
            miss "another song came back: \"$title\" ($status), where $song played at the quit"
            return
        fi
        if [[ "$status" == Playing ]]; then
            miss "\"$title\" plays by itself with 启动后自动播放 off"
            return
        fi
        sleep 0.1
    done
    if [[ -n "$(title_now)" ]]; then
        echo "refused play all: ok: $step: $song came back, $(status_now) at $(position_ms) ms"
    else
        echo "refused play all: ok: $step: nothing came back"
    fi
}

# 新歌榜 → 播放全部 → the refusal of its first track → 确定; the local song
# SONG plays on. The chart loads on a worker: 播放全部 is pressed again until
# its first track is refused.
play_all_of_new_songs_chart() {
    local song="$1" end
    click_at $((1 + 10 + 90)) $((1 + 208 + 36 + 18))
    end=$((SECONDS + hang_limit))
    while ((SECONDS < end)) && ! has_message; do
        click_at $((212 + 138 + 48)) $((60 + 98 + 13))
        wait_until 3 has_message || true
    done
    has_message || fail "播放全部 brought no refusal of 会员专享曲"
    confirm_message
    wait_until "$hang_limit" no_message || fail "确定 did not close the message"
    xdotool mousemove 5 700
    title_is "$song" || fail "the title is \"$(title_now)\", not $song, after the refusal"
    status_is Playing || fail "$song is \"$(status_now)\" after the refusal"
    wait_until "$hang_limit" play_list_row_drawn 5 || fail "the play list does not show the chart's six rows"
}

# Plays the local songs into rows 0..ROW (the last one playing), from an empty
# play list; prints the song playing.
play_local_into_row() {
    local row="$1" i
    open_play_list
    # The play list's clear button.
    click_at $((651 + 236 + 18)) $((70 + 10 + 15))
    xdotool mousemove 5 700
    click_at 100 154
    xdotool mousemove 5 700
    wait_until "$hang_limit" local_page || fail "the side bar's 本地音乐 did not open the local page"
    for ((i = 0; i <= row; i++)); do play_local $((i % 2)); done
}

# ---- first start: the agreement, the QR login ---------------------------
step="first start, QR login"
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
kelvo_pid="$(xdotool getwindowpid "$main")"
wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
panel_open=0
qr_login
[[ "$(setting Set play/autoPlay)" != 真 ]] || fail "启动后自动播放 is on for a new user"
echo "refused play all: ok: $step"

# ---- the cases -----------------------------------------------------------
# The local song playing at the quit, and the rows the next start restores.
played=""
restored_rows=0
for row in 0 2 7 deleted; do
    if [[ "$row" != deleted ]]; then
        step="the local song at row $row, 播放全部 of 新歌榜 refused, quit"
        play_local_into_row "$row"
        played="${local_songs[$((row % 2))]}"
        play_all_of_new_songs_chart "$played"
        restored_rows=6
    else
        step="the playing row deleted, quit"
        play_local_into_row 1
        # 夜曲 from row 0 of the play list, then that row deleted.
        where
        xdotool mousemove $((X + 651 + 6 + 100)) $((Y + 119 + 22)) click --repeat 2 --delay 60 1
        wait_until "$hang_limit" title_is 夜曲 || fail "a double-click on the play list's row 0 did not play 夜曲"
        xdotool key Delete
        gone() { ! play_list_row_drawn 1; }
        wait_until "$hang_limit" gone || fail "Delete did not take the playing row out of the play list"
        xdotool mousemove 5 700
        title_is 夜曲 && status_is Playing || fail "夜曲 stopped with its row"
        played=夜曲
        restored_rows=1
    fi
    wait_until "$hang_limit" position_at_least 2000 || fail "$played does not move on (at $(position_ms) ms)"
    left_at="$(position_ms)"
    quit_from_tray
    why="$(point_names_song_or_nothing "$played")" || miss "the saved point: $why"
    echo "refused play all: $step: $played left at $left_at ms; point $(setting Set basicPlayListPoint)"

    step="start after: $step"
    start_kelvo
    restored_song_or_nothing "$played" "$restored_rows"
done
quit_from_tray

((misses == 0)) || { echo "refused play all: $misses check(s) failed"; exit 1; }
echo "refused play all: ok"
