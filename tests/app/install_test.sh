#!/bin/bash
# Installs the build into a fresh prefix and runs the installed Kelvo from
# there under a virtual X server: the programs, the engine module and the
# demo catalogue are in the prefix, nothing points into the build folder,
# the installed kelvo-api-server serves the installed catalogue, and the
# installed Kelvo plays a file handed to it as `kelvo FILE` (SDL's disk
# output) with the engine module loaded from the prefix. The mark is in the
# hicolor icon theme and a menu entry starts the installed program; that entry
# and the one "一键绑定" writes pass desktop-file-validate and name the icon.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb xdotool readelf desktop-file-validate identify; do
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
# Checks an entry: valid, names the theme icon, and its Exec starts the installed program.
check_entry() {
    local file="$1" exec_line
    desktop-file-validate "$file" || { echo "install: $file does not validate"; cat "$file"; exit 1; }
    grep -qx 'Icon=kelvo' "$file" || { echo "install: $file names no Icon=kelvo"; cat "$file"; exit 1; }
    exec_line="$(grep '^Exec=' "$file")"
    python3 - "$exec_line" "$prefix/bin/kelvo" <<'PY' || { echo "install: the entry's $exec_line does not name $prefix/bin/kelvo"; exit 1; }
import shlex, sys
line, program = sys.argv[1], sys.argv[2]
sys.exit(0 if shlex.split(line[len("Exec="):])[0] == program else 1)
PY
}
check_entry "$menu_entry"
! grep -q '^MimeType=' "$menu_entry" || { echo "install: the menu entry claims file types (that is \"一键绑定\"'s)"; exit 1; }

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
# "一键绑定" on the settings page: the desktop entry names the installed program
# (the prefix has a blank, so its Exec must quote it).
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + WIDTH - 174)) $((Y + 30)) click 1
sleep 0.5
xdotool mousemove $((X + 225 + 148 + 60)) $((Y + 110 + 16 + 16)) click 1
entry="$XDG_DATA_HOME/applications/kelvo.desktop"
for _ in $(seq 200); do [[ -s "$entry" ]] && break; sleep 0.05; done
[[ -s "$entry" ]] || { echo "install: \"一键绑定\" wrote no desktop entry"; exit 1; }
check_entry "$entry"
grep -q '^MimeType=audio/' "$entry" || { echo "install: \"一键绑定\" wrote no file types"; cat "$entry"; exit 1; }
echo "install: ok"
