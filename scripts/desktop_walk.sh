# Sourced by the desktop walks after xvfb_session.sh: the desktop a user has
# (openbox, a tray host, a sound server of its own) and readers of what the
# user sees: the media keys' view (MPRIS through playerctl), the pixels of
# Kelvo's main window ($main) and Kelvo's settings store. The caller defines
# fail (MESSAGE), which ends the walk.

# Polls COMMAND... until it succeeds, for at most LIMIT seconds; every wait
# is for an event, never a fixed pause.
wait_until() {
    local limit="$1" end
    shift
    end=$((SECONDS + limit))
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.05
    done
    "$@"
}

# openbox, trayer, and a PulseAudio server with a null sink named SINK on a
# private socket, its runtime and state folders inside $work.
# Usage: start_walk_desktop SINK
start_walk_desktop() {
    start_openbox || fail "no window manager"
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
        --expand false >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_until "$hang_limit" has_panel || fail "trayer did not start: $(cat "$work/trayer.log")"
    mkdir -p "$work/pulse"
    HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" XDG_CONFIG_HOME="$work/pulse" PULSE_STATE_PATH="$work/pulse" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        -L "module-null-sink sink_name=$1" \
        -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" >"$work/pulse.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$work/pulse/native"
    wait_until "$hang_limit" pactl info >/dev/null 2>&1 || fail "pulseaudio did not start: $(cat "$work/pulse.log")"
}
tray_panel() { xdotool search --classname '^panel$' 2>/dev/null | head -1; }
has_panel() { [[ -n "$(tray_panel)" ]]; }
# Kelvo's icon in the panel: the panel has grown around it; a left click on it.
tray_has_icon() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$(tray_panel)" 2>/dev/null)" 2>/dev/null || return 1
    ((WIDTH >= 20))
}
tray_icon_click() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$(tray_panel)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
}

title_now() { playerctl -p kelvo metadata title 2>/dev/null || true; }
status_now() { playerctl -p kelvo status 2>/dev/null || true; }
title_is() { [[ "$(title_now)" == "$1" ]]; }
status_is() { [[ "$(status_now)" == "$1" ]]; }
position_at_least() { (($(position_ms) >= $1)); }

# Kelvo's visible windows of a size ("972x580"); without one, those that are
# neither the main window nor the tray popup (300x196): its message boxes.
# All of them carry the name Kelvo音乐.
kelvo_windows() {
    local id X Y WIDTH HEIGHT SCREEN WINDOW
    for id in $(xdotool search --onlyvisible --name '^(.* - )?Kelvo音乐$' 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" 2>/dev/null || continue
        if [[ -z "${1:-}" && "${WIDTH}x${HEIGHT}" != 972x580 && "${WIDTH}x${HEIGHT}" != 300x196 ]] ||
            [[ "${WIDTH}x${HEIGHT}" == "${1:-}" ]]; then
            echo "$id"
        fi
    done
}

main_window() { kelvo_windows 972x580 | head -1; }
has_main() { [[ -n "$(main_window)" ]]; }

# A message box of Kelvo's (any window of its name but the main window and
# the tray popup), and its one button: 确定.
message_box() { kelvo_windows | head -1; }
has_message() { [[ -n "$(message_box)" ]]; }
no_message() { ! has_message; }
confirm_message() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$(message_box)")"
    xdotool mousemove $((X + WIDTH - 70)) $((Y + HEIGHT - 48)) click 1
}

# The main window's place on the screen ($X, $Y).
where() { eval "$(xdotool getwindowgeometry --shell "$main")"; }
# Clicks at a point of the main window (its own coordinates, 972 by 580).
click_at() { where; xdotool mousemove $((X + $1)) $((Y + $2)) click "${3:-1}"; }
# The colour of one pixel of the main window, as #RRGGBB.
pixel() { window_pixel "$main" "$1" "$2"; }
# The share of bright (drawn glyph) pixels in a W x H box of the main window
# at X, Y, in thousandths.
bright_share() {
    where
    import -window root -crop "$3x$4+$((X + $1))+$((Y + $2))" -depth 8 miff:- 2>/dev/null \
        | convert - -colorspace Gray -threshold 55% -format '%[fx:int(mean*1000)]' info: 2>/dev/null
}

# A value of Kelvo's settings store: the last key part, then the value name.
setting() {
    sqlite3 -readonly "$KELVO_REGISTRY" \
        "select cast(data as text) from reg_values where key like '%\\$1' and name = '$2';" 2>/dev/null || true
}

# Kelvo's message box over the main window ($main): a visible window of its
# name (Kelvo音乐) other than the main window; and its one button, 确定.
message_over_main() { xdotool search --onlyvisible --name '^Kelvo音乐$' 2>/dev/null | grep -vx "$main" | head -1; }
has_message_over_main() { [[ -n "$(message_over_main)" ]]; }
confirm_message_over_main() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$(message_over_main)")"
    xdotool mousemove $((X + WIDTH - 70)) $((Y + HEIGHT - 48)) click 1
}

# The play-list panel (972 - 320 - 1, 70) slid in: its face beside its heading.
play_list_shown() { [[ "$(pixel 801 100)" == "#272C36" ]]; }
# Row N of the play-list panel holds a row: its number is drawn.
play_list_row_drawn() {
    local share
    share="$(bright_share 660 $((119 + 45 * $1 + 8)) 34 28)"
    ((${share:-0} > 0))
}

login_gone() { ! xdotool search --onlyvisible --name '^登录\[网易云音乐\]$' >/dev/null 2>&1; }
# Opens the login window from the main window's login label; its id in $login
# and its place in $X, $Y.
open_login_window() {
    xdotool mousemove 5 700
    click_at $((588 + 49)) $((14 + 17))
    login="$(wait_window '登录\[网易云音乐\]')" || fail "the login label did not open the login window"
    eval "$(xdotool getwindowgeometry --shell "$login")"
}

# Logs in by phone (NUMBER, PASSWORD) through the window of the main window's
# login label, and answers the greeting with 确定; the login window goes.
phone_login() {
    local login X Y WIDTH HEIGHT SCREEN WINDOW
    open_login_window
    # Keys typed before the window has the focus go elsewhere: the typing waits
    # until the click in the first field has given it.
    login_focused() { [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$login" ]]; }
    xdotool mousemove $((X + 180)) $((Y + 40 + 78 + 20)) click 1
    wait_until "$hang_limit" login_focused || fail "the login window did not take the focus ($(xdotool getwindowfocus 2>&1))"
    xdotool key ctrl+a
    xdotool type --delay 30 "$1"
    xdotool mousemove $((X + 180)) $((Y + 40 + 130 + 20)) click 1
    xdotool key ctrl+a
    xdotool type --delay 30 "$2"
    xdotool mousemove $((X + 180)) $((Y + 40 + 190 + 20)) click 1
    # The greeting over the login window.
    wait_until "$hang_limit" has_message_over_main || fail "no greeting after the login"
    confirm_message_over_main
    wait_until "$hang_limit" login_gone || fail "the login window stayed open"
}

# Logs in by the QR code of the login window (the demo server's code confirms
# itself after a few polls) and answers the greeting with 确定.
qr_login() {
    local login X Y WIDTH HEIGHT SCREEN WINDOW
    open_login_window
    xdotool mousemove $((X + 126 + 22)) $((Y + 40 + 306 + 22)) click 1
    wait_until 60 has_message || fail "no greeting after the QR login"
    confirm_message
    wait_until "$hang_limit" no_message || fail "the greeting did not close"
    wait_until "$hang_limit" login_gone || fail "the login window stayed open"
}
