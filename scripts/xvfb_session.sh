# Sourced by the desktop scripts: a private work folder ($work), an Xvfb on a
# display that no other process can hold ($DISPLAY, chosen by the server
# itself) and a session bus of the script's own ($DBUS_SESSION_BUS_ADDRESS),
# all gone when the script exits; $pids holds the background processes to end
# then. Also gives fresh_user, start_api_server, played_on_disk_output,
# start_openbox, position_ms, wait_window, window_pixel, exit_prompt_shown, accept_agreement and
# bind_audio_files to the scripts that source it.
# Usage: source xvfb_session.sh NAME [FIRST_DISPLAY LAST_DISPLAY]
# (the display range of older scripts is accepted and ignored)
session_name="$1"
work="$(mktemp -d)"
pids=()
cleanup() {
    local status=$?
    # A failed run shows what the X server said (a crash, a refused client).
    if ((status != 0)) && [[ -s "$work/session/xvfb.log" ]]; then
        echo "--- Xvfb ($DISPLAY)"; tail -n 20 "$work/session/xvfb.log"
    fi
    end_children "${pids[@]}"
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/private_session.sh"
mkdir -p "$work/session"
start_private_xvfb "$work/session" -screen 0 1366x768x24 || { echo "$session_name: no X server"; exit 1; }
start_private_bus "$work/session" || { echo "$session_name: no session bus"; exit 1; }

# A fresh user inside $work: home (with a Music folder), XDG folders, the
# settings store and a private runtime folder.
fresh_user() {
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
           XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run" KELVO_REGISTRY="$work/registry.sqlite3"
    mkdir -p "$HOME/Music" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM KELVO_SOURCE_DIR
}

# start_api_server, and played_on_disk_output.
source "$(dirname "${BASH_SOURCE[0]}")/kelvo_helpers.sh"

# openbox, waited for until it has published its desktops (it is up then);
# false with its log on stderr when it did not start within the hang limit.
start_openbox() {
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    pids+=($!)
    local end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do xdotool get_num_desktops >/dev/null 2>&1 && return 0; sleep 0.05; done
    xdotool get_num_desktops >/dev/null 2>&1 && return 0
    echo "$session_name: openbox did not start: $(cat "$work/openbox.log")" >&2
    return 1
}

# The play position in whole milliseconds, as the media keys see it.
position_ms() {
    local s
    s="$(playerctl -p kelvo position 2>/dev/null || echo 0)"
    awk -v s="$s" 'BEGIN { printf "%d", s * 1000 }'
}

# The id of the visible window named exactly NAME, waited for up to the hang
# limit.
wait_window() {
    local id end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)"
        if [[ -n "$id" ]]; then echo "$id"; return 0; fi
        sleep 0.05
    done
    echo "$session_name: no window named $1" >&2
    return 1
}

# The colour of one pixel of a window (the window's id, then X and Y in its
# own coordinates), as #RRGGBB.
window_pixel() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$1")"
    import -window root -crop "1x1+$((X + $2))+$((Y + $3))" -depth 8 txt:- 2>/dev/null \
        | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 | tr a-f A-F
}

# Kelvo's exit prompt is up on the main window (its id): the prompt lies
# centred on the window, and its face is #272C36 where no control of it is drawn.
exit_prompt_shown() {
    [[ "$(window_pixel "$1" 310 280)" == "#272C36" && "$(window_pixel "$1" 660 360)" == "#272C36" ]]
}

# Accepts the agreement window of a first start as a user does (Kelvo then
# restarts itself) and prints the id of the main window that follows.
accept_agreement() {
    local eula X Y WIDTH HEIGHT SCREEN
    eula="$(wait_window "用户许可")" || return 1
    eval "$(xdotool getwindowgeometry --shell "$eula")"
    xdotool mousemove $((X + 216)) $((Y + 400)) click 1
    wait_window "Kelvo音乐"
}

# "一键绑定" on the settings page of the main window MAIN: the gear, then the
# button until its message shows (every click after the gear's lands on the
# settings page); the user confirms the message with Enter.
bind_audio_files() {
    local main="$1" dialog="" WINDOW X Y WIDTH HEIGHT SCREEN end=$((SECONDS + hang_limit))
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool mousemove $((X + WIDTH - 174)) $((Y + 30)) click 1
    while ((SECONDS < end)); do
        xdotool mousemove $((X + 225 + 148 + 60)) $((Y + 110 + 16 + 16)) click 1
        for _ in $(seq 20); do
            dialog="$(xdotool search --onlyvisible --name '^Kelvo音乐$' 2>/dev/null | grep -vx "$main" | head -1 || true)"
            [[ -n "$dialog" ]] && break 2
            sleep 0.05
        done
    done
    [[ -n "$dialog" ]] || { echo "$session_name: \"一键绑定\" showed no message"; return 1; }
    xdotool windowfocus --sync "$dialog"
    xdotool key Return
    end=$((SECONDS + hang_limit))
    while ((SECONDS < end)); do
        xdotool search --onlyvisible --name '^Kelvo音乐$' 2>/dev/null | grep -qx "$dialog" || return 0
        sleep 0.05
    done
    echo "$session_name: Enter did not close the message"
    return 1
}
