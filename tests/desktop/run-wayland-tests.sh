#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end checks of the built program in a Wayland session: headless sway with waybar as the bar, whose tray is
# a StatusNotifierItem host, and mako as the notification server (with the modern window's runs of
# modern-wayland-checks.sh); then the same session without the bar's tray.
# The program runs as the session's user with QT_QPA_PLATFORM=wayland, each run from a fresh program folder inside
# a network namespace of its own with only loopback up (an echo to a TEST-NET address fails there at once).
#
# Usage: tests/desktop/run-wayland-tests.sh BUILD_DIR
# Saves wayland-*.png (the window, the tray menu, the notice, the checked list, four sites' notices) into BUILD_DIR and ends with "wayland: N passed, N failed". Runs as root.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wsession.sh
source "$here/wsession.sh"
# shellcheck source=desktop-checks.sh
source "$here/desktop-checks.sh"
need_build "" app/velmora "$@"

APP_PID=
MONITOR_PID=
# Variables of the program's environment beyond the session's (QT_SCALE_FACTOR=2).
WS_LAUNCH_ENV=()

cleanup() {
    [ -n "$MONITOR_PID" ] && kill "$MONITOR_PID" 2>/dev/null
    kill_program
    wsession_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- the program --------------------------------------------------------------------------------------------------

# Copies the executable into a new program folder of the session's user; with $1, writes these sites into its list
# file ("name|address" a line) and with $2 this settings file.
new_program_folder() {
    runs=$((runs + 1))
    PROGRAM_DIR=$WS_TMP/program-$runs
    mkdir "$PROGRAM_DIR"
    cp "$build/app/velmora" "$PROGRAM_DIR/velmora"
    [ -n "${1:-}" ] && write_site_list "$PROGRAM_DIR/sitelist.dat" "$1"
    [ -n "${2:-}" ] && printf '%b' "$2" >"$PROGRAM_DIR/settings.ini"
    chown -R "$WS_USER:$WS_USER" "$PROGRAM_DIR"
}

# Starts the program as the session's user in a network namespace of its own and waits for its window.
launch_program() {
    (cd "$PROGRAM_DIR" && exec unshare --net sh -c \
        'ip link set lo up && sysctl -qw net.ipv4.ping_group_range="0 2147483647" && exec "$@"' isolated \
        "${WS_AS_USER[@]}" "${WS_LAUNCH_ENV[@]}" QT_QPA_PLATFORM=wayland ./velmora >"$WS_TMP/stdout-$runs" 2>"$WS_TMP/stderr-$runs") &
    APP_PID=$!
    wait_for 15 window_up || return 1
}

# The main window in sway's tree: "FOCUSED VISIBLE X Y WIDTH HEIGHT WORKSPACE" (the window's rect, title bar
# included), or nothing.
main_window() {
    sway_tree | python3 -c '
import json, sys
def walk(node, ws):
    if node.get("type") == "workspace":
        ws = node["name"]
    if node.get("app_id") == "velmora" and node.get("name") == "Velmora":
        r, d = node["rect"], node.get("deco_rect", {"height": 0})
        print(str(node["focused"]).lower(), str(node["visible"]).lower(), r["x"], r["y"] - d["height"],
              r["width"], r["height"] + d["height"], ws)
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child, ws)
walk(json.load(sys.stdin), "")'
}

window_up() {
    local focused visible _
    read -r focused visible _ <<<"$(main_window)"
    [ "$visible" = true ]
}

window_focused() {
    local focused visible _
    read -r focused visible _ <<<"$(main_window)"
    [ "$focused" = true ] && [ "$visible" = true ]
}

expect_shown_and_focused() {
    wait_for 5 window_focused || {
        echo "the main window is not shown and focused: $(main_window)"
        return 1
    }
}

# --- the bar and its tray -----------------------------------------------------------------------------------------

# The bus names of the StatusNotifierItems the bar's watcher lists.
registered_items() {
    as_user dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:RegisteredStatusNotifierItems 2>/dev/null | awk '$1 == "string" { print $2 }' | tr -d '"' |
        sed 's|/.*||'
}

pid_of_bus_name() {
    as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '$1 == "uint32" { print $2 }'
}

# The program's pid as the bus sees it: the process inside unshare and setpriv, started through exec, keeps the
# shell's pid.
item_of_program() {
    local name
    for name in $(registered_items); do
        [ "$(pid_of_bus_name "$name")" = "$APP_PID" ] && echo "$name" && return 0
    done
    return 1
}

# The icon in the bar: "X Y WIDTH HEIGHT" of what differs from the bar's background in its right half.
tray_icon() {
    local shot=$WS_TMP/bar.png
    # The pointer out of the way first: grim draws it too.
    swaymsg_ seat - cursor set 5 700 >/dev/null
    screenshot "$shot" -g "512,0 512x30" || return 1
    convert "$shot" -bordercolor "$(convert "$shot" -format '%[pixel:p{0,0}]' info:)" -border 1 -fuzz 8% -trim \
        -format '%w %h %X %Y' info: 2>/dev/null | awk '{ if ($1 > 4 && $1 < 64) print 512 + $3 - 1, $4 - 1, $1, $2 }'
}

icon_drawn() {
    local x y w h colours
    read -r x y w h <<<"$(tray_icon)"
    [ -n "$x" ] || return 1
    colours=$(convert "$WS_TMP/bar.png" -crop "${w}x$h+$((x - 512))+$y" +repage -format %k info:)
    [ "${colours:-0}" -gt 4 ]
}

expect_icon_registered_and_drawn() {
    wait_for 10 item_of_program >/dev/null || {
        echo "the watcher lists no item of the program: $(registered_items | tr '\n' ' ')"
        return 1
    }
    wait_for 5 icon_drawn || {
        echo "no icon is drawn in the bar"
        return 1
    }
}

press_at() {
    swaymsg_ seat - cursor set "$1" "$2" >/dev/null
    sleep 0.15
    swaymsg_ seat - cursor press "$3" >/dev/null
    sleep 0.05
    swaymsg_ seat - cursor release "$3" >/dev/null
}

ICON_X=
ICON_Y=

# A right press on the icon: the bar opens the exported menu below it.
open_tray_menu() {
    local x y w h
    read -r x y w h <<<"$(tray_icon)"
    [ -n "$x" ] || return 1
    ICON_X=$((x + w / 2))
    ICON_Y=$((y + h / 2))
    press_at "$ICON_X" "$ICON_Y" button3
    wait_for 3 tray_menu_open
}

# The menu the bar draws: a light box right under the bar, ending at the pointer.
tray_menu_open() {
    local shot=$WS_TMP/menu.png colours
    screenshot "$shot" -g "$((ICON_X - 200)),32 200x80" || return 1
    colours=$(convert "$shot" -format %k info:)
    [ "${colours:-0}" -gt 8 ]
}

# Presses item $1 (1 "Show Main Window", 2 "Check Sites", 3 "Quit") of the open menu; the bar draws its rows about
# 23 pixels apart, starting about 16 pixels below the bar.
press_menu_item() {
    press_at $((ICON_X - 90)) $((31 + ($1 - 1) * 23)) button1
}

tray_command() {
    open_tray_menu || {
        echo "the tray menu did not open"
        return 1
    }
    sleep 0.3
    press_menu_item "$1"
}

# --- notifications ----------------------------------------------------------------------------------------------

start_monitor() {
    monitor_notices "$WS_TMP/notify-$runs.log" as_user
}

# --- the runs -----------------------------------------------------------------------------------------------------

passed=0
failed=0
runs=0

echo "== starting the Wayland session (sway, waybar with its tray, mako)"
if ! wsession_start; then
    echo "wayland: 0 passed, 1 failed"
    exit 1
fi

sites='Loopback|127.0.0.1\nTest net|192.0.2.7\nOther test net|198.51.100.9'
new_program_folder "$sites" '[Settings]\r\nShow Balloon=1\r\nOpen Main=1\r\nSend Email=0\r\n'
if launch_program; then
    check "the main window \"Velmora\" is shown and focused" expect_shown_and_focused
    check "the tray icon is registered with the bar's watcher and drawn" expect_icon_registered_and_drawn
    read -r _ _ wx wy ww wh _ <<<"$(main_window)"
    check "screenshot of the main window saved" screenshot "$build/wayland-main-window.png" -g "$wx,$wy ${ww}x$wh"
    check "a right press on the icon opens the exported menu" open_tray_menu
    check "screenshot of the tray menu saved" screenshot "$build/wayland-tray-menu.png" -g "$((ICON_X - 220)),0 $((1024 - ICON_X + 220))x120"
    press_at 200 600 button1
    sleep 0.3

    # Sway offers no minimise: the window away on another workspace is what comes nearest.
    swaymsg_ workspace 2 >/dev/null
    check "on another workspace the window is out of sight" negate window_up
    tray_command 1
    check "\"Show Main Window\" brings the window back, shown and focused" expect_shown_and_focused

    start_monitor
    swaymsg_ workspace 3 >/dev/null
    tray_command 2
    check "\"Check Sites\": the failing sites reach mako as notices" wait_for 15 notices_sent "$MONITOR_LOG" 2
    check "the notices carry the title, text and why, icon name and display time" expect_some_notice "$MONITOR_LOG" \
        "The site Test net is not responding: ?*"
    check "each site's notice stands on its own" expect_separate "$MONITOR_LOG" 2
    check "the window alarm brings the window back, shown and focused" expect_shown_and_focused
    check "screenshot of the notice saved" screenshot "$build/wayland-alarm-notice.png" -g "604,0 420x140"
    # The pass is over about 1.3 s after the last failure.
    sleep 1.5
    read -r _ _ wx wy ww wh _ <<<"$(main_window)"
    check "screenshot of the checked list saved" screenshot "$build/wayland-main-window-checked.png" \
        -g "$wx,$wy ${ww}x$wh"
    stop_monitor

    tray_command 3
    check "\"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
    check "the files are written" expect_rows "$PROGRAM_DIR/sitelist.dat" \
        'Loopback|Received ping in [0-9]* msecs|127\.0\.0\.1' 'Test net|Failed|192\.0\.2\.7'
    check "settings.ini is written" test -s "$PROGRAM_DIR/settings.ini"
else
    check "the program starts under Wayland" sh -c 'cat "$1"; exit 1' sh "$WS_TMP/stderr-$runs"
fi
kill_program

new_program_folder 'Loopback|127.0.0.1'
if launch_program; then
    kill -TERM "$APP_PID"
    check "SIGTERM: exit code 0, clean standard error" expect_exit_quietly
    check "SIGTERM: the files are written" expect_rows "$PROGRAM_DIR/sitelist.dat" 'Loopback|Not yet checked|127\.0\.0\.1'
else
    check "the program starts for SIGTERM" false
fi
kill_program

# shellcheck source=modern-wayland-checks.sh
source "$here/modern-wayland-checks.sh"
wsession_stop

# --- no tray at all ---------------------------------------------------------------------------------------------

echo "== the same session without the bar's tray"
if ! WS_TRAY=0 wsession_start; then
    echo "wayland: $passed passed, $((failed + 1)) failed"
    exit 1
fi
new_program_folder 'Test net|192.0.2.7' '[Settings]\r\nmins=10000\r\nShow Balloon=1\r\nOpen Main=0\r\nSend Email=0\r\n'
if launch_program; then
    check "without a tray the window is shown" expect_shown_and_focused
    check "without a tray no item is registered" negate item_of_program
    start_monitor
    # "Options" > "Start Timer": the first tick comes a minute later.
    read -r _ _ wx wy _ _ _ <<<"$(main_window)"
    press_at $((wx + 65)) $((wy + 32)) button1
    sleep 0.5
    press_at $((wx + 90)) $((wy + 52)) button1
    check "without a tray, a failing site still reaches the user as a notice" wait_for 90 notices_sent "$MONITOR_LOG" 1
    stop_monitor
    swaymsg_ '[app_id=velmora] kill' >/dev/null
    check "without a tray, closing the window ends the program through its close handler" expect_exit_quietly
    check "without a tray, the close handler wrote the list" expect_rows "$PROGRAM_DIR/sitelist.dat" \
        'Test net|Failed|192\.0\.2\.7'
else
    check "the program starts without a tray" false
fi
kill_program

echo
echo "wayland: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
