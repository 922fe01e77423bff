# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The pause of the alarms across a restart, sourced by run-e2e-tests.sh (its helpers and its X session), with dunst
# as the session's notification server and dbus-monitor recording the Notify calls. "Pause Alarms" > "Until I
# Resume" from the tray menu by keyboard; a pass with a failing site raises no notice; Quit; a new start is still
# paused (the tray icon keeps its mark, settings.ini its pause) and again raises no notice; "Resume Alarms" gives the
# one notice that lists the site still down, and the icon is the plain one again.
PAUSE_DUNST_PID=
PAUSE_MONITOR_PID=

pause_stop_helpers() {
    [ -n "$PAUSE_MONITOR_PID" ] && kill "$PAUSE_MONITOR_PID" 2>/dev/null
    [ -n "$PAUSE_DUNST_PID" ] && kill "$PAUSE_DUNST_PID" 2>/dev/null
    wait "$PAUSE_MONITOR_PID" "$PAUSE_DUNST_PID" 2>/dev/null
    PAUSE_MONITOR_PID=
    PAUSE_DUNST_PID=
}

notification_server_running() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q 'boolean true'
}

# The Notify calls so far.
notify_count() {
    grep -c 'member=Notify$' "$XS_TMP/pause-notify.log"
}

notify_count_is() {
    [ "$(notify_count)" -eq "$1" ]
}

# No Notify call beyond the $1 seen before, for three seconds.
expect_no_new_notice() {
    sleep 3
    notify_count_is "$1" || {
        echo "Notify calls:"
        grep -A12 'member=Notify$' "$XS_TMP/pause-notify.log"
        return 1
    }
}

# The tray icon's square, as shown now, into $1.
save_tray_picture() {
    local id w h x y
    read -r id w h x y <<<"$(tray_icon)"
    [ -n "$id" ] || return 1
    import -window root -crop "${w}x$h+$x+$y" +repage "$1"
}

# How many pixels differ between the icon now and the picture $1.
tray_pixels_changed() {
    save_tray_picture "$XS_TMP/tray-now.png" || return 1
    compare -metric AE "$XS_TMP/tray-now.png" "$1" null: 2>&1 | awk '{ print int($1) }'
}

expect_tray_marked() {
    local changed
    changed=$(tray_pixels_changed "$XS_TMP/tray-plain.png")
    [ "${changed:-0}" -gt 10 ] || {
        echo "the icon differs from the plain one in ${changed:-no} pixels"
        return 1
    }
}

tray_plain() {
    [ "$(tray_pixels_changed "$XS_TMP/tray-plain.png")" = 0 ]
}

pause_setting() {
    awk -F= '/^\[/ { pause = ($0 == "[Pause]") } pause && $1 == "Until" { print substr($0, 7) }' \
        "$PROGRAM_DIR/settings.ini" 2>/dev/null
}

pause_setting_is() {
    [ "$(pause_setting)" = "$1" ]
}

# Keys on the tray menu that a left press opens: "Quit" is its third item, "Pause Alarms" the fourth and "Resume
# Alarms" (enabled only while paused) the fifth.
tray_keys() {
    press_tray_icon 1 && wait_for 3 menu_open || return 1
    sleep 0.2
    xdotool key "$@"
}

pause_until_resumed() {
    tray_keys Down Down Down Down Right && sleep 0.3 && xdotool key Down Down Down Down Return
}

check_from_tray() {
    tray_keys Down Down Return
}

resume_from_tray() {
    tray_keys Down Down Down Down Down Return
}

expect_resumed_notice() {
    wait_for 5 notify_count_is "$(($1 + 1))" &&
        grep -A12 'member=Notify$' "$XS_TMP/pause-notify.log" | tail -n 13 | grep -qx '   string "Alarms Resumed"' &&
        grep -A12 'member=Notify$' "$XS_TMP/pause-notify.log" | tail -n 13 |
        grep -qx '   string "Alarms are on again. Still not responding: Gone"' || {
        echo "Notify calls:"
        grep -A12 'member=Notify$' "$XS_TMP/pause-notify.log"
        return 1
    }
}

expect_gone_checked() {
    local rows
    rows=$(list_rows) && grep -q '^Gone|' <<<"$rows" && ! grep -q '^Gone|Not yet checked|' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

tray_running || tray_start
dunst >"$XS_TMP/pause-dunst.log" 2>&1 &
PAUSE_DUNST_PID=$!
if wait_for 10 notification_server_running; then
    dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        >"$XS_TMP/pause-notify.log" 2>&1 &
    PAUSE_MONITOR_PID=$!
    sleep 0.5
    new_program_folder
    printf 'name,address\nLoopback,127.0.0.1\nGone,192.0.2.7\n' >"$XS_TMP/pause-sites.csv"
    (cd "$PROGRAM_DIR" && ./velmora --import "$XS_TMP/pause-sites.csv") >/dev/null
    printf '[Settings]\nmins=60000\nShow Balloon=1\nOpen Main=0\nSend Email=0\n' >"$PROGRAM_DIR/settings.ini"
    if launch_program "${ISOLATED[@]}" && in_own_netns && wait_for 5 expect_icon_docked; then
        sleep 0.5
        save_tray_picture "$XS_TMP/tray-plain.png"
        pause_until_resumed
        check "\"Pause Alarms\" > \"Until I Resume\" from the tray menu keeps the pause in settings.ini" \
            wait_for 5 pause_setting_is forever
        check "the paused tray icon bears a mark" wait_for 3 expect_tray_marked
        seen=$(notify_count)
        check_from_tray
        check "paused, a pass with a failing site raises no notice" expect_no_new_notice "$seen"
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "paused, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
        check "paused, the pass checked the failing site all the same" expect_gone_checked
        if launch_program "${ISOLATED[@]}" && wait_for 5 expect_icon_docked; then
            sleep 0.5
            check "after the restart the tray icon still bears the mark" wait_for 3 expect_tray_marked
            check "after the restart settings.ini still holds the pause" pause_setting_is forever
            seen=$(notify_count)
            check_from_tray
            check "after the restart a pass with the failing site raises no notice" expect_no_new_notice "$seen"
            resume_from_tray
            check "\"Resume Alarms\": one notice, naming the site still down" expect_resumed_notice "$seen"
            check "resumed, the tray icon is the plain one again" wait_for 3 tray_plain
            check "resumed, settings.ini holds no pause" pause_setting_is ""
            press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
            check "resumed, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
        else
            check "the paused program starts again" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
            kill_program
        fi
    else
        check "the pause run starts with its icon docked" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
        kill_program
    fi
else
    check "dunst runs as the notification server for the pause run" false
fi
pause_stop_helpers
