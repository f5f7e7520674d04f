#!/bin/bash
# A desktop for the desktop lyrics session test: Xvfb, the openbox window
# manager and the xcompmgr compositor; then the test program's two runs of
# Kelvo, one after the other, on that desktop.
# Usage: desktop_lyrics_session.sh TEST_PROGRAM MUSIC_FOLDER SCREENSHOT_DIR
set -euo pipefail
exec 2>&1
program="$1"
for tool in Xvfb openbox xcompmgr xdotool; do
    command -v "$tool" >/dev/null || { echo "desktop lyrics session: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
source "$(dirname "$0")/../../scripts/xvfb_session.sh" desktop-lyrics

start_openbox || exit 1
# The test waits for the compositor's picture itself.
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)

export QT_QPA_PLATFORM=xcb KELVO_DESKTOP_LYRICS_FOLDER="$2" KELVO_DESKTOP_LYRICS_SHOTS="$3"
echo "== first run"
KELVO_DESKTOP_LYRICS_RUN=1 "$program" || { echo "desktop lyrics session: the first run failed"; exit 1; }
echo "== second run"
KELVO_DESKTOP_LYRICS_RUN=2 "$program" || { echo "desktop lyrics session: the second run failed"; exit 1; }
