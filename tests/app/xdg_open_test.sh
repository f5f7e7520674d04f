#!/bin/bash
# A new user under a virtual X server with no desktop environment: after
# "一键绑定" on the settings page, `xdg-open song.flac` (xdg-utils' generic
# path: xdg-mime names the type and the default entry, xdg-open runs its Exec)
# starts a second Kelvo that hands the file to the running one and ends; the
# running one plays it (SDL's disk output gets sound, the caption names it).
# Usage: xdg_open_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb xdotool xdg-open xdg-mime file ffmpeg; do
    command -v "$tool" >/dev/null || { echo "xdg-open: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" xdg-open

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue"

# A fresh user on a bare X session; sound goes to a file.
fresh_user
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION XDG_SESSION_DESKTOP \
      KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID MATE_DESKTOP_SESSION_ID LXQT_SESSION_CONFIG DESKTOP \
      WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"

song="$HOME/Music/song.flac"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=20" -c:a flac "$song"
# A local song's caption is its file name's.
caption_wanted="song - Kelvo音乐"

# This session's Kelvo processes (other sessions may run their own).
session_kelvos() {
    local p
    for p in $(pgrep -U "$(id -u)" -x kelvo || true); do
        [[ "$(readlink "/proc/$p/exe" 2>/dev/null)" == "$build/app/kelvo" ]] || continue
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && echo "$p"
    done
    return 0
}

# The agreement first; accepting restarts the program in place.
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
main="$(accept_agreement)"

# "一键绑定" on the settings page; its result is a message the user confirms.
bind_audio_files "$main" || { cat "$work/kelvo.log"; exit 1; }
entry="$XDG_DATA_HOME/applications/kelvo-audio-files.desktop"
list="$XDG_CONFIG_HOME/mimeapps.list"
[[ -s "$entry" ]] || { echo "xdg-open: \"一键绑定\" wrote no desktop entry"; cat "$work/kelvo.log"; exit 1; }
[[ -s "$list" ]] || { echo "xdg-open: \"一键绑定\" wrote no mimeapps.list"; exit 1; }

# What xdg-open's generic path will ask, asked the same way.
type="$(xdg-mime query filetype "$song" | sed 's/;.*//')"
default="$(xdg-mime query default "$type")"
[[ "$default" == kelvo-audio-files.desktop ]] || { echo "xdg-open: $song is $type, whose default is '$default'"; cat "$list"; exit 1; }
grep -q "^MimeType=.*$type;" "$entry" || { echo "xdg-open: the entry does not list $type"; cat "$entry"; exit 1; }

status=0
(cd "$HOME/Music" && xdg-open song.flac) >"$work/xdg-open.log" 2>&1 || status=$?
[[ $status -eq 0 ]] || { echo "xdg-open: exit status $status"; cat "$work/xdg-open.log"; exit 1; }

played_on_disk_output || { echo "xdg-open: the running Kelvo played nothing"; cat "$work/kelvo.log"; exit 1; }

caption=""
for _ in $(seq 400); do
    caption="$(xdotool getwindowname "$main" 2>/dev/null || true)"
    [[ "$caption" == "$caption_wanted" ]] && break
    sleep 0.05
done
[[ "$caption" == "$caption_wanted" ]] || { echo "xdg-open: the caption is '$caption', not '$caption_wanted'"; cat "$work/kelvo.log"; exit 1; }

# The copy xdg-open started has ended; only the first one runs.
kill -0 "$kelvo_pid" 2>/dev/null || { echo "xdg-open: the running Kelvo ended"; exit 1; }
others="$(session_kelvos | grep -vx "$kelvo_pid" || true)"
[[ -z "$others" ]] || { echo "xdg-open: another Kelvo still runs:" $others; exit 1; }
echo "xdg-open: ok"
