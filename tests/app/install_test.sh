#!/bin/bash
# Installs the build into a fresh prefix and runs the installed Kelvo from
# there under a virtual X server: the programs, the engine module and the
# demo catalogue are in the prefix, nothing points into the build folder,
# the installed kelvo-api-server serves the installed catalogue, and the
# installed Kelvo plays a file handed to it as `kelvo FILE` (SDL's disk
# output) with the engine module loaded from the prefix. The mark is in the
# hicolor icon theme and a menu entry starts the installed program; that entry
# and the one "一键绑定" writes pass desktop-file-validate and name the icon.
# Then the user's own data folder: installing into ~/.local and "一键绑定", in
# either order and again, leave both Kelvo in the menu (kelvo.desktop) and
# Kelvo the player of audio files (kelvo-audio-files.desktop, the default
# xdg-mime names, and among the applications gio lists for the type).
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb xdotool readelf desktop-file-validate identify xdg-mime gio; do
    command -v "$tool" >/dev/null || { echo "install: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" install
prefix="$work/prefix with blank"

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in bin/kelvo bin/kelvo-api-server lib/kelvo/kelvo-engine.so share/kelvo/demo-catalogue/catalogue.json \
         share/kelvo/demo-catalogue/files/Up.exe share/kelvo/demo-catalogue/files/Up.exe.sig; do
    [[ -f "$prefix/$f" ]] || { echo "install: $f is missing"; exit 1; }
done
if [[ -f "$build/app/perchlet" ]]; then
    [[ -f "$prefix/bin/perchlet" ]] || { echo "install: perchlet is missing"; exit 1; }
fi
for program in "$prefix"/bin/*; do
    if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        echo "install: $program has a run path into the build folder"; exit 1
    fi
done

# The mark at every size of the theme, and the menu entry.
for size in 16 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/kelvo.png"
    [[ -f "$icon" ]] || { echo "install: $icon is missing"; exit 1; }
    [[ "$(identify -format '%wx%h' "$icon")" == "${size}x${size}" ]] || { echo "install: $icon is not ${size}x${size}"; exit 1; }
done
menu_entry="$prefix/share/applications/kelvo.desktop"
[[ -f "$menu_entry" ]] || { echo "install: $menu_entry is missing"; exit 1; }
# Checks an entry: valid, names the theme icon, and its Exec starts PROGRAM
# (the installed program by default).
check_entry() {
    local file="$1" program="${2:-$prefix/bin/kelvo}" exec_line
    [[ -f "$file" ]] || { echo "install: $file is missing"; exit 1; }
    desktop-file-validate "$file" || { echo "install: $file does not validate"; cat "$file"; exit 1; }
    grep -qx 'Icon=kelvo' "$file" || { echo "install: $file names no Icon=kelvo"; cat "$file"; exit 1; }
    exec_line="$(grep '^Exec=' "$file")"
    python3 - "$exec_line" "$program" <<'PY' || { echo "install: the entry's $exec_line does not name $program"; exit 1; }
import shlex, sys
line, program = sys.argv[1], sys.argv[2]
sys.exit(0 if shlex.split(line[len("Exec="):])[0] == program else 1)
PY
}
# The menu entry: shown in menus, no file types (those are "一键绑定"'s).
check_menu_entry() {
    check_entry "$1" "${2:-}"
    ! grep -q '^MimeType=' "$1" || { echo "install: the menu entry $1 claims file types"; cat "$1"; exit 1; }
    ! grep -q '^NoDisplay=' "$1" || { echo "install: the menu entry $1 is kept out of the menus"; cat "$1"; exit 1; }
}
check_menu_entry "$menu_entry"

# The installed server finds the installed catalogue.
start_api_server "$prefix/bin/kelvo-api-server"
grep -qF "serving $prefix/share/kelvo/demo-catalogue at" "$work/server.log" \
    || { echo "install: the server does not serve the installed catalogue"; cat "$work/server.log"; exit 1; }

# A fresh user; sound goes to a file.
fresh_user
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
song="$(ls "$prefix"/share/kelvo/demo-catalogue/audio/*.mp3 | head -1)"
cp "$song" "$HOME/Music/song.mp3"


# The agreement first; accepting restarts the program in place.
"$prefix/bin/kelvo" >"$work/kelvo.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
main="$(accept_agreement)"

# A second copy hands the file to the running one and ends.
"$prefix/bin/kelvo" "$HOME/Music/song.mp3" >"$work/second.log" 2>&1
played_on_disk_output || { echo "install: the installed Kelvo played nothing"; cat "$work/kelvo.log"; exit 1; }
grep -qF "$prefix/lib/kelvo/kelvo-engine.so" "/proc/$kelvo_pid/maps" \
    || { echo "install: the engine module was not loaded from the prefix"; exit 1; }
if grep -qF "$build/" "/proc/$kelvo_pid/maps"; then
    echo "install: the installed Kelvo loaded a file of the build folder"; exit 1
fi
# The entry "一键绑定" writes opens the audio types with PROGRAM and stays out
# of the menus; mimeapps.list makes it the default.
check_association() {
    local entry="$XDG_DATA_HOME/applications/kelvo-audio-files.desktop"
    check_entry "$entry" "$1"
    grep -q '^MimeType=audio/mpeg;' "$entry" || { echo "install: \"一键绑定\" wrote no file types"; cat "$entry"; exit 1; }
    grep -qx 'NoDisplay=true' "$entry" || { echo "install: the file-type entry shows in the menus"; cat "$entry"; exit 1; }
    grep -q '^audio/mpeg=kelvo-audio-files\.desktop;' "$XDG_CONFIG_HOME/mimeapps.list" \
        || { echo "install: audio/mpeg does not default to Kelvo"; cat "$XDG_CONFIG_HOME/mimeapps.list"; exit 1; }
    check_registered
}
# GLib's programs ("open with" lists of file managers) find Kelvo among the
# applications registered for MP3 files, not only as their default: the
# folder's MIME cache, which "一键绑定" has refreshed (beside the window
# thread, so it may come a moment after the entry).
check_registered() {
    for _ in $(seq 200); do
        gio mime audio/mpeg 2>/dev/null | sed -n '/^Registered applications:/,/^Recommended applications:/p' \
            | grep -qx $'\tkelvo-audio-files.desktop' && return 0
        sleep 0.05
    done
    echo "install: gio lists Kelvo among no registered applications of audio/mpeg"; gio mime audio/mpeg; exit 1
}
# What xdg-open's generic path opens an MP3 with (no desktop environment's own tool).
default_player() {
    env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u XDG_SESSION_DESKTOP -u KDE_FULL_SESSION \
        -u GNOME_DESKTOP_SESSION_ID -u MATE_DESKTOP_SESSION_ID -u LXQT_SESSION_CONFIG -u DESKTOP \
        xdg-mime query default audio/mpeg
}
# Installs the build into the user's own data folder, where "一键绑定" writes too.
install_home() {
    cmake --install "$build" --prefix "$HOME/.local" >"$work/install-home.log" \
        || { cat "$work/install-home.log"; exit 1; }
}
home_menu="$XDG_DATA_HOME/applications/kelvo.desktop"

# "一键绑定" names the installed program (the prefix has a blank, so its Exec
# must quote it).
bind_audio_files "$main" || exit 1
check_association "$prefix/bin/kelvo"

# Bound, then installed into ~/.local: the menu entry joins the file-type entry.
install_home
check_menu_entry "$home_menu" "$HOME/.local/bin/kelvo"
check_association "$prefix/bin/kelvo"

# The copy in ~/.local (a path xdg-mime can read) binds again over the
# installed entry, and is installed once more: both stay each time.
kill -TERM "$kelvo_pid"
for _ in $(seq 400); do kill -0 "$kelvo_pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$kelvo_pid" 2>/dev/null || { echo "install: Kelvo did not end on SIGTERM"; exit 1; }
"$HOME/.local/bin/kelvo" >"$work/kelvo-home.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
# Its caption may already name the restored song.
main=""
for _ in $(seq 400); do
    main="$(xdotool search --onlyvisible --pid "$kelvo_pid" --name 'Kelvo音乐$' 2>/dev/null | head -1 || true)"
    [[ -n "$main" ]] && break
    sleep 0.05
done
[[ -n "$main" ]] || { echo "install: the Kelvo in ~/.local showed no window"; cat "$work/kelvo-home.log"; exit 1; }
bind_audio_files "$main" || exit 1
for step in "installed, then bound" "bound, then installed again"; do
    [[ "$step" == "bound, then installed again" ]] && install_home
    check_menu_entry "$home_menu" "$HOME/.local/bin/kelvo"
    check_association "$HOME/.local/bin/kelvo"
    player="$(default_player)"
    [[ "$player" == kelvo-audio-files.desktop ]] || { echo "install: $step, audio/mpeg opens with '$player'"; exit 1; }
done
echo "install: ok"
