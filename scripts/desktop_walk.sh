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
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    wait_until 20 xdotool get_num_desktops >/dev/null 2>&1 || fail "openbox did not start: $(cat "$work/openbox.log")"
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
        --expand false >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_until 20 has_panel || fail "trayer did not start: $(cat "$work/trayer.log")"
    mkdir -p "$work/pulse"
    HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" XDG_CONFIG_HOME="$work/pulse" PULSE_STATE_PATH="$work/pulse" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        -L "module-null-sink sink_name=$1" \
        -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" >"$work/pulse.log" 2>&1 &
    pids+=($!)
    export PULSE_SERVER="unix:$work/pulse/native"
    wait_until 20 pactl info >/dev/null 2>&1 || fail "pulseaudio did not start: $(cat "$work/pulse.log")"
}
tray_panel() { xdotool search --classname '^panel$' 2>/dev/null | head -1; }
has_panel() { [[ -n "$(tray_panel)" ]]; }

title_now() { playerctl -p kelvo metadata title 2>/dev/null || true; }
status_now() { playerctl -p kelvo status 2>/dev/null || true; }
title_is() { [[ "$(title_now)" == "$1" ]]; }
status_is() { [[ "$(status_now)" == "$1" ]]; }
position_ms() {
    local s
    s="$(playerctl -p kelvo position 2>/dev/null || echo 0)"
    awk -v s="$s" 'BEGIN { printf "%d", s * 1000 }'
}
position_at_least() { (($(position_ms) >= $1)); }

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
