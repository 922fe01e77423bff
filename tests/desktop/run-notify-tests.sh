#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Alarm notices through a real notification server under X: Xvfb with openbox and trayer (tests/e2e/xsession.sh)
# and dunst on the session bus. dbus-monitor records the Notify calls. When dunst is gone, the balloon falls back
# to the one Qt draws at the tray icon.
#
# Usage: tests/desktop/run-notify-tests.sh BUILD_DIR
# Saves x11-alarm-notice.png into BUILD_DIR and ends with "notify: N passed, N failed". Runs as root: the program
# runs in a network namespace of its own with only loopback up, where an echo to a TEST-NET address fails at once.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/xsession.sh
source "$here/../e2e/xsession.sh"
# shellcheck source=desktop-checks.sh
source "$here/desktop-checks.sh"
need_build "" app/velmora "$@"

APP_PID=
MONITOR_PID=
DUNST_PID=
cleanup() {
    [ -n "$MONITOR_PID" ] && kill "$MONITOR_PID" 2>/dev/null
    [ -n "$DUNST_PID" ] && kill "$DUNST_PID" 2>/dev/null
    [ -s "$XS_TMP/error-server.pid" ] && kill "$(cat "$XS_TMP/error-server.pid")" 2>/dev/null
    kill_program
    xsession_stop
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

passed=0
failed=0
runs=0

# The program's icon inside trayer: "WIDTH HEIGHT X Y", or nothing.
tray_icon() {
    local panel
    panel=$(tray_panel) || return 1
    [ -n "$panel" ] || return 1
    xwininfo -tree -id "$panel" | awk '/\("velmora" "velmora"\)/ {
        split($(NF-1), size, /[x+]/); split($NF, pos, /\+/); print size[1], size[2], pos[2], pos[3]; exit }'
}

icon_docked() {
    [ -n "$(tray_icon)" ]
}

# "Check Sites", the second item of the tray menu that a left press opens.
check_sites_from_tray() {
    local w h x y
    read -r w h x y <<<"$(tray_icon)"
    [ -n "$x" ] || return 1
    xdotool mousemove $((x + w / 2 - 2)) $((y + h / 2 - 2))
    sleep 0.1
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    sleep 0.15
    xdotool click 1
    sleep 0.5
    xdotool key Down Down Return
}

# Qt's own balloon: a mapped tooltip window of the program.
qt_balloon_shown() {
    local id
    for id in $(xwininfo -root -children | awk '/\("velmora" "velmora"\)/ { print $1 }'); do
        xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' &&
            xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP && return 0
    done
    return 1
}

dunst_window() {
    xdotool search --onlyvisible --class Dunst 2>/dev/null | head -n 1
}

start_monitor() {
    monitor_notices "$XS_TMP/notify-$runs-$1.log"
}

server_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'
}

expect_no_qt_balloon() {
    sleep 1
    negate qt_balloon_shown || {
        echo "Qt drew its own balloon as well"
        return 1
    }
}

screenshot_notice() {
    local id
    wait_for 5 test -n "$(dunst_window)" || {
        echo "dunst shows no notice"
        return 1
    }
    id=$(dunst_window)
    sleep 0.3
    local part="$1.$$.png"
    import -window "$id" "$part" && [ -s "$part" ] && mv -f "$part" "$1"
}

echo "== starting the X session with dunst"
if ! xsession_start 140; then
    echo "notify: 0 passed, 1 failed"
    exit 1
fi
mkdir -p "$XS_TMP/config/dunst"
printf '[global]\n    markup = full\n    origin = top-right\n    offset = 10x40\n    font = DejaVu Sans 10\n' >"$XS_TMP/config/dunst/dunstrc"
dunst -config "$XS_TMP/config/dunst/dunstrc" >"$XS_TMP/dunst.log" 2>&1 &
DUNST_PID=$!
check "dunst runs as the notification server" wait_for 10 server_running

runs=1
PROGRAM_DIR=$XS_TMP/program-1
mkdir "$PROGRAM_DIR"
cp "$build/app/velmora" "$PROGRAM_DIR/velmora"
# Four failing sites: two hosts, a web page that answers HTTP 500 (a server of the namespace's own on loopback) and a
# port that refuses.
write_site_list "$PROGRAM_DIR/sitelist.dat" \
    'R&D <lab>|192.0.2.7\nOther test net|198.51.100.9\nBroken page|http://127.0.0.1:8080/\nClosed port|tcp://127.0.0.1:9'
printf '[Settings]\r\nShow Balloon=1\r\nOpen Main=0\r\nSend Email=0\r\n' >"$PROGRAM_DIR/settings.ini"
cat >"$XS_TMP/error-server.py" <<'PY'
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_GET(self):
        self.send_response(500)
        self.send_header("Content-Length", "0")
        self.end_headers()
http.server.HTTPServer(("127.0.0.1", 8080), Handler).serve_forever()
PY
(cd "$PROGRAM_DIR" && exec unshare --net sh -c 'ip link set lo up && { python3 "$1" & echo $! >"$2"; } &&
    sleep 0.5 && shift 2 && exec "$@"' isolated "$XS_TMP/error-server.py" "$XS_TMP/error-server.pid" ./velmora \
    >"$XS_TMP/stdout-1" 2>"$XS_TMP/stderr-1") &
APP_PID=$!
if wait_for 15 icon_docked; then
    start_monitor dunst
    check_sites_from_tray
    check "\"Check Sites\": the four failing sites reach dunst as notices" wait_for 15 notices_sent "$MONITOR_LOG" 4
    check "a notice carries the title, the text (escaped for the server's markup) and why, icon name and display time" \
        expect_some_notice "$MONITOR_LOG" "The site R&amp;D &lt;lab&gt; is not responding: ?*"
    check "a web page's notice says it fails and why" \
        expect_some_notice "$MONITOR_LOG" "The site Broken page is failing: HTTP 500"
    check "a port's notice says it fails and why" \
        expect_some_notice "$MONITOR_LOG" "The site Closed port is failing: refused*"
    check "each site's notice stands on its own" expect_separate "$MONITOR_LOG" 4
    check "without [Notices] Actions=1 a notice offers no action" negate grep -q 'string "Snooze 1 h"' "$MONITOR_LOG"
    check "dunst shows the four notices" wait_for 5 sh -c '[ "$(dunstctl count displayed)" -ge 4 ]'
    check "with a server, Qt draws no balloon of its own" expect_no_qt_balloon
    check "screenshot of dunst's notice saved" screenshot_notice "$build/x11-alarm-notice.png"
    stop_monitor

    # The server goes away: the next alarm is Qt's own balloon at the icon, and no Notify call is made.
    kill "$DUNST_PID"
    wait "$DUNST_PID" 2>/dev/null
    DUNST_PID=
    wait_for 5 negate server_running
    start_monitor none
    check_sites_from_tray
    check "without a server the alarm is Qt's balloon at the icon" wait_for 10 qt_balloon_shown
    stop_monitor
    check "without a server no Notify call is made" negate notices_sent "$MONITOR_LOG" 1
    kill -TERM "$APP_PID"
    check "SIGTERM: exit code 0, clean standard error" expect_exit_quietly
else
    check "the program starts and docks its icon" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-1"
fi

# --- the notices' actions, chosen from dunst's own menu -----------------------------------------------------------

# The id dunst gave the notice whose body starts with "The site $2 ".
notice_id() {
    notify_calls "$1" | awk -F'|' -v site="The site $2 " 'index($5, site) == 1 { id = $7 } END { print id }'
}

# How many of the Notify calls offer the action with the caption $2.
offers() {
    grep -c "^ *string \"$2\"\$" "$1"
}

# Each of the $2 Notify calls offers the four actions.
expect_offers() {
    local caption
    for caption in Open History "Snooze 1 h" Acknowledge; do
        [ "$(offers "$1" "$caption")" -eq "$2" ] || {
            echo "\"$caption\" offered $(offers "$1" "$caption") times; the log:"
            cat "$1"
            return 1
        }
    done
}

# Chooses action $2 of notice $1 from dunst's context menu; the menu program is the script below, which picks the
# line "#<caption> (<title>) [<id>,<action>]".
invoke_action() {
    rm -f "$XS_TMP/menu-offered" "$XS_TMP/menu-chosen"
    printf '[%s,%s]' "$1" "$2" >"$XS_TMP/menu-wanted"
    dunstctl context
}

# The menu program chose line $1 (dunst takes no other menu call while one runs).
menu_chose() {
    [ -s "$XS_TMP/menu-chosen" ] && grep -qxF "$1" "$XS_TMP/menu-chosen"
}

# No new Notify call about site $2 since line $3 of the log.
no_notice_since() {
    ! notify_calls "$1" | tail -n "+$(($3 + 1))" | grep -q "|The site $2 " || {
        echo "Notify calls seen:"
        notify_calls "$1"
        echo "the menu's last lines:"
        cat "$XS_TMP/menu-offered"
        cat "$XS_TMP/stderr-2"
        return 1
    }
}

# The per-site settings beside the list give site $2, and only it, a pause (paused_until).
expect_only_paused() {
    python3 - "$1" "$2" <<'PY'
import json, sys
sites = json.load(open(sys.argv[1], encoding="utf-8"))["sites"]
paused = sorted(site["name"] for site in sites if site.get("settings", {}).get("paused_until"))
if paused != [sys.argv[2]]:
    print("paused:", paused, "in", sites)
    sys.exit(1)
PY
}

runs=2
cat >"$XS_TMP/menu.sh" <<'SH'
#!/bin/sh
# dunst's menu program: the lines of the actions on standard input, the chosen one on standard output.
here=$(dirname "$0")
cat >"$here/menu-offered"
grep -F "$(cat "$here/menu-wanted")" "$here/menu-offered" | head -n 1 >"$here/menu-chosen.tmp"
cat "$here/menu-chosen.tmp"
mv "$here/menu-chosen.tmp" "$here/menu-chosen"
SH
chmod +x "$XS_TMP/menu.sh"
printf '[global]\n    markup = full\n    font = DejaVu Sans 10\n    dmenu = %s\n' "$XS_TMP/menu.sh" \
    >"$XS_TMP/config/dunst/dunstrc-actions"
dunst -config "$XS_TMP/config/dunst/dunstrc-actions" >"$XS_TMP/dunst-actions.log" 2>&1 &
DUNST_PID=$!
check "dunst runs again, with a menu program for the notices' actions" wait_for 10 server_running
PROGRAM_DIR=$XS_TMP/program-2
mkdir "$PROGRAM_DIR"
cp "$build/app/velmora" "$PROGRAM_DIR/velmora"
write_site_list "$PROGRAM_DIR/sitelist.dat" 'Snoozed|192.0.2.7\nAcked|198.51.100.9\nStill down|203.0.113.5'
printf '[Settings]\r\nShow Balloon=1\r\nOpen Main=0\r\nSend Email=0\r\n[Notices]\r\nActions=1\r\n' \
    >"$PROGRAM_DIR/settings.ini"
(cd "$PROGRAM_DIR" && exec unshare --net sh -c 'ip link set lo up && exec "$@"' isolated ./velmora \
    >"$XS_TMP/stdout-2" 2>"$XS_TMP/stderr-2") &
APP_PID=$!
if wait_for 15 icon_docked; then
    start_monitor actions
    check_sites_from_tray
    check "with Actions=1, \"Check Sites\": the three failing sites reach dunst" \
        wait_for 15 notices_sent "$MONITOR_LOG" 3
    check "each failure notice offers Open, History, Snooze 1 h and Acknowledge" expect_offers "$MONITOR_LOG" 3
    snoozed=$(notice_id "$MONITOR_LOG" Snoozed)
    acked=$(notice_id "$MONITOR_LOG" Acked)
    invoke_action "$snoozed" snooze
    check "\"Snooze 1 h\" of the first site's notice chosen from dunst's menu" \
        wait_for 5 menu_chose "#Snooze 1 h (Website Down) [$snoozed,snooze]"
    sleep 1
    invoke_action "$acked" acknowledge
    check "\"Acknowledge\" of the second site's notice chosen from dunst's menu" \
        wait_for 5 menu_chose "#Acknowledge (Website Down) [$acked,acknowledge]"
    sleep 1
    seen=$(notify_calls "$MONITOR_LOG" | grep -c .)
    check_sites_from_tray
    check "the next pass: the site still down alarms again" \
        wait_for 15 notices_sent "$MONITOR_LOG" $((seen + 1))
    sleep 2
    check "the snoozed site raises no notice" no_notice_since "$MONITOR_LOG" Snoozed "$seen"
    check "the acknowledged site raises no notice" no_notice_since "$MONITOR_LOG" Acked "$seen"
    stop_monitor
    kill -TERM "$APP_PID"
    check "after the actions, SIGTERM: exit code 0, clean standard error" expect_exit_quietly
    check "the saved site settings hold the snoozed site's pause, and only that" \
        expect_only_paused "$PROGRAM_DIR/sitesettings.json" Snoozed
else
    check "the program starts and docks its icon" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-2"
fi

echo
echo "notify: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
