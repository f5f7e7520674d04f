#!/bin/bash
# The mini window comes back from a shown desktop, through real windows: Xvfb
# with openbox and a tray host (trayer), a private PulseAudio server with a
# null sink, a private session bus and kelvo-api-server with the demo
# catalogue. A new user accepts the agreement and opens the mini window with
# Ctrl+M (the main window goes away). Then, each time after the desktop is
# shown as a pager shows it (the EWMH message _NET_SHOWING_DESKTOP to the root
# window, on which openbox takes every window off the screen):
#  - `kelvo` started again brings the mini window back, the main window stays
#    hidden;
#  - a click on the tray icon shows the main window and brings the mini window
#    back;
#  - with both windows shown, the main window is brought back alone (as a
#    taskbar's button does; openbox leaves the mini window minimised) and
#    Ctrl+M there brings the mini window back.
# Each way ends the shown desktop. A way that fails is reported, the windows
# are put right from outside (as a pager would) and the walk goes on; the
# script fails at its end.
# Usage: mini_window_shown_desktop_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in Xvfb openbox trayer pulseaudio pactl xdotool xprop xwininfo timeout; do
    command -v "$tool" >/dev/null || { echo "mini desktop: $tool is missing"; exit 1; }
done
show_desktop_request="$build/tests/app/showing_desktop_request"
[[ -x "$show_desktop_request" ]] || { echo "mini desktop: $show_desktop_request is missing"; exit 1; }
source "$(dirname "$0")/../../scripts/xvfb_session.sh" "mini desktop"
source "$(dirname "$0")/../../scripts/desktop_walk.sh"
unset SESSION_MANAGER

# Every wait is for what the X server or the window manager reports, bounded
# by the hang limit for a loaded machine.
limit=$hang_limit
step="start"
fail() {
    echo "mini desktop: FAIL at step \"$step\": $*"
    echo "--- kelvo.log"; cat "$work/kelvo.log" 2>/dev/null || true
    echo "--- second.log"; cat "$work/second.log" 2>/dev/null || true
    exit 1
}
misses=0
missed=""
# A way back that failed: reported, and the walk goes on.
miss() {
    echo "mini desktop: FAIL at step \"$step\": $*"
    misses=$((misses + 1))
    missed="$step"
}
passed() { [[ "$missed" == "$step" ]] || echo "mini desktop: ok: $step"; }

# ---- the desktop --------------------------------------------------------
start_walk_desktop minidesktop
start_api_server "$build/server/kelvo-api-server" --catalogue "$build/server/demo-catalogue" \
    || fail "the server did not start"
fresh_user
export SDL_AUDIODRIVER=pulseaudio

# ---- what the window manager shows, read back ---------------------------
showing_desktop() { xprop -root _NET_SHOWING_DESKTOP 2>/dev/null | grep -q '= 1$'; }
desktop_not_shown() { ! showing_desktop; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
unviewable() { ! viewable "$1"; }
iconic() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
window_state() {
    echo "$(xwininfo -id "$1" 2>/dev/null | sed -n 's/^ *Map State: //p'), $(xprop -id "$1" WM_STATE 2>/dev/null \
        | sed -n 's/^[[:space:]]*window state: //p'), showing desktop: $(xprop -root _NET_SHOWING_DESKTOP 2>/dev/null \
        | sed 's/.*= //')"
}
mini_window() { xdotool search --name '^Kelvo音乐 迷你模式$' 2>/dev/null | head -1; }
has_mini() { [[ -n "$(mini_window)" ]]; }
mini_shown() { viewable "$mini"; }
# The mini window in use: on the screen, the main window away.
mini_in_use() { viewable "$mini" && unviewable "$main"; }
both_shown() { viewable "$mini" && viewable "$main"; }
both_away() { showing_desktop && unviewable "$mini" && unviewable "$main"; }
main_has_focus() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$main" ]]; }
# The desktop shown as a pager shows it; back once openbox has taken Kelvo's
# shown windows off the screen.
show_desktop() {
    "$show_desktop_request" 1 || fail "the request to show the desktop was not sent"
    wait_until "$limit" showing_desktop || fail "openbox did not show the desktop"
}
# Ctrl+M in the main window, once it has the keyboard focus.
ctrl_m() {
    xdotool windowactivate "$main" 2>/dev/null || true
    wait_until "$limit" main_has_focus || fail "the main window did not take the focus ($(xdotool getwindowfocus 2>&1))"
    xdotool key ctrl+m
}
# After a way that failed: the desktop no longer shown and the mini window on
# the screen, done from outside as a pager does it.
put_right() {
    if showing_desktop; then "$show_desktop_request" 0 || true; fi
    wait_until "$limit" desktop_not_shown || fail "openbox still shows the desktop"
    if ! mini_shown; then xdotool windowactivate "$mini" 2>/dev/null || true; fi
    wait_until "$limit" mini_shown || fail "the mini window could not be put back: $(window_state "$mini")"
}

# ---- first start, Ctrl+M ------------------------------------------------
step="first start and the agreement"
"$build/app/kelvo" >"$work/kelvo.log" 2>&1 &
pids+=($!)
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
wait_until "$limit" tray_has_icon || fail "no tray icon in trayer's panel"
wait_until "$limit" viewable "$main" || fail "the main window is not on the screen"
passed

step="Ctrl+M: the mini window in place of the main window"
ctrl_m
wait_until "$limit" has_mini || fail "Ctrl+M opened no mini window"
mini="$(mini_window)"
wait_until "$limit" mini_in_use || fail "the mini window $(window_state "$mini"), the main window $(window_state "$main")"
passed

# ---- the ways back ------------------------------------------------------
step="kelvo started again brings the mini window back from the shown desktop"
show_desktop
wait_until "$limit" unviewable "$mini" || fail "openbox left the mini window on the screen: $(window_state "$mini")"
timeout "$limit" "$build/app/kelvo" >>"$work/second.log" 2>&1 || fail "the second copy did not end with 0 ($?)"
if ! wait_until "$limit" mini_shown; then
    miss "the mini window $(window_state "$mini")"
elif ! wait_until "$limit" desktop_not_shown; then
    miss "the desktop is still shown"
fi
# The mini window is the one in use: the main window stays away.
unviewable "$main" || miss "the main window came back too: $(window_state "$main")"
put_right
passed

step="the tray icon shows the main window and brings the mini window back from the shown desktop"
wait_until "$limit" mini_in_use || fail "the mini window is not the one in use: mini $(window_state "$mini"), main\
 $(window_state "$main")"
show_desktop
wait_until "$limit" unviewable "$mini" || fail "openbox left the mini window on the screen: $(window_state "$mini")"
tray_icon_click
xdotool mousemove 5 700
if ! wait_until "$limit" viewable "$main"; then
    miss "the main window $(window_state "$main")"
elif ! wait_until "$limit" mini_shown; then
    miss "the mini window $(window_state "$mini")"
elif ! wait_until "$limit" desktop_not_shown; then
    miss "the desktop is still shown"
fi
put_right
if ! viewable "$main"; then xdotool windowactivate "$main" 2>/dev/null || true; fi
wait_until "$limit" both_shown || fail "the windows could not be put back: mini $(window_state "$mini"), main\
 $(window_state "$main")"
passed

step="Ctrl+M in the main window brings back the mini window that openbox left minimised"
show_desktop
wait_until "$limit" both_away || fail "openbox left windows on the screen: mini $(window_state "$mini"), main\
 $(window_state "$main")"
# The main window alone, as a taskbar's button brings it (_NET_ACTIVE_WINDOW
# from a pager): openbox ends the shown desktop and minimises the others.
xdotool windowactivate "$main" 2>/dev/null || true
wait_until "$limit" viewable "$main" || fail "the main window did not come back: $(window_state "$main")"
wait_until "$limit" desktop_not_shown || fail "the desktop is still shown"
wait_until "$limit" iconic "$mini" || fail "openbox did not leave the mini window minimised: $(window_state "$mini")"
ctrl_m
if ! wait_until "$limit" mini_in_use; then
    miss "the mini window $(window_state "$mini"), the main window $(window_state "$main")"
fi
desktop_not_shown || miss "the desktop is shown again"
passed

((misses == 0)) || { echo "mini desktop: $misses step(s) failed"; exit 1; }
echo "mini desktop: ok"
