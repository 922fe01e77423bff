# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A private Wayland session for the end-to-end tests: headless sway (it refuses to run as root, so everything in the
# session runs as a test user made for this run), a D-Bus session bus, optionally waybar as the bar with its
# StatusNotifierItem tray and mako as the notification server, and a virtual pointer so that sway's seat commands
# can press things. Source it, call wsession_start, and
# `trap wsession_stop EXIT` (or call it from your own trap).
#
# WS_TRAY=0 gives a bar without the tray module; WS_NOTIFY=0 leaves out mako.

WS_PIDS=()
WS_AS_USER=()
WS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WS_TMP=
WS_USER=
WS_UID=
WS_GID=
WS_SWAY_PID=
SWAYSOCK=

# shellcheck source=../lib/common.sh
. "$WS_HERE/../lib/common.sh"

# Runs a command as the session's user, with the session's environment only.
as_user() {
    "${WS_AS_USER[@]}" "$@"
}

# The command prefix behind as_user (for commands that other commands start, such as unshare).
ws_set_user_env() {
    WS_AS_USER=(setpriv --reuid="$WS_UID" --regid="$WS_GID" --clear-groups
        env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$WS_TMP/home" USER="$WS_USER" LANG=C.UTF-8
        XDG_RUNTIME_DIR="$WS_TMP/runtime" XDG_CONFIG_HOME="$WS_TMP/home/.config"
        DBUS_SESSION_BUS_ADDRESS="unix:path=$WS_TMP/runtime/bus" WAYLAND_DISPLAY="${WS_WAYLAND:-wayland-1}"
        SWAYSOCK="$SWAYSOCK" XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland)
}

wsession_write_config() {
    local cfg=$WS_TMP/home/.config
    mkdir -p "$cfg/sway" "$cfg/waybar" "$cfg/mako"
    cat >"$cfg/sway/config" <<CFG
output HEADLESS-1 resolution 1024x768 position 0 0
default_border normal
xwayland disable
focus_on_window_activation focus
seat seat0 hide_cursor 0
bar {
    swaybar_command waybar
}
CFG
    local modules='"sway/workspaces"'
    [ "${WS_TRAY:-1}" = 1 ] && modules='"tray"'
    cat >"$cfg/waybar/config" <<CFG
{ "layer": "top", "position": "top", "height": 30, "modules-left": [], "modules-center": [],
  "modules-right": [$modules], "tray": { "icon-size": 22, "spacing": 4 } }
CFG
    cat >"$cfg/waybar/style.css" <<'CFG'
* { font-family: sans-serif; font-size: 12px; min-height: 0; }
window#waybar { background: #30343c; color: #ffffff; }
CFG
    cat >"$cfg/mako/config" <<'CFG'
default-timeout=0
anchor=top-right
width=360
CFG
}

sway_ready() {
    [ -S "$SWAYSOCK" ] && as_user swaymsg -t get_version >/dev/null
}

# Sets WS_TMP, WS_USER and starts the session.
wsession_start() {
    WS_TMP=$(mktemp -d /tmp/velmora-wsession.XXXXXX)
    chmod 755 "$WS_TMP"
    WS_USER=velwl$$
    test_user_add "$WS_USER" --no-create-home --home-dir "$WS_TMP/home" --shell /usr/sbin/nologin --user-group ||
        return 1
    WS_UID=$(id -u "$WS_USER")
    WS_GID=$(id -g "$WS_USER")
    ws_set_user_env
    mkdir -p "$WS_TMP/home" "$WS_TMP/runtime"
    chmod 700 "$WS_TMP/runtime"
    wsession_write_config
    chown -R "$WS_USER:$WS_USER" "$WS_TMP/home" "$WS_TMP/runtime"

    local bus_up=0
    start_bus "$WS_TMP/runtime/bus" "$WS_TMP/dbus.log" "${WS_AS_USER[@]}" && bus_up=1
    WS_PIDS+=("$BUS_PID")
    [ "$bus_up" = 1 ] || {
        echo "the D-Bus session bus did not start" >&2
        return 1
    }

    # Sway listens for commands where SWAYSOCK points; no WAYLAND_DISPLAY for sway itself: it picks its own socket.
    SWAYSOCK=$WS_TMP/runtime/sway-ipc.sock
    ws_set_user_env
    as_user env -u WAYLAND_DISPLAY WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$WS_TMP/home/.config/sway/config" >"$WS_TMP/sway.log" 2>&1 &
    WS_SWAY_PID=$!
    WS_PIDS+=("$WS_SWAY_PID")
    wait_for 15 sway_ready || {
        echo "sway did not start:" >&2
        tail -n 20 "$WS_TMP/sway.log" >&2
        return 1
    }
    local sock
    for sock in "$WS_TMP"/runtime/wayland-*; do
        case $sock in *.lock) continue ;; esac
        WS_WAYLAND=${sock##*/}
        break
    done
    ws_set_user_env
    # The session's user may not reach into the checkout (a home of mode 0700 holds it): it runs a copy of its own.
    install -m 644 "$WS_HERE/virtual-pointer.py" "$WS_TMP/virtual-pointer.py"
    as_user python3 "$WS_TMP/virtual-pointer.py" >"$WS_TMP/pointer.log" 2>&1 &
    WS_PIDS+=($!)
    wait_for 10 grep -q ready "$WS_TMP/pointer.log" || {
        echo "no pointer device for the session:" >&2
        cat "$WS_TMP/pointer.log" >&2
        return 1
    }

    if [ "${WS_NOTIFY:-1}" = 1 ]; then
        as_user mako >"$WS_TMP/mako.log" 2>&1 &
        WS_PIDS+=($!)
        wait_for 10 notification_server_running || {
            echo "mako did not start" >&2
            return 1
        }
    fi
    wait_for 15 bar_ready || {
        echo "waybar did not come up" >&2
        return 1
    }
}

# Whether a name has an owner on the session bus.
bus_name_owned() {
    as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

notification_server_running() {
    bus_name_owned org.freedesktop.Notifications
}

# The bar is up: waybar runs and, with its tray module, its StatusNotifierWatcher is on the bus.
bar_ready() {
    pgrep -u "$WS_UID" -x waybar >/dev/null || return 1
    [ "${WS_TRAY:-1}" = 1 ] || return 0
    bus_name_owned org.kde.StatusNotifierWatcher
}

wsession_stop() {
    local i
    [ -n "$WS_TMP" ] || return 0
    [ -n "$SWAYSOCK" ] && as_user swaymsg exit >/dev/null 2>&1
    for ((i = ${#WS_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${WS_PIDS[i]}" 2>/dev/null
    done
    for ((i = ${#WS_PIDS[@]} - 1; i >= 0; i--)); do
        wait "${WS_PIDS[i]}" 2>/dev/null
    done
    WS_PIDS=()
    # Whatever the bus started on demand for this user (a notification server) goes too, by its id.
    local pid
    if [ -n "$WS_UID" ]; then
        for pid in $(pgrep -u "$WS_UID"); do
            kill -KILL "$pid" 2>/dev/null
        done
    fi
    [ -n "$WS_USER" ] && test_user_remove "$WS_USER"
    rm -rf "$WS_TMP"
    WS_TMP=
}

swaymsg_() {
    as_user swaymsg "$@"
}

# The sway tree as JSON.
sway_tree() {
    as_user swaymsg -r -t get_tree
}

screenshot() {
    local out=$1
    shift
    local part="$WS_TMP/shot.$$.png"
    as_user grim "$@" - >"$part" 2>/dev/null && [ -s "$part" ] && mv -f "$part" "$out"
}
