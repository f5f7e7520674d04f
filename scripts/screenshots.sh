#!/bin/bash
# Photographs Kelvo under a virtual X server and checks the way there:
#   agreement.png   the agreement window of a fresh user
#   main.png        the main window after "同意并继续" (the program restarts
#                   itself in place: same process id, no script written)
#   play_page.png   the play page, opened with the cover button
#   play_page_full.png  its full-screen layout
#   search_box_menu.png the search box's right-click menu (Qt's, in Chinese)
#   message_dialog.png, message_dialog_no_icon.png
#                   a message dialog over the main window, with an icon and without
#   close_prompt.png    the exit prompt's choices
#   settings_*.png  the four pages of the settings page (Kelvo started again),
#                   the colour picker over it and the font dialog
#   chart.png, search_songs.png, search_playlists.png, hot_comments.png
#                   the catalogue pages against the demo catalogue, their lists
#                   with scroll bars and the side bar's highlight (with
#                   CATALOGUE_PREVIEW_BINARY), and with it
#   file_chooser.png, folder_chooser.png, font_dialog.png, tray_popup.png
#                   the open-file and folder choosers and the font dialog as
#                   Kelvo opens them, and the tray popup before the first song
#   update_*.png    the update window on each of its pages (notice, forced,
#                   latest, switched-off, download, install, refused)
# Usage: screenshots.sh KELVO_BINARY PREVIEW_BINARY OUT_DIR [CATALOGUE_PREVIEW_BINARY]
# (the last may come as $CATALOGUE_PREVIEW instead)
set -euo pipefail
kelvo="$1"
preview="$2"
out="$3"
mkdir -p "$out"
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

# A private folder and a display nobody uses.
source "$(dirname "$0")/xvfb_session.sh" screenshots

# A fresh user. The preview programs are ended by a signal and leave their
# temporary folders behind: in $work, so that they go with the rest.
fresh_user
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# No sound hardware here: play into SDL's dummy output, as the tests do.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

# Clicks at a point relative to the window.
click_in() {
    local id="$1" dx="$2" dy="$3" X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + dx)) $((Y + dy)) click 1
}
shot() {
    sleep 0.4
    import -window root "$out/$1"
    echo "screenshots: $out/$1"
}

# The services Kelvo calls, the start-up update check among them: the demo
# catalogue's kelvo-api-server on a free port.
start_api_server "$(dirname "$kelvo")/../server/kelvo-api-server" || exit 1

"$kelvo" >"$work/kelvo.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
eula="$(wait_window "用户许可")"
shot agreement.png

# Accept: the setting is stored and the program replaces itself with a fresh copy.
click_in "$eula" 216 400
main="$(wait_window "Kelvo音乐")"
kill -0 "$kelvo_pid" || { echo "screenshots: kelvo ended instead of restarting"; cat "$work/kelvo.log"; exit 1; }
[[ "$(xdotool getwindowpid "$main")" == "$kelvo_pid" ]] || { echo "screenshots: the main window belongs to another process"; exit 1; }
[[ -z "$(ls "$(dirname "$kelvo")" | grep -i restart || true)" ]] || { echo "screenshots: a restart file was written"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$main")"
(( WIDTH >= 972 && HEIGHT >= 555 )) || { echo "screenshots: the window titled Kelvo音乐 is not the main window (${WIDTH}x${HEIGHT})"; exit 1; }
shot main.png
# A text box's menu: Qt's own, in Chinese and dark.
click_in_button() {
    local id="$1" dx="$2" dy="$3" button="$4" X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + dx)) $((Y + dy)) click "$button"
}
click_in_button "$main" 300 30 3
shot search_box_menu.png
xdotool key Escape

click_in "$main" 47 $((HEIGHT - 81 + 36))
shot play_page.png
click_in "$main" 78 34
shot play_page_full.png
# The exit button asks first.
eval "$(xdotool getwindowgeometry --shell "$main")"
click_in "$main" $((WIDTH - 30)) 30
shot close_prompt.png
kill "$kelvo_pid"
wait "$kelvo_pid" 2>/dev/null || true

# The settings page: the window button, then the header button of each page.
"$kelvo" >"$work/kelvo-settings.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
main="$(wait_window "Kelvo音乐")"
eval "$(xdotool getwindowgeometry --shell "$main")"
click_in "$main" $((WIDTH - 174)) 30
shot settings_playback.png
for page in 1:lyrics 2:about 3:extension; do
    click_in "$main" $((212 + 90 + ${page%%:*} * 96 + 44)) 86
    shot "settings_${page#*:}.png"
done
# On the lyrics page: the highlight colour opens the picker, "确定" closes it;
# the lyric font opens the font dialog, Escape cancels it.
click_in "$main" $((212 + 90 + 96 + 44)) 86
click_in "$main" $((212 + 13 + 130 + 65)) $((60 + 50 + 278 + 15))
shot settings_colour_picker.png
click_in "$main" $((212 + 514 + 48)) $((80 + 452 + 17))
click_in "$main" $((212 + 13 + 130 + 80)) $((60 + 50 + 240 + 15))
wait_window "选择字体" >/dev/null
shot settings_font_dialog.png
# Cancelled as a user would; the copy ends right after in any case.
xdotool key Escape 2>/dev/null || true
kill "$kelvo_pid"
wait "$kelvo_pid" 2>/dev/null || true

"$preview" 1 3 2 >/dev/null 2>&1 &
pids+=($!)
wait_window "Kelvo音乐" >/dev/null
sleep 0.3
shot message_dialog.png
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
# No icon (a kind the dialog has no picture for): the text takes its place.
"$preview" 1 16 1 >/dev/null 2>&1 &
pids+=($!)
wait_window "Kelvo音乐" >/dev/null
sleep 0.3
shot message_dialog_no_icon.png

# The update window, each page from a preview with a server of its own,
# alone on the screen.
kill "${pids[-1]}" 2>/dev/null || true
wait "${pids[-1]}" 2>/dev/null || true
update_preview="$(dirname "$preview")/update_window_preview"
for page in notice forced latest switched-off download install refused; do
    "$update_preview" "$page" >"$work/update-$page.log" 2>&1 &
    page_pid=$!
    pids+=($page_pid)
    for _ in $(seq 400); do grep -q '^ready$' "$work/update-$page.log" && break; sleep 0.05; done
    grep -q '^ready$' "$work/update-$page.log" || { echo "screenshots: the update window did not reach $page"; cat "$work/update-$page.log"; exit 1; }
    shot "update_$page.png"
    kill "$page_pid"
    wait "$page_pid" 2>/dev/null || true
done

catalogue_preview="${4:-${CATALOGUE_PREVIEW:-}}"
if [[ -n "$catalogue_preview" ]]; then
    for page in chart search-songs search-playlists comments file folder font tray; do
        # Emptied first: the last page's "ready" must not count for this one.
        : >"$work/preview.out"
        "$catalogue_preview" "$page" >"$work/preview.out" 2>&1 &
        preview_pid=$!
        pids+=($preview_pid)
        for _ in $(seq 400); do grep -q ready "$work/preview.out" && break; sleep 0.05; done
        grep -q ready "$work/preview.out" || { echo "screenshots: the $page page did not fill"; cat "$work/preview.out"; exit 1; }
        name="${page//-/_}"
        [[ "$page" == comments ]] && name=hot_comments
        [[ "$page" == file || "$page" == folder ]] && name="${page}_chooser"
        [[ "$page" == font ]] && name=font_dialog
        [[ "$page" == tray ]] && name=tray_popup
        shot "$name.png"
        kill "$preview_pid"
        wait "$preview_pid" 2>/dev/null || true
    done
fi
echo "screenshots: done"
