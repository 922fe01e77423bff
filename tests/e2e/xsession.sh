# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Helpers shared by the end-to-end tests and the start-up benchmark: a private X session (Xvfb, a D-Bus session bus
# on a socket in a temporary folder, openbox, trayer) and small X queries. Source it; call xsession_start FIRST_DISPLAY
# and install `trap xsession_stop EXIT` (or call it from your own trap). XS_NO_WM=1 leaves out the window manager.

# shellcheck source=../lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"

XS_PIDS=()
XS_TRAY_PID=
XS_TMP=

display_free() {
    [ ! -e "/tmp/.X$1-lock" ] && [ ! -e "/tmp/.X11-unix/X$1" ]
}

wm_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

tray_running() {
    [ -n "$(tray_panel)" ]
}

# The window trayer docks icons into.
tray_panel() {
    xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }'
}

# Starts the session on the first free display from $1 on. Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR,
# XDG_CONFIG_HOME and XS_TMP (a temporary folder removed by xsession_stop). XS_SCREEN sets the screen (default
# 1024x768x24).
xsession_start() {
    local display=$1
    XS_TMP=$(mktemp -d /tmp/velmora-xsession.XXXXXX)
    local xvfb tries=0
    while :; do
        while ! display_free "$display"; do
            display=$((display + 1))
        done
        Xvfb ":$display" -screen 0 "${XS_SCREEN:-1024x768x24}" -nolisten tcp -noreset >"$XS_TMP/xvfb.log" 2>&1 &
        xvfb=$!
        export DISPLAY=:$display
        # Another session may have taken the same number a moment before: then our server gives up at once and
        # xdpyinfo would answer from theirs.
        if wait_for 10 xdpyinfo -display "$DISPLAY" >/dev/null && sleep 0.2 && kill -0 "$xvfb" 2>/dev/null; then
            break
        fi
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
        tries=$((tries + 1))
        if [ "$tries" -ge 5 ]; then
            echo "Xvfb did not start (last tried $DISPLAY)" >&2
            return 1
        fi
        display=$((display + 1))
    done
    XS_PIDS+=("$xvfb")

    mkdir -m 700 "$XS_TMP/runtime" "$XS_TMP/config"
    export XDG_RUNTIME_DIR=$XS_TMP/runtime XDG_CONFIG_HOME=$XS_TMP/config
    export DBUS_SESSION_BUS_ADDRESS=unix:path=$XS_TMP/bus
    local bus_up=0
    start_bus "$XS_TMP/bus" "$XS_TMP/dbus.log" && bus_up=1
    XS_PIDS+=("$BUS_PID")
    [ "$bus_up" = 1 ] || {
        echo "the D-Bus session bus did not start" >&2
        return 1
    }

    if [ "${XS_NO_WM:-0}" != 1 ]; then
        openbox >"$XS_TMP/openbox.log" 2>&1 &
        XS_PIDS+=($!)
        wait_for 10 wm_running || {
            echo "openbox did not start" >&2
            return 1
        }
    fi

    tray_start
}

# Starts trayer in a fixed place: top right, 100 x 24 pixels.
tray_start() {
    trayer --edge top --align right --widthtype pixel --width 100 --heighttype pixel --height 24 --SetDockType true \
        --transparent false >>"$XS_TMP/trayer.log" 2>&1 &
    XS_TRAY_PID=$!
    wait_for 10 tray_running || {
        echo "trayer did not start" >&2
        return 1
    }
}

tray_stop() {
    [ -n "${XS_TRAY_PID:-}" ] || return 0
    kill "$XS_TRAY_PID" 2>/dev/null
    wait "$XS_TRAY_PID" 2>/dev/null
    XS_TRAY_PID=
    wait_for 5 sh -c '! xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"'
}

xsession_stop() {
    local i
    tray_stop
    for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${XS_PIDS[i]}" 2>/dev/null
    done
    for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do
        wait "${XS_PIDS[i]}" 2>/dev/null
    done
    XS_PIDS=()
    [ -n "$XS_TMP" ] && rm -rf "$XS_TMP"
    XS_TMP=
}

# The top-level window whose title is exactly $1 (xdotool's name match ignores case and matches parts).
window_titled() {
    local id
    for id in $(xdotool search --name "^$1\$" 2>/dev/null); do
        if [ "$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME(UTF8_STRING) = \"$1\"" ]; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

map_state() {
    xwininfo -id "$1" 2>/dev/null | awk '/Map State:/ { print $3 }'
}

is_viewable() {
    [ "$(map_state "$1")" = IsViewable ]
}

is_not_viewable() {
    [ "$(map_state "$1")" != IsViewable ]
}
