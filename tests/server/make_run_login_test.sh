#!/bin/bash
# A new user's login survives `make run` again: scripts/run.sh (what `make
# run` runs after building) starts kelvo-api-server with the demo catalogue on
# 127.0.0.1:3000 and Kelvo against it, on a private desktop (Xvfb, openbox, a
# tray host, a session bus, a PulseAudio null sink) with a fresh home. The
# user accepts the agreement, logs in by QR code (the demo's code confirms
# itself), quits from the tray popup, runs it again: the login label shows the
# account's nickname, as after the login, not 立即登录. The walk has a network
# of its own when the system gives one (its port 3000 is then no one else's).
# Prints each step; fails at the first that goes wrong.
# Usage: make_run_login_test.sh BUILD_DIR
set -euo pipefail
name="make run login"
if [[ "${KELVO_WALK_OWN_NETWORK:-}" != 1 ]]; then
    own=(unshare --net)
    ((EUID == 0)) || own=(unshare --user --map-root-user --net)
    if "${own[@]}" true 2>/dev/null; then
        exec "${own[@]}" env KELVO_WALK_OWN_NETWORK=1 bash "$0" "$@"
    fi
    echo "$name: no network of its own here: port 3000 must be free"
    if curl -s -o /dev/null --max-time 1 http://127.0.0.1:3000/; then
        echo "$name: FAIL: something answers on 127.0.0.1:3000 already"
        exit 1
    fi
else
    # A new network has its loopback down.
    python3 - <<'EOF' || { echo "$name: FAIL: the loopback of the walk's network stays down"; exit 1; }
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sh22x", fcntl.ioctl(s, 0x8913, struct.pack("16sh22x", b"lo", 0)))[1]  # SIOCGIFFLAGS
fcntl.ioctl(s, 0x8914, struct.pack("16sh22x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP
EOF
fi

build="$(cd "$1" && pwd)"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
for tool in Xvfb openbox trayer pulseaudio pactl xdotool import curl python3; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing"; exit 1; }
done
source "$source_dir/scripts/xvfb_session.sh" "$name"
source "$source_dir/scripts/desktop_walk.sh"
unset SESSION_MANAGER

step="start"
run_pid=""
# What a `make run` still runs (Kelvo, its server), ended by id.
end_run() {
    [[ -n "$run_pid" && -r "/proc/$run_pid/task/$run_pid/children" ]] || return 0
    local child
    for child in $(cat "/proc/$run_pid/task/$run_pid/children"); do kill "$child" 2>/dev/null || true; done
}
fail() {
    echo "$name: FAIL at step \"$step\": $*"
    end_run
    local log
    for log in "$work"/run-*.log; do
        [[ -e "$log" ]] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }
    done
    exit 1
}
ok() { echo "$name: ok: $step: $*"; }
# A wrong outcome that the walk can go on from: reported, counted, and the
# script fails at its end.
misses=0
miss() {
    echo "$name: FAIL at step \"$step\": $*"
    misses=$((misses + 1))
}

start_walk_desktop makerun
fresh_user
# A new user as `make run` meets one: the state folder is the default one, and
# Kelvo asks the default address, the server's.
unset XDG_STATE_HOME KELVO_SERVICE_BASE KELVO_API_BASE KELVO_MUSIC_WEB_BASE KELVO_SONGINFO_BASE KELVO_UPDATE_BASE \
    KELVO_SHARE_BASE KELVO_WEB_LOGIN_URL KELVO_SESSIONS KELVO_CATALOGUE
sessions="$HOME/.local/state/kelvo/api-server/127.0.0.1-3000.sessions"

# ---- what the user sees, read back -------------------------------------
painted() { [[ "$(pixel 100 400)" == "#1B1E25" ]]; }
# The login label (592, 14, 94 by 34) as pixels, and a short name for them.
label_pixels() {
    where
    import -window root -crop "94x34+$((X + 592))+$((Y + 14))" -depth 8 rgb:- 2>/dev/null | md5sum | cut -c1-12
}
save_label() { where; import -window root -crop "94x34+$((X + 592))+$((Y + 14))" "$work/label-$1.png" 2>/dev/null; }
# The label, once it shows the same for half a second.
steady_label() {
    local a b
    a="$(label_pixels)"
    for _ in $(seq 100); do
        sleep 0.5
        b="$(label_pixels)"
        [[ "$a" == "$b" ]] && { echo "$a"; return; }
        a="$b"
    done
    echo "$a"
}
popup_shown() { [[ -n "$(kelvo_windows 300x196)" ]]; }
server_answers() { curl -s -o /dev/null --max-time 1 http://127.0.0.1:3000/login/qr/key; }
no_server() { ! server_answers; }
mode_of() { stat -c %a "$1" 2>/dev/null || echo none; }

# ---- the user's steps ---------------------------------------------------
# `make run` after its build: scripts/run.sh with the build folder.
run=0
make_run() {
    run=$((run + 1))
    (cd "$source_dir" && exec bash scripts/run.sh "$build") >"$work/run-$run.log" 2>&1 &
    run_pid=$!
    pids+=($run_pid)
}

# The tray icon's popup: 退出程序; then `make run` ends, its server with it.
quit_from_tray() {
    local X Y WIDTH HEIGHT SCREEN WINDOW popup
    eval "$(xdotool getwindowgeometry --shell "$(tray_panel)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
    wait_until "$hang_limit" popup_shown || fail "the tray icon's right click opened no popup"
    popup="$(kelvo_windows 300x196 | head -1)"
    eval "$(xdotool getwindowgeometry --shell "$popup")"
    xdotool mousemove $((X + 200 + 45)) $((Y + 154 + 15)) click 1
    wait_until "$hang_limit" bash -c "! kill -0 $run_pid 2>/dev/null" || fail "退出程序 did not end make run"
    no_server || fail "the server still answers after make run ended"
}

step="first make run"
no_server || fail "a server answers on 127.0.0.1:3000 before make run"
make_run
main="$(accept_agreement)" || fail "the agreement and the main window did not come"
wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
xdotool mousemove 5 700
grep -q "^kelvo-api-server: serving .* at http://127.0.0.1:3000$" "$work/run-1.log" ||
    fail "make run started no server of its own"
logged_out="$(steady_label)"
save_label logged-out
ok "the agreement accepted, the main window up, the login label reads $logged_out (立即登录)"

step="QR login"
qr_login
xdotool mousemove 5 700
not_logged_out() { [[ "$(label_pixels)" != "$logged_out" ]]; }
wait_until "$hang_limit" not_logged_out || fail "the login label still reads 立即登录 after the login"
logged_in="$(steady_label)"
[[ "$logged_in" != "$logged_out" ]] || fail "the login label went back to 立即登录"
save_label logged-in
ok "the login label reads $logged_in (the nickname)"
if [[ -f "$sessions" ]]; then
    ok "$sessions is $(mode_of "$sessions"), its folder $(mode_of "$(dirname "$sessions")")"
    [[ "$(mode_of "$sessions")" == 600 && "$(mode_of "$(dirname "$sessions")")" == 700 ]] ||
        miss "the sessions file or its folder is open to others"
else
    miss "the server keeps no sessions file at $sessions"
fi

step="quit from the tray"
quit_from_tray
ok "Kelvo ended, make run ended, nothing answers on port 3000"

step="second make run"
make_run
wait_until "$hang_limit" has_main || fail "no main window"
main="$(main_window)"
wait_until "$hang_limit" painted || fail "the main window did not draw its side bar ($(pixel 100 400))"
xdotool mousemove 5 700
grep -q "^kelvo-api-server: serving .* at http://127.0.0.1:3000$" "$work/run-2.log" ||
    fail "make run started no server of its own"
logged_in_again() { [[ "$(label_pixels)" == "$logged_in" ]]; }
if ! wait_until "$hang_limit" logged_in_again; then
    save_label second-run
    now="$(steady_label)"
    if [[ "$now" == "$logged_out" ]]; then
        miss "the login label reads $now (立即登录) again, not $logged_in (the nickname)"
    else
        miss "the login label reads $now, neither the nickname nor 立即登录"
    fi
else
    save_label second-run
    ok "a new server, and the login label reads $(label_pixels) (the nickname), not $logged_out (立即登录)"
fi

step="quit again"
quit_from_tray
ok "Kelvo and its server ended"
if [[ -n "${KELVO_WALK_KEEP:-}" ]]; then
    mkdir -p "$KELVO_WALK_KEEP"
    cp "$work"/label-*.png "$work"/run-*.log "$KELVO_WALK_KEEP"/
    echo "$name: the login label's pictures and make run's output are in $KELVO_WALK_KEEP"
fi
((misses == 0)) || { echo "$name: $misses step(s) failed"; exit 1; }
echo "$name: passed"
