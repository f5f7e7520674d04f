# Sourced: an X server and a session bus that belong to one test run only.
# Xvfb chooses a free display itself (-displayfd), taking the display's lock
# file atomically, so runs started at the same moment (by this ctest, another
# checkout's ctest, or a chroot sharing the abstract socket namespace) never
# share or steal a display. Each process started here is appended to $pids
# and gets SIGTERM if the sourcing shell dies without cleaning up.

# Sends SIGTERM to each of the given processes that is still a child of this
# shell. Bash reaps a background process as soon as it ends, and process ids
# come round again quickly while many tests run (pid_max is often 32768), so
# an id kept from earlier may name another test's X server by now.
# Usage: end_children PID...
end_children() {
    local p stat
    for p in "$@"; do
        stat="$(cat "/proc/$p/stat" 2>/dev/null)" || continue
        stat="${stat##*) }"  # the fields after the command name: state, parent, ...
        read -r _ stat _ <<<"$stat"
        if [[ "$stat" == "$$" ]]; then kill "$p" 2>/dev/null || true; fi
    done
    return 0
}

# Starts Xvfb with a cookie of its own, writing its files into DIR; exports
# DISPLAY and XAUTHORITY. Further arguments go to Xvfb (default: one
# 1280x800x24 screen).
# Usage: start_private_xvfb DIR [XVFB_ARGS...]
start_private_xvfb() {
    local dir="$1" display="" cookie
    shift
    (($#)) || set -- -screen 0 1280x800x24
    cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    : >"$dir/xauthority"
    # The server takes every cookie of its file whatever display it names.
    xauth -q -f "$dir/xauthority" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || return 1
    rm -f "$dir/displayfd"
    mkfifo "$dir/displayfd" || return 1
    # -noreset: by default the server resets when its last client leaves, and
    # a client connecting meanwhile (a program restarting itself) is refused.
    setpriv --pdeathsig TERM -- Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$dir/xauthority" "$@" \
        3>"$dir/displayfd" </dev/null >"$dir/xvfb.log" 2>&1 &
    pids+=($!)
    # The number comes once the server accepts clients; EOF if it failed.
    read -r -t 60 display <"$dir/displayfd" || true
    rm -f "$dir/displayfd"
    if [[ ! "$display" =~ ^[0-9]+$ ]]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    xauth -q -f "$dir/xauthority" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" || return 1
    export DISPLAY=":$display" XAUTHORITY="$dir/xauthority"
}

# Starts a session bus listening in DIR; exports DBUS_SESSION_BUS_ADDRESS, and
# KELVO_PRIVATE_BUS so that test programs keep it.
# Usage: start_private_bus DIR
start_private_bus() {
    local dir="$1" address=""
    rm -f "$dir/busfd"
    mkfifo "$dir/busfd" || return 1
    setpriv --pdeathsig TERM -- dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus" \
        --print-address=3 3>"$dir/busfd" </dev/null >"$dir/dbus.log" 2>&1 &
    pids+=($!)
    read -r -t 60 address <"$dir/busfd" || true
    rm -f "$dir/busfd"
    if [[ "$address" != unix:* ]]; then
        echo "dbus-daemon did not start:" >&2
        cat "$dir/dbus.log" >&2
        return 1
    fi
    export DBUS_SESSION_BUS_ADDRESS="$address" KELVO_PRIVATE_BUS=1
}
