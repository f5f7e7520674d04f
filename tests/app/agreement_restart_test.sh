#!/bin/bash
# A file opened before the agreement was ever accepted: a new user's first
# `kelvo FILE` (as a file manager starts it) shows the agreement; "同意并继续"
# restarts Kelvo in place with the same command line, and the restarted
# program plays FILE (the media keys name it and report it playing, its
# samples reach SDL's disk output). The restarted program holds the
# single-instance claim: a second `kelvo` then hands its file to it and ends.
# Xvfb with openbox, a private session bus, the demo catalogue's server.
# Usage: agreement_restart_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox xdotool playerctl ffmpeg; do
    command -v "$tool" >/dev/null || { echo "agreement restart: $tool is missing"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "agreement restart"

fail() {
    echo "agreement restart: $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- second.log"; cat "$work/second.log" 2>/dev/null || true
    exit 1
}

start_openbox || fail "no window manager"

start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"

fresh_user
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
downloads="$HOME/Downloads"
mkdir -p "$downloads"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=60" -metadata title="Opened Tone" \
    -metadata artist="Kelvo Tester" -c:a flac "$downloads/Kelvo Tester - Opened Tone.flac"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=60" -c:a flac "$downloads/Second.flac"

# The pid holding Kelvo's single-instance lock (from /proc/locks), or nothing.
lock_holder() {
    local file="$XDG_RUNTIME_DIR/kelvo/Kel_Music_8ACC4838-470A-791D-5C22-D39EFE7A3426.lock" inode
    inode="$(stat -c %i "$file" 2>/dev/null)" || return 0
    awk -v inode=":$inode" '$2 == "FLOCK" && index($0, inode " ") { print $5; exit }' /proc/locks
}

# The first start, with a file named as it lies in its folder, and no agreement yet.
(cd "$downloads" && exec "$build/app/kelvo" "Kelvo Tester - Opened Tone.flac") >"$work/kelvo.log" 2>&1 &
kelvo_pid=$!
pids+=($kelvo_pid)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
[[ "$(xdotool getwindowpid "$main")" == "$kelvo_pid" ]] || fail "the main window is not the restarted program's"

wait_output "Opened Tone" playerctl -p kelvo metadata title
wait_output Playing playerctl -p kelvo status
played_on_disk_output || fail "no sound reached $SDL_DISKAUDIOFILE"

# The restarted program is the running copy: it holds the lock, and a second
# start hands it a file and ends.
wait_output "$kelvo_pid" lock_holder
(cd "$downloads" && "$build/app/kelvo" Second.flac) >"$work/second.log" 2>&1 || fail "the second copy failed"
wait_output "Second" playerctl -p kelvo metadata title
kill -0 "$kelvo_pid" 2>/dev/null || fail "the restarted program ended"
echo "agreement restart: ok"
