#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end checks of the built program as a user meets it: a real X server (Xvfb) with openbox as the window
# manager and trayer as the notification area, a D-Bus session bus, and the executable copied into a fresh program
# folder for every run.
#
# Usage: tests/e2e/run-e2e-tests.sh BUILD_DIR
# Saves e2e-main-window.png, e2e-tray-menu.png, e2e-add-site.png, e2e-options.png, e2e-alarm-balloon.png,
# e2e-mail-server.png, e2e-alarm-rules.png, e2e-recovery-balloon.png, e2e-edit-site.png and e2e-modern-window.png into
# BUILD_DIR and ends with "N passed, N failed". Runs as root: the alarm checks put the program into a network
# namespace of its own.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=xsession.sh
source "$here/xsession.sh"
# shellcheck source=../lib/netns.sh
source "$here/../lib/netns.sh"
# shellcheck source=../lib/listfile.sh
source "$here/../lib/listfile.sh"
need_build "" app/velmora "$@"

passed=0
failed=0
APP_PID=
XEV_PID=
OTHER_PID=
SECOND_PID=

MAIL_NS=
MAIL_PIDS=()
LOCK_TMP=

cleanup() {
    local pid
    for pid in "${MAIL_PIDS[@]}"; do
        stop_process "$pid"
    done
    netns_remove "$MAIL_NS"
    [ -n "$XEV_PID" ] && kill "$XEV_PID" 2>/dev/null
    [ -n "$SECOND_PID" ] && kill -KILL "$SECOND_PID" 2>/dev/null
    [ -n "$OTHER_PID" ] && kill "$OTHER_PID" 2>/dev/null
    kill_program
    xsession_stop
    test_users_remove
    [ -n "$LOCK_TMP" ] && rm -rf "$LOCK_TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- the program --------------------------------------------------------------------------------------------------

PROGRAM_DIR=
APP_WIN=
runs=0

# Copies the executable into a new program folder.
new_program_folder() {
    runs=$((runs + 1))
    PROGRAM_DIR=$XS_TMP/program-$runs
    mkdir "$PROGRAM_DIR"
    cp "$build/app/velmora" "$PROGRAM_DIR/velmora"
}

# Starts the program from its folder, through the command given (if any), and waits for its main window.
launch_program() {
    (cd "$PROGRAM_DIR" && exec "$@" ./velmora >"$XS_TMP/stdout-$runs" 2>"$XS_TMP/stderr-$runs") &
    APP_PID=$!
    APP_WIN=
    local end=$((SECONDS + 15))
    while [ $SECONDS -lt $end ]; do
        APP_WIN=$(window_titled Velmora) && is_viewable "$APP_WIN" && return 0
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.05
    done
    return 1
}

start_program() {
    new_program_folder && launch_program
}

stderr_of_run() {
    cat "$XS_TMP/stderr-$runs"
}

# The files the program left in its folder, besides itself.
data_files() {
    local f
    for f in "$PROGRAM_DIR"/* "$PROGRAM_DIR"/.[!.]*; do
        [ -e "$f" ] && [ "${f##*/}" != velmora ] && echo "${f##*/}"
    done | sort
}

# --- what X shows -------------------------------------------------------------------------------------------------

wm_state() {
    xprop -id "$1" WM_STATE 2>/dev/null | awk '/window state:/ { print $3 }'
}

in_client_list() {
    xprop -root _NET_CLIENT_LIST | tr -d ',' | tr ' ' '\n' | grep -qix "$(printf '0x%x' "$1")"
}

net_wm_state() {
    xprop -id "$1" _NET_WM_STATE 2>/dev/null
}

# The program's icon inside trayer: "ID WIDTH HEIGHT X Y" (absolute position), or nothing.
tray_icon() {
    local panel
    panel=$(tray_panel) || return 1
    [ -n "$panel" ] || return 1
    xwininfo -tree -id "$panel" | awk '/\("velmora" "velmora"\)/ {
        split($(NF-1), size, /[x+]/); split($NF, pos, /\+/); print $1, size[1], size[2], pos[2], pos[3]; exit }'
}

# The program's open popup menus: "ID X Y WIDTH HEIGHT" for each mapped override-redirect window of the program.
popup_menus() {
    local id info
    for id in $(xwininfo -root -children | awk '/\("velmora" "velmora"\)/ { print $1 }'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q 'Map State: IsViewable' <<<"$info" || continue
        grep -q 'Override Redirect State: yes' <<<"$info" || continue
        awk -v id="$id" '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } END { print id, x, y, w, h }' <<<"$info"
    done
}

icon_docked() {
    [ -n "$(tray_icon)" ]
}

menu_open() {
    [ -n "$(popup_menus)" ]
}

menu_closed() {
    [ -z "$(popup_menus)" ]
}

# Records the windows mapped on the root while the command after it runs (with a settling time); prints how many
# override-redirect windows (menus, tooltips) were mapped.
count_popup_maps() {
    local log=$XS_TMP/xev.log
    xev -root -event substructure >"$log" 2>&1 &
    XEV_PID=$!
    sleep 0.5
    "$@"
    sleep 0.8
    kill "$XEV_PID" 2>/dev/null
    wait "$XEV_PID" 2>/dev/null
    XEV_PID=
    grep -A1 '^MapNotify event' "$log" | grep -c 'override YES'
}

press_tray_icon() {
    local id w h x y
    read -r id w h x y <<<"$(tray_icon)"
    [ -n "$id" ] || return 1
    # Point first, then press, as a hand does: a pointer that jumps and presses in one go can leave the toolkit
    # holding an older pointer position, and the menu then takes the release of this press for a click elsewhere.
    xdotool mousemove $((x + w / 2 - 2)) $((y + h / 2 - 2))
    sleep 0.1
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    sleep 0.15
    xdotool click "$1"
}

# Clicks the first (top) or the last (bottom) item of the open popup menu; "quit" chooses the tray menu's "Quit",
# its third item (the pause's items follow it), from the keyboard.
click_menu_item() {
    local id x y w h
    read -r id x y w h <<<"$(popup_menus | head -n 1)"
    [ -n "$id" ] || return 1
    if [ "$1" = quit ]; then
        # The menu opens with no item active; the separator before "Quit" is passed over.
        xdotool key Down Down Down Return
        return
    elif [ "$1" = first ]; then
        xdotool mousemove $((x + w / 2)) $((y + 10))
    else
        xdotool mousemove $((x + w / 2)) $((y + h - 10))
    fi
    sleep 0.2
    xdotool click 1
}

frame_of() {
    xwininfo -children -id "$1" | awk '/Parent window id:/ { print $4 }'
}

# --- the checks ---------------------------------------------------------------------------------------------------

expect_shown_normal() {
    local win=$1
    wait_for 5 is_viewable "$win" || {
        echo "the window is $(map_state "$win")"
        return 1
    }
    [ "$(wm_state "$win")" = Normal ] || {
        echo "WM_STATE is '$(wm_state "$win")', not Normal"
        return 1
    }
    in_client_list "$win" || {
        echo "the window is not in the window manager's client list (no taskbar entry)"
        return 1
    }
    if net_wm_state "$win" | grep -qE '_NET_WM_STATE_(HIDDEN|MAXIMIZED|SKIP_TASKBAR)'; then
        echo "unexpected window state: $(net_wm_state "$win")"
        return 1
    fi
}

is_active() {
    xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' "$1")\$"
}

other_window_shown() {
    [ -n "$(xdotool search --onlyvisible --class xmessage)" ]
}

# $2 is active and above the other windows, among them $1, the other program's (the stacking list runs bottom
# to top; trayer's dock is left out).
expect_in_front_of() {
    [ -n "$1" ] && in_client_list "$1" || {
        echo "the other program's window did not come up"
        return 1
    }
    shift
    wait_for 3 is_active "$1" || {
        echo "another window is active: $(xprop -root _NET_ACTIVE_WINDOW); $(net_wm_state "$1")"
        return 1
    }
    xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep '^0x' | grep -vix "$(tray_panel)" |
        tail -n 1 | grep -qix "$(printf '0x%x' "$1")" || {
        echo "not on top: $(xprop -root _NET_CLIENT_LIST_STACKING)"
        return 1
    }
}

# The frame's centre lies on the work area's centre, give or take the frame's own margins.
expect_centred() {
    local fx fy fw fh ax ay aw ah
    read -r fx fy fw fh <<<"$(xwininfo -id "$(frame_of "$1")" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')"
    read -r ax ay aw ah <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //' | tr -d ',' | awk '{ print $1, $2, $3, $4 }')"
    local dx=$((fx + fw / 2 - ax - aw / 2)) dy=$((fy + fh / 2 - ay - ah / 2))
    [ "${dx#-}" -le 12 ] && [ "${dy#-}" -le 12 ] || {
        echo "the frame ${fw}x$fh+$fx+$fy is $dx, $dy pixels off the centre of the work area ${aw}x$ah+$ax+$ay"
        return 1
    }
}

expect_icon_docked() {
    local id w h x y
    wait_for 10 icon_docked || true
    read -r id w h x y <<<"$(tray_icon)"
    [ -n "$id" ] || {
        echo "no window of the program inside trayer's panel"
        return 1
    }
    wait_for 5 is_viewable "$id" || {
        echo "the icon window $id is $(map_state "$id")"
        return 1
    }
    [ "$w" -ge 16 ] && [ "$h" -ge 16 ] || {
        echo "the icon is only ${w}x$h"
        return 1
    }
}

# The icon's picture is drawn: more than the panel's background and a border within the icon's square.
expect_icon_drawn() {
    local id w h x y colours
    read -r id w h x y <<<"$(tray_icon)"
    [ -n "$id" ] || return 1
    colours=$(import -window root -crop "${w}x$h+$x+$y" +repage png:- | convert png:- -format %k info:)
    [ "${colours:-0}" -gt 4 ] || {
        echo "the icon's square holds ${colours:-no} colours: nothing is drawn"
        return 1
    }
}

expect_hidden_to_tray() {
    local win=$1
    wait_for 5 is_not_viewable "$win" || {
        echo "the window is still viewable"
        return 1
    }
    # Withdrawn, not iconified: an iconic window stays on the taskbar.
    wait_for 5 sh -c "! xprop -id $win WM_STATE | grep -q 'window state: Iconic'" || {
        echo "the window is iconified, not hidden"
        return 1
    }
    # It must stay hidden, not come back on its own.
    sleep 0.5
    is_not_viewable "$win" || {
        echo "the window came back by itself"
        return 1
    }
}

expect_no_taskbar_entry() {
    local win=$1
    wait_for 5 sh -c "! xprop -root _NET_CLIENT_LIST | tr -d ',' | tr ' ' '\n' | grep -qix $(printf '0x%x' "$win")" || {
        echo "the window is still in the client list, with WM_STATE '$(wm_state "$win")'"
        return 1
    }
}

expect_one_menu() {
    local maps=$1
    [ "$maps" -eq 1 ] || {
        echo "$maps popup windows were mapped, expected 1"
        return 1
    }
    wait_for 2 menu_open || {
        echo "no menu is open"
        return 1
    }
    # At the mouse position: the menu touches the pointer (it is moved only as far as it must to fit the screen).
    local id x y w h px py
    read -r id x y w h <<<"$(popup_menus | head -n 1)"
    eval "$(xdotool getmouselocation --shell | grep -E '^[XY]=')"
    px=$X
    py=$Y
    [ "$px" -ge "$x" ] && [ "$px" -le $((x + w)) ] && [ "$py" -ge "$y" ] && [ "$py" -le $((y + h)) ] || {
        echo "the menu ${w}x$h+$x+$y is away from the pointer at $px, $py"
        return 1
    }
}

expect_iconic_on_taskbar() {
    wait_for 5 sh -c "xprop -id $1 WM_STATE | grep -q 'window state: Iconic'" || {
        echo "WM_STATE is '$(wm_state "$1")', not Iconic"
        return 1
    }
    sleep 0.5
    [ "$(wm_state "$1")" = Iconic ] && in_client_list "$1" || {
        echo "the window left the taskbar: WM_STATE '$(wm_state "$1")'"
        return 1
    }
}

expect_exit_zero() {
    wait_exit "$1" || {
        echo "the program did not end within $1 s"
        return 1
    }
    [ "$EXIT_CODE" -eq 0 ] || {
        echo "exit code $EXIT_CODE"
        return 1
    }
}

expect_clean_stderr() {
    local text
    text=$(stderr_of_run)
    [ -z "$text" ] || {
        echo "standard error:"
        echo "$text"
        return 1
    }
}

# The close steps of every ending write what a normal Quit writes (once there is something to write).
expect_same_files_as_quit() {
    local missing
    missing=$(comm -23 <(printf '%s\n' "$QUIT_FILES" | sed '/^$/d') <(data_files))
    [ -z "$missing" ] || {
        echo "files written by Quit but not by this ending: $missing"
        return 1
    }
}

save_screenshot() {
    local out=$1
    shift
    local part="${out%.png}.$$.png"
    import "$@" "$part" 2>&1 && [ -s "$part" ] && mv -f "$part" "$out"
}

echo "== starting the X session"
if ! xsession_start 87; then
    echo "0 passed, 1 failed"
    exit 1
fi
echo "display $DISPLAY"

# --- start, tray, minimise, restore, menus, Quit from the tray ----------------------------------------------------

if start_program; then
    check "the main window \"Velmora\" is mapped in the normal state" expect_shown_normal "$APP_WIN"
    check "the main window is centred on the desktop" expect_centred "$APP_WIN"
    check "the icon is docked in the tray" expect_icon_docked
    sleep 0.5
    check "the icon shows its picture" expect_icon_drawn
    check "screenshot of the main window saved" \
        save_screenshot "$build/e2e-main-window.png" -window "$(frame_of "$APP_WIN")"

    xdotool windowminimize "$APP_WIN"
    check "minimising hides the window" expect_hidden_to_tray "$APP_WIN"
    check "minimising removes the taskbar entry" expect_no_taskbar_entry "$APP_WIN"

    maps=$(count_popup_maps press_tray_icon 1)
    check "a left press on the icon opens the tray menu once" expect_one_menu "$maps"
    read -r _ mx my mw mh <<<"$(popup_menus | head -n 1)"
    read -r _ iw ih ix iy <<<"$(tray_icon)"
    if [ -n "${mx:-}" ] && [ -n "${ix:-}" ]; then
        # The menu with the icon it belongs to.
        left=$((mx < ix ? mx : ix))
        right=$((mx + mw > ix + iw ? mx + mw : ix + iw))
        bottom=$((my + mh > iy + ih ? my + mh : iy + ih))
        left=$((left > 8 ? left - 8 : 0))
        check "screenshot of the tray menu saved" save_screenshot "$build/e2e-tray-menu.png" -window root \
            -crop "$((right - left + 8))x$((bottom + 8))+$left+0" +repage
    else
        check "screenshot of the tray menu saved" false
    fi

    click_menu_item first
    check "\"Show Main Window\" brings the window back in the normal state" expect_shown_normal "$APP_WIN"
    check "the tray menu closes after a command" wait_for 3 menu_closed

    # A window of another program, over the main window and active.
    xmessage -geometry 500x300+200+200 "another program" >/dev/null 2>&1 &
    OTHER_PID=$!
    wait_for 5 other_window_shown
    other=$(xdotool search --onlyvisible --class xmessage | head -n 1)
    [ -n "$other" ] && xdotool windowactivate "$other" && wait_for 3 is_active "$other"
    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item first
    check "\"Show Main Window\" brings a shown window in front of another program's" \
        expect_in_front_of "$other" "$APP_WIN"
    kill "$OTHER_PID" 2>/dev/null
    wait "$OTHER_PID" 2>/dev/null
    OTHER_PID=

    maps=$(count_popup_maps press_tray_icon 3)
    check "a right press on the icon opens the tray menu once" expect_one_menu "$maps"
    xdotool key Escape
    wait_for 3 menu_closed

    # A second round trip through the tray ends in the same state.
    xdotool windowminimize "$APP_WIN"
    wait_for 5 is_not_viewable "$APP_WIN"
    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item first
    check "a second minimise and restore gives the normal state again" expect_shown_normal "$APP_WIN"

    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
    check "\"Quit\" from the tray menu ends the program with exit code 0" expect_exit_zero 10
    check "nothing on standard error during the run" expect_clean_stderr
    QUIT_FILES=$(data_files)
    echo "files after Quit: ${QUIT_FILES:-none}"
else
    check "the main window \"Velmora\" is mapped" false
    QUIT_FILES=
fi

# --- every other way of ending ------------------------------------------------------------------------------------

close_with_alt_f4() {
    xdotool windowactivate --sync "$APP_WIN" && xdotool key alt+F4
}

close_with_file_quit() {
    local x y
    read -r x y <<<"$(xwininfo -id "$APP_WIN" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } END { print x, y }')"
    # "File" is the first item of the menu bar; "Quit" is the last item of its menu.
    xdotool mousemove $((x + 18)) $((y + 10)) click 1
    wait_for 3 menu_open && click_menu_item last
}

signal_shown() {
    kill -s "$1" "$APP_PID"
}

signal_in_tray() {
    xdotool windowminimize "$APP_WIN"
    wait_for 5 is_not_viewable "$APP_WIN" && kill -s "$1" "$APP_PID"
}

expect_ending() {
    expect_exit_zero 10 && expect_clean_stderr && expect_same_files_as_quit
}

# name | how the program is ended
while IFS='|' read -r name action; do
    if start_program; then
        # shellcheck disable=SC2086
        $action
        check "$name: exit code 0, close steps ran, clean standard error" expect_ending
    else
        check "$name: the program starts" false
    fi
done <<'EOF'
the window manager's close (Alt+F4)|close_with_alt_f4
"File" > "Quit"|close_with_file_quit
SIGTERM while shown|signal_shown TERM
SIGTERM while in the tray|signal_in_tray TERM
SIGINT|signal_shown INT
SIGHUP|signal_shown HUP
EOF

# --- no tray at first, then a tray that appears ------------------------------------------------------------------

tray_stop
if start_program; then
    xdotool windowminimize "$APP_WIN"
    check "without a tray, minimising leaves the window minimised on the taskbar" expect_iconic_on_taskbar "$APP_WIN"
    # As a press on its taskbar entry does.
    xdotool windowactivate "$APP_WIN"
    check "without a tray, the window comes back from the taskbar" expect_shown_normal "$APP_WIN"

    tray_start
    check "a tray that appears after start docks the icon" expect_icon_docked
    xdotool windowminimize "$APP_WIN"
    check "with the new tray, minimising hides the window" expect_hidden_to_tray "$APP_WIN"
    check "with the new tray, minimising removes the taskbar entry" expect_no_taskbar_entry "$APP_WIN"
    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item first
    check "with the new tray, \"Show Main Window\" brings the window back" expect_shown_normal "$APP_WIN"
    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
    check "with the new tray, \"Quit\": exit code 0, close steps ran, clean standard error" expect_ending
else
    check "without a tray, the program starts" false
fi

# --- a failing site: balloon and window alarms through the tray ---------------------------------------------------

# The program runs in a network namespace of its own with only loopback up: there 127.0.0.1 answers and an echo to a
# TEST-NET address fails at once (no route), so no echo leaves the machine. X and D-Bus reach it through their
# sockets in the file system, which every network namespace shares.
ISOLATED=(unshare --net sh -c 'ip link set lo up && exec "$@"' isolated)

in_own_netns() {
    [ "$(readlink "/proc/$APP_PID/ns/net")" != "$(readlink /proc/$$/ns/net)" ] || {
        echo "the program shares this shell's network namespace"
        return 1
    }
}

# The program's id of the open popup menu, or nothing.
open_menu_id() {
    popup_menus | awk 'NR == 1 { print $1 }'
}

menu_other_than() {
    local id
    id=$(open_menu_id)
    [ -n "$id" ] && [ "$id" != "$1" ]
}

# Opens the main window's "File" or "Options" menu: a press on "File", the first item of the menu bar, then the
# arrow key for the menu to its right.
open_window_menu() {
    local x y file
    read -r x y <<<"$(xwininfo -id "$APP_WIN" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } END { print x, y }')"
    xdotool mousemove $((x + 18)) $((y + 10)) click 1
    wait_for 3 menu_open || return 1
    [ "$1" = File ] && return 0
    file=$(open_menu_id)
    xdotool key Right
    wait_for 3 menu_other_than "$file"
}

# Replaces the text of the line edit at $2, $3 inside window $1 with $4.
type_into() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.1
    xdotool key ctrl+a
    xdotool type --delay 20 "$4"
}

# Adds a site through "File" > "Add Site to Watch" and the dialog's "Ok"; with $3, saves a screenshot of the filled
# dialog there first.
add_site() {
    local dialog
    open_window_menu File && click_menu_item first || {
        echo "the \"File\" menu did not open"
        return 1
    }
    wait_for 5 window_titled "Add New Site" >/dev/null && dialog=$(window_titled "Add New Site") &&
        wait_for 5 is_viewable "$dialog" || {
        echo "the \"Add New Site\" dialog did not come up"
        return 1
    }
    # The fields and the "Ok" button, in the dialog's own coordinates.
    type_into "$dialog" 200 18 "$1"
    type_into "$dialog" 200 50 "$2"
    if [ -n "${3:-}" ]; then
        sleep 0.3
        save_screenshot "$3" -window "$(frame_of "$dialog")" || return 1
    fi
    xdotool mousemove --window "$dialog" 365 20 click 1
    wait_for 5 is_not_viewable "$dialog" || {
        echo "the dialog stayed open after \"Ok\""
        return 1
    }
}

# Chooses the item of the open "Options" menu named $1 with the keyboard: the menu opens with its first item
# ("Start Timer") current, and Down skips the separator.
choose_options_item() {
    case $1 in
    Settings) xdotool key Down Down Return ;;
    "Alarm Rules") xdotool key Down Down Down Return ;;
    "Mail Server") xdotool key Down Down Down Down Return ;;
    *) return 1 ;;
    esac
}

# Chooses "Options" > $1 and waits for its window, titled $2, to come up; its id is left in $opened_window.
open_options_window() {
    opened_window=
    open_window_menu Options && choose_options_item "$1" || {
        echo "the \"Options\" menu did not open"
        return 1
    }
    wait_for 5 window_titled "$2" >/dev/null && opened_window=$(window_titled "$2") &&
        wait_for 5 is_viewable "$opened_window" || {
        echo "the \"$2\" window did not come up"
        return 1
    }
}

# Opens "Options" > "Settings", saves a screenshot of the window at $1, and closes it with its "Ok".
screenshot_options() {
    local options
    open_options_window Settings Options || return 1
    options=$opened_window
    sleep 0.3
    save_screenshot "$1" -window "$(frame_of "$options")" || return 1
    xdotool mousemove --window "$options" 345 196 click 1
    wait_for 5 is_not_viewable "$options" || {
        echo "the \"Options\" window stayed open after \"Ok\""
        return 1
    }
}

# Opens "Options" > "Alarm Rules", sets two rules with the keyboard ("Echoes per check" 2, "Tell me when a site
# responds again"), saves a screenshot at $1 and presses Return, which is "Ok".
set_alarm_rules() {
    local rules
    open_options_window "Alarm Rules" "Alarm Rules" || return 1
    rules=$opened_window
    sleep 0.3
    # The window opens in "Echoes per check"; three fields on (the reminder waits for "Once per outage") is the
    # recovery notice.
    xdotool key ctrl+a type 2
    xdotool key Tab Tab Tab space
    sleep 0.3
    save_screenshot "$1" -window "$(frame_of "$rules")" || return 1
    xdotool key Return
    wait_for 5 is_not_viewable "$rules" || {
        echo "the \"Alarm Rules\" window stayed open after Return"
        return 1
    }
}

expect_alarm_rules_stored() {
    local stored
    stored=$(cat "$PROGRAM_DIR/settings.ini")
    grep -qx 'Echoes per check=2' <<<"$stored" && grep -qx 'Recovery notice=1' <<<"$stored" &&
        grep -qx '\[Alarms\]' <<<"$stored" && grep -qx 'Show Balloon=1' <<<"$stored" || {
        echo "settings.ini holds:"
        echo "$stored"
        return 1
    }
}

# The site 127.0.0.1 stops (1) or starts again (0) answering inside the program's own network namespace.
ignore_echo() {
    nsenter -t "$APP_PID" -n sysctl -qw net.ipv4.icmp_echo_ignore_all="$1"
}

# "Check Sites", the second item of the tray menu.
check_sites_from_tray() {
    press_tray_icon 1 && wait_for 3 menu_open && xdotool key Down Down Return
}

# A balloon other than the failure's is up, and wider than it, for its longer text.
recovery_balloon_shown() {
    local id x y w h
    read -r id x y w h <<<"$(balloon)"
    [ -n "$id" ] && [ "$id" != "$DOWN_BALLOON_ID" ] && [ "$w" -gt "$DOWN_BALLOON_WIDTH" ]
}

expect_recovery_balloon() {
    wait_for 10 recovery_balloon_shown || {
        echo "no wider balloon came after the failure's (${DOWN_BALLOON_WIDTH} wide): $(balloon)"
        return 1
    }
    expect_balloon
}

# Qt's balloon: a mapped override-redirect window of the program that X is told is a tooltip (a menu is a popup
# menu). Prints "ID X Y WIDTH HEIGHT".
balloon() {
    local id x y w h
    while read -r id x y w h; do
        [ -n "$id" ] || continue
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP &&
            echo "$id $x $y $w $h" && return 0
    done <<<"$(popup_menus)"
    return 1
}

balloon_shown() {
    [ -n "$(balloon)" ]
}

# The balloon is up, of a plausible size for a title and one line of text, and points at the icon from below it.
expect_balloon() {
    local id x y w h iw ih ix iy
    wait_for 10 balloon_shown || {
        echo "no balloon was mapped; the program's windows: $(popup_menus | tr '\n' ';')"
        return 1
    }
    read -r id x y w h <<<"$(balloon)"
    read -r _ iw ih ix iy <<<"$(tray_icon)"
    [ "$w" -ge 150 ] && [ "$w" -le 700 ] && [ "$h" -ge 40 ] && [ "$h" -le 300 ] || {
        echo "the balloon is ${w}x$h"
        return 1
    }
    [ "$y" -ge "$iy" ] && [ "$y" -le $((iy + ih + 40)) ] && [ "$x" -le $((ix + iw)) ] && [ $((x + w)) -ge "$ix" ] || {
        echo "the balloon ${w}x$h+$x+$y is away from the icon ${iw}x$ih+$ix+$iy"
        return 1
    }
}

# The balloon with the icon it points at.
screenshot_balloon() {
    local id x y w h left right bottom
    read -r id x y w h <<<"$(balloon)"
    [ -n "$id" ] || return 1
    left=$((x > 8 ? x - 8 : 0))
    right=$((x + w + 8))
    bottom=$((y + h + 8))
    save_screenshot "$1" -window root -crop "$((right - left))x$bottom+$left+0" +repage
}

# The list file's rows, one a line: caption, status and address, separated by "|".
list_rows() {
    list_file_rows "$PROGRAM_DIR/sitelist.dat"
}

expect_checked_rows() {
    local rows
    rows=$(list_rows) || {
        echo "the list file cannot be read"
        return 1
    }
    grep -qx 'Loopback|Received ping in [0-9]* msecs|127\.0\.0\.1' <<<"$rows" &&
        grep -qx 'Test net|Failed|192\.0\.2\.7' <<<"$rows" && [ "$(wc -l <<<"$rows")" -eq 2 ] || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

expect_exit_quietly() {
    expect_exit_zero 10 && expect_clean_stderr
}

tray_running || tray_start
new_program_folder
printf '[Settings]\nShow Balloon=1\nOpen Main=1\nSend Email=0\n' >"$PROGRAM_DIR/settings.ini"
if ! launch_program "${ISOLATED[@]}"; then
    check "the program starts in a network namespace of its own" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
elif ! in_own_netns; then
    # Nothing is checked then: the echo to the TEST-NET address would go out through this machine's routes.
    check "the alarm run has a network namespace of its own" false
    kill_program
else
    check "a site added through \"Add New Site\" (screenshot saved)" \
        add_site Loopback 127.0.0.1 "$build/e2e-add-site.png"
    check "a second site added" add_site "Test net" 192.0.2.7
    check "screenshot of the \"Options\" window saved" screenshot_options "$build/e2e-options.png"
    check "the icon is docked for the alarm run" expect_icon_docked
    xdotool windowminimize "$APP_WIN"
    check "the window waits hidden in the tray" expect_hidden_to_tray "$APP_WIN"
    # "Check Sites", the second item of the tray menu.
    press_tray_icon 1 && wait_for 3 menu_open && xdotool key Down Down Return
    check "the failing site shows the balloon at the icon" expect_balloon
    check "screenshot of the balloon saved" screenshot_balloon "$build/e2e-alarm-balloon.png"
    check "the failing site brings the window back from the tray in the normal state" \
        expect_shown_normal "$APP_WIN"
    press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
    check "after the alarms, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
    check "the list file holds both sites with their outcomes" expect_checked_rows
fi

# --- "Mail Server": the test message through STARTTLS with a login -----------------------------------------------

# The program runs in a network namespace of its own with a dnsmasq (mail.velmora.test -> 127.0.0.1) and an aiosmtpd
# that requires STARTTLS and a login on port 587, with a certificate from a test CA. Its session bus points nowhere,
# so the window tells that no keyring runs and keeps the typed password for the run.
MAIL_PASSWORD=e2e-app-pass-$$
MAIL_LOG=

mail_setup() {
    MAIL_NS=vme2e-mail-$$
    netns_add "$MAIL_NS" && netns_resolver "$MAIL_NS" || return 1
    "$here/../smtp/make-test-certs.sh" "$XS_TMP/certs" || return 1
    start_dnsmasq "$MAIL_NS" --pid-file="$XS_TMP/dnsmasq.pid" --host-record=mail.velmora.test,127.0.0.1 \
        --address=/#/ >"$XS_TMP/dnsmasq.log" 2>&1
    MAIL_PIDS+=("$DNSMASQ_PID")
    MAIL_LOG=$XS_TMP/smtp.jsonl
    ip netns exec "$MAIL_NS" /usr/bin/python3 "$here/../smtp/smtp_server.py" --log "$MAIL_LOG" --port 587 \
        --cert "$XS_TMP/certs/mail.pem" --key "$XS_TMP/certs/mail.key" --starttls \
        --login "alarms@velmora.test:$MAIL_PASSWORD" >"$XS_TMP/smtp.out" 2>&1 &
    MAIL_PIDS+=($!)
    wait_for 10 grep -q ready "$XS_TMP/smtp.out" &&
        wait_for 5 resolves_in "$MAIL_NS" mail.velmora.test
}

mail_received() {
    grep -q '"kind": "message"' "$MAIL_LOG" 2>/dev/null
}

# The message in the server's log came from the sender setting, with the test subject.
expect_test_message() {
    wait_for 20 mail_received || {
        echo "no message reached the server; its log:"
        cat "$MAIL_LOG" 2>/dev/null
        return 1
    }
    python3 - "$MAIL_LOG" <<'PY'
import json, sys
records = [json.loads(line) for line in open(sys.argv[1])]
message = [r for r in records if r["kind"] == "message"][0]
data = message["data"]
assert message["mail_from"] == "velmora@velmora.test", message["mail_from"]
assert "\r\nSubject: Velmora test message\r\n" in "\r\n" + data, data
assert "\r\nFrom: velmora@velmora.test\r\n" in "\r\n" + data, data
PY
}

# Opens "Options" > "Mail Server", types the password, presses "Send Test E-mail" and saves a screenshot of the
# window with the transcript at $1.
mail_test_button() {
    local window
    open_options_window "Mail Server" "Mail Server" || return 1
    window=$opened_window
    xdotool windowactivate --sync "$window" 2>/dev/null
    sleep 0.3
    # Focus starts in the host field; the password is four fields on, the test button six after it ("Forget
    # Password", sender, recipients, CA file, "Choose…").
    xdotool key --delay 50 Tab Tab Tab Tab
    xdotool type --delay 20 "$MAIL_PASSWORD"
    xdotool key --delay 50 Tab Tab Tab Tab Tab Tab space
    expect_test_message || {
        save_screenshot "$build/e2e-mail-server-failed.png" -window "$(frame_of "$window")"
        return 1
    }
    # The transcript and the result are shown once the session's end comes back to the window.
    sleep 1
    save_screenshot "$1" -window "$(frame_of "$window")" || return 1
    xdotool key Return
    wait_for 5 is_not_viewable "$window" || {
        echo "the \"Mail Server\" window stayed open after Return (its \"Ok\")"
        return 1
    }
}

# No file in the program folder holds the password; settings.ini has the [Mail] section.
expect_password_in_no_file() {
    if grep -rl -- "$MAIL_PASSWORD" "$PROGRAM_DIR"; then
        echo "the password is written in the files above"
        return 1
    fi
    grep -q '^\[Mail\]$' "$PROGRAM_DIR/settings.ini" && grep -q '^User=alarms@velmora.test$' "$PROGRAM_DIR/settings.ini" || {
        echo "settings.ini holds:"
        cat "$PROGRAM_DIR/settings.ini"
        return 1
    }
}

if ! mail_setup; then
    check "the mail server's namespace, name server and STARTTLS server start" false
else
    new_program_folder
    printf '[Settings]\nemail=alice@velmora.test\nsmtp=mail.velmora.test\n[Mail]\nPort=587\nSecurity=starttls\n' \
        >"$PROGRAM_DIR/settings.ini"
    printf 'User=alarms@velmora.test\nSender=velmora@velmora.test\nCA file=%s\n' "$XS_TMP/certs/ca.pem" \
        >>"$PROGRAM_DIR/settings.ini"
    if ! launch_program ip netns exec "$MAIL_NS" env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus; then
        check "the program starts in the mail server's namespace" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
        kill_program
    else
        check "\"Send Test E-mail\" reaches the server through STARTTLS with the login (screenshot saved)" \
            mail_test_button "$build/e2e-mail-server.png"
        check "the password is in no file of the program folder" expect_password_in_no_file
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "after the test message, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
        check "the password is in no file after the end either" expect_password_in_no_file
    fi
fi

# --- two copies on one data folder ---------------------------------------------------------------------------------

# The data folder's files with size and modification time: a second start must leave them as they were.
folder_state() {
    local f
    for f in "$PROGRAM_DIR"/*; do
        [ "${f##*/}" != velmora ] && stat -c '%n %s %.9Y' "$f"
    done
}

expect_folder_unchanged() {
    local now
    now=$(folder_state)
    [ "$now" = "$1" ] || {
        printf 'before:\n%s\nafter:\n%s\n' "$1" "$now"
        return 1
    }
}

# Starts a second copy from the same folder, through the command given (if any); sets SECOND_PID.
start_second_copy() {
    (cd "$PROGRAM_DIR" && exec "$@" ./velmora >"$XS_TMP/second-stdout" 2>"$XS_TMP/second-stderr") &
    SECOND_PID=$!
}

# Waits up to $1 seconds for the second copy to end with exit code $2.
expect_second_exit() {
    local end=$((SECONDS + $1)) code
    while kill -0 "$SECOND_PID" 2>/dev/null; do
        if [ $SECONDS -ge "$end" ]; then
            kill -KILL "$SECOND_PID" 2>/dev/null
            wait "$SECOND_PID" 2>/dev/null
            echo "the second copy still runs after $1 s"
            return 1
        fi
        sleep 0.05
    done
    wait "$SECOND_PID"
    code=$?
    [ "$code" -eq "$2" ] || {
        echo "exit code $code, not $2; standard error:"
        cat "$XS_TMP/second-stderr"
        return 1
    }
}

expect_second_stderr() {
    grep -q "$1" "$XS_TMP/second-stderr" || {
        echo "standard error of the second copy:"
        cat "$XS_TMP/second-stderr"
        return 1
    }
}

main_windows() {
    xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null | while read -r id; do
        [ "$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" = '_NET_WM_NAME(UTF8_STRING) = "Velmora"' ] && echo "$id"
    done | wc -l
}

expect_one_main_window() {
    local n
    n=$(main_windows)
    [ "$n" -eq 1 ] || {
        echo "$n windows titled Velmora"
        return 1
    }
}

# A window of the second copy's own (its error box), viewable.
second_copy_window() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$SECOND_PID" 2>/dev/null); do
        is_viewable "$id" && echo "$id" && return 0
    done
    return 1
}

tray_running || tray_start
if start_program; then
    check "first copy: a site added" add_site "First copy" 127.0.0.1
    sleep 1.5 # the autosave after the add
    xdotool windowminimize "$APP_WIN"
    wait_for 5 is_not_viewable "$APP_WIN"
    before=$(folder_state)
    start_second_copy
    check "a second start on the folder ends with exit code 0" expect_second_exit 10 0
    check "the second start says on standard error that the first copy runs" expect_second_stderr "already running"
    check "the second start brings the first copy's window back from the tray" expect_shown_normal "$APP_WIN"
    check "one main window, the first copy's" expect_one_main_window
    check "the second start leaves the data files as they were" expect_folder_unchanged "$before"

    # A start from a session of another runtime folder (a terminal of another login) finds the first copy too.
    mkdir -m 700 "$XS_TMP/runtime-other"
    xdotool windowminimize "$APP_WIN"
    wait_for 5 is_not_viewable "$APP_WIN"
    start_second_copy env XDG_RUNTIME_DIR="$XS_TMP/runtime-other"
    check "a second start from a session with another runtime folder ends with exit code 0" expect_second_exit 10 0
    check "... and brings the first copy's window back" expect_shown_normal "$APP_WIN"

    # A first copy that cannot answer (stopped): the second says so in the error box and ends without the files.
    kill -STOP "$APP_PID"
    start_second_copy
    if wait_for 15 second_copy_window >/dev/null; then
        box=$(second_copy_window)
        check "a first copy that does not answer: the second start shows the error box" \
            sh -c "xprop -id $box _NET_WM_NAME | grep -q '\"Velmora\"'"
        xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key --window "$box" Return
        check "after the box, the second copy ends with exit code 1" expect_second_exit 10 1
    else
        check "a first copy that does not answer: the second start shows the error box" false
        kill -KILL "$SECOND_PID" 2>/dev/null
        wait "$SECOND_PID" 2>/dev/null
    fi
    kill -CONT "$APP_PID"
    check "a second start facing a stopped copy leaves the data files as they were" expect_folder_unchanged "$before"

    # A copy killed outright leaves its lock file, but no lock: the next start owns the folder and removes the
    # temporary files of saves cut short, and only those.
    kill_program
    printf 'partial' >"$PROGRAM_DIR/sitelist.dat.tmp-4fzyo82mvyr"
    printf 'partial' >"$PROGRAM_DIR/settings.ini.tmp-1"
    printf 'mine' >"$PROGRAM_DIR/sitelist.dat.tmp-notes.txt"
    printf 'mine' >"$PROGRAM_DIR/sitelist.dat.tmp-"
    if launch_program; then
        check "after a kill -9, the next start owns the folder and shows its window" expect_shown_normal "$APP_WIN"
        check "the next start removes the temporary files left by cut saves" \
            sh -c '! [ -e "$1/sitelist.dat.tmp-4fzyo82mvyr" ] && ! [ -e "$1/settings.ini.tmp-1" ]' sh "$PROGRAM_DIR"
        check "files that only look like them stay" \
            sh -c '[ -e "$1/sitelist.dat.tmp-notes.txt" ] && [ -e "$1/sitelist.dat.tmp-" ]' sh "$PROGRAM_DIR"
        check "the site added by the first copy is still listed" grep -q "^First copy|" <(list_rows)
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "the owner after a kill -9: \"Quit\" exits 0" expect_exit_zero 10
    else
        check "after a kill -9, the next start owns the folder and shows its window" false
        kill_program
    fi
else
    check "two copies: the first copy starts" false
fi

# --- a lock that cannot be had ------------------------------------------------------------------------------------

# A folder of a user of this run's own, outside the session's folder (which only root may enter).
LOCK_USER=vmlock$$
LOCK_TMP=$(mktemp -d /tmp/velmora-e2e-lock.XXXXXX)
chmod 755 "$LOCK_TMP"

# Makes a program folder in $LOCK_TMP, given to the run's user (or to root with "root").
new_user_program_folder() {
    runs=$((runs + 1))
    PROGRAM_DIR=$LOCK_TMP/program-$runs
    mkdir "$PROGRAM_DIR"
    cp "$build/app/velmora" "$PROGRAM_DIR/velmora"
    printf '[Settings]\nmins=60000\n' >"$PROGRAM_DIR/settings.ini"
    [ "${1:-}" = root ] || chown -R "$LOCK_USER:" "$PROGRAM_DIR"
}

# as_lock_user ENV-ARGUMENT...: sets AS_USER to the command prefix that runs the program as the run's user, in a
# session of that user's own with the env(1) arguments given. The prefix execs: the program keeps the process id
# its windows are found by.
as_lock_user() {
    AS_USER=(setpriv --reuid="$LOCK_USER" --regid="$LOCK_USER" --clear-groups env -u DBUS_SESSION_BUS_ADDRESS "$@"
        HOME="$LOCK_TMP/home" XDG_CONFIG_HOME="$LOCK_TMP/home/.config")
}

# Files in the program folder owned by root.
root_files() {
    find "$PROGRAM_DIR" -user root
}

# A start that must refuse: the error box of the copy ($SECOND_PID) comes up and is answered; the copy ends with
# exit code 1, its standard error says $1, and the folder is as it was ($2).
expect_refused_start() {
    local why=$1 before=$2 box
    if ! wait_for 15 second_copy_window >/dev/null; then
        echo "no error box; standard error:"
        cat "$XS_TMP/second-stderr"
        kill -KILL "$SECOND_PID" 2>/dev/null
        wait "$SECOND_PID" 2>/dev/null
        return 1
    fi
    box=$(second_copy_window)
    xprop -id "$box" _NET_WM_NAME | grep -q '"Velmora"' || {
        echo "the window is not the error box: $(xprop -id "$box" _NET_WM_NAME)"
        return 1
    }
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key --window "$box" Return
    expect_second_exit 10 1 || return 1
    expect_second_stderr "$why" || return 1
    expect_folder_unchanged "$before"
}

if ! test_user_add "$LOCK_USER" --no-create-home --home-dir "$LOCK_TMP/home" --shell /usr/sbin/nologin --user-group; then
    check "a user of this run's own for the lock checks" false
else
    mkdir -m 700 "$LOCK_TMP/home" "$LOCK_TMP/runtime"
    chown "$LOCK_USER:" "$LOCK_TMP/home" "$LOCK_TMP/runtime"

    # "sudo velmora" in the user's portable folder left a lock file that the user may not open.
    new_user_program_folder
    : >"$PROGRAM_DIR/velmora.lock"
    chown root: "$PROGRAM_DIR/velmora.lock"
    chmod 644 "$PROGRAM_DIR/velmora.lock"
    before=$(folder_state)
    as_lock_user XDG_RUNTIME_DIR="$LOCK_TMP/runtime"
    start_second_copy "${AS_USER[@]}"
    check "a lock file the user may not open: error box naming it and why, exit code 1, no file touched" \
        expect_refused_start "Cannot open file \"$PROGRAM_DIR/velmora.lock\". Permission denied" "$before"

    # Root in the user's folder would leave files there that the user could no longer change.
    new_user_program_folder
    before=$(folder_state)
    start_second_copy
    check "root in a folder of another user's: error box naming the folder and its owner, exit code 1" \
        expect_refused_start "The folder \"$PROGRAM_DIR\" belongs to the user $LOCK_USER" "$before"
    check "... and no file of root's is left there" test -z "$(root_files)"

    # A lock file that is a link in root's own folder: its target is not written.
    new_user_program_folder root
    printf 'keep me\n' >"$LOCK_TMP/victim"
    ln -s "$LOCK_TMP/victim" "$PROGRAM_DIR/velmora.lock"
    before=$(folder_state)
    start_second_copy
    check "a lock file that is a symbolic link: error box, exit code 1" \
        expect_refused_start "Cannot open file \"$PROGRAM_DIR/velmora.lock\". It is a symbolic link" "$before"
    check "... and the file it points to is as it was" sh -c '[ "$(cat "$1")" = "keep me" ]' sh "$LOCK_TMP/victim"

    # Another user made the folder the hand-over socket would go to in the shared temporary folder: the first copy
    # listens in one of its own, and the second start still finds it.
    mkdir -m 1777 "$LOCK_TMP/shared"
    mkdir -m 755 "$LOCK_TMP/shared/velmora-$(id -u "$LOCK_USER")"
    new_user_program_folder
    as_lock_user -u XDG_RUNTIME_DIR TMPDIR="$LOCK_TMP/shared"
    if launch_program "${AS_USER[@]}"; then
        start_second_copy "${AS_USER[@]}"
        check "another user's folder in the temporary folder: the second start ends with exit code 0" \
            expect_second_exit 10 0
        check "... saying on standard error that the first copy runs" expect_second_stderr "already running"
    else
        check "the run's user starts the program with another user's folder in the temporary folder" \
            sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    fi
    kill_program
fi

# --- an import from the command line while the window runs ---------------------------------------------------------

# The import goes through the running copy: its list takes the rows at once, so a site added in the window after it
# comes after them, and Quit saves them all.
if start_program; then
    printf '# two more\n127.0.0.1\nSix\t::1\n' >"$XS_TMP/import.txt"
    (cd "$PROGRAM_DIR" && exec ./velmora --import "$XS_TMP/import.txt" >"$XS_TMP/import-stdout" 2>"$XS_TMP/import-stderr")
    code=$?
    check "an import while the window runs goes through it: exit code 0, two added" \
        sh -c '[ "$1" -eq 0 ] && grep -q "through the running window: 2 added" "$2" || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
        sh "$code" "$XS_TMP/import-stdout" "$XS_TMP/import-stderr"
    sleep 0.3
    save_screenshot "$build/e2e-import.png" -window "$(frame_of "$APP_WIN")"
    check "after the import, a site added in the window" add_site "Added after" 127.0.0.2
    close_with_file_quit
    check "after the import, \"Quit\": exit code 0, clean standard error" expect_exit_quietly
    check "the list saved at Quit holds the imported sites, then the one added after them" \
        sh -c '[ "$(printf "%s\n" "$1" | cut -d"|" -f1,3 | tr "\n" ";")" = "127.0.0.1|127.0.0.1;Six|::1;Added after|127.0.0.2;" ] || { echo "$1"; exit 1; }' \
        sh "$(list_rows)"
else
    check "the import run: the window starts" false
fi

# The alarm rules: set in their window, kept in settings.ini and read again at the next start, where the recovery
# notice they turned on shows its balloon.
new_program_folder
printf '[Settings]\nShow Balloon=1\nOpen Main=0\nSend Email=0\n' >"$PROGRAM_DIR/settings.ini"
if ! launch_program "${ISOLATED[@]}"; then
    check "the alarm rules run starts in a network namespace of its own" \
        sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
elif ! in_own_netns; then
    check "the alarm rules run has a network namespace of its own" false
    kill_program
else
    check "a site for the alarm rules added" add_site Loopback 127.0.0.1
    check "\"Alarm Rules\" from the Options menu: two rules set by keyboard (screenshot saved)" \
        set_alarm_rules "$build/e2e-alarm-rules.png"
    check "the rules are in settings.ini beside the old section" expect_alarm_rules_stored
    open_window_menu File && click_menu_item last
    check "\"File\" > \"Quit\" after the rules: exit code 0, clean standard error" expect_exit_quietly
    if launch_program "${ISOLATED[@]}" && in_own_netns; then
        check "the icon is docked for the recovery run" expect_icon_docked
        ignore_echo 1
        check_sites_from_tray
        check "the site that stops answering shows the failure's balloon" expect_balloon
        read -r DOWN_BALLOON_ID _ _ DOWN_BALLOON_WIDTH _ <<<"$(balloon)"
        # Two echoes of 2.6 s each, then the on-demand wait: the pass is over well within 8 s.
        sleep 8
        ignore_echo 0
        check_sites_from_tray
        check "the site that answers again shows the recovery balloon (rules read back at start)" \
            expect_recovery_balloon
        check "screenshot of the recovery balloon saved" screenshot_balloon "$build/e2e-recovery-balloon.png"
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "after the recovery, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
    else
        check "the program starts again with the stored rules" false
        kill_program
    fi
fi

# --- checking from the start, and a close that hides the window to the tray -----------------------------------------

# The first run adds a site with the timer off, as every start has it by default, and checks nothing. The second
# starts with "Start timer=1" and a 10 s interval: its first tick checks the site with no command given. Its close
# then only hides the window to the tray ("Close to tray=1"), and "Quit" from the tray still ends the program.
expect_site_unchecked() {
    local rows
    rows=$(list_rows) && grep -q '^Loopback|' <<<"$rows" && ! grep -q 'Received ping' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

expect_site_checked() {
    local rows
    rows=$(list_rows) && grep -qx 'Loopback|Received ping in [0-9]* msecs|127\.0\.0\.1' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

expect_still_running() {
    kill -0 "$APP_PID" 2>/dev/null || {
        echo "the program has ended"
        return 1
    }
}

tray_running || tray_start
new_program_folder
# 10 s, the shortest interval the Options window takes without a warning box at start.
printf '[Settings]\nmins=10000\nShow Balloon=0\nOpen Main=0\nSend Email=0\n' >"$PROGRAM_DIR/settings.ini"
if launch_program "${ISOLATED[@]}" && in_own_netns; then
    check "a site for the start-checking run added" add_site Loopback 127.0.0.1
    # More than an interval with the timer off.
    sleep 11
    open_window_menu File && click_menu_item last
    check "without \"Start timer\", \"Quit\": exit code 0, clean standard error" expect_exit_quietly
    check "without \"Start timer\", nothing was checked" expect_site_unchecked
    printf '[Checks]\nStart timer=1\n[View]\nClose to tray=1\n' >>"$PROGRAM_DIR/settings.ini"
    if launch_program "${ISOLATED[@]}" && in_own_netns; then
        check "the icon is docked for the close-to-tray run" expect_icon_docked
        # Past the first tick (10 s), before a second.
        sleep 12
        close_with_alt_f4
        check "with \"Close to tray\", the window manager's close hides the window to the tray" \
            expect_hidden_to_tray "$APP_WIN"
        check "with \"Close to tray\", the close leaves the program running" expect_still_running
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item first
        check "\"Show Main Window\" brings the closed window back" expect_shown_normal "$APP_WIN"
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "with \"Close to tray\", \"Quit\" from the tray still ends: exit code 0, clean standard error" \
            expect_exit_quietly
        check "with \"Start timer\", the timer checked the site from the start, with no click" \
            expect_site_checked
    else
        check "the program starts again with \"Start timer\" and \"Close to tray\"" false
        kill_program
    fi
else
    check "the start-checking run starts in a network namespace of its own" false
    kill_program
fi

# --- the Sites menu: the Edit Site window ------------------------------------------------------------------------

# Opens the main window's "Sites" menu, the fourth of the menu bar: "File", then the arrow key three times.
open_sites_menu() {
    local id i
    open_window_menu File || return 1
    for i in 1 2 3; do
        id=$(open_menu_id)
        xdotool key Right
        wait_for 3 menu_other_than "$id" || return 1
    done
}

EDIT_WIN=

# Selects the first site by keyboard and opens "Sites" > "Edit Site…", the menu's first item.
open_edit_site() {
    xdotool windowactivate --sync "$APP_WIN" 2>/dev/null
    # The list has the focus: Down makes its first row the current one, and Space selects it.
    xdotool key Down space
    open_sites_menu || {
        echo "the \"Sites\" menu did not open"
        return 1
    }
    xdotool key Return
    wait_for 5 window_titled "Edit Site" >/dev/null && EDIT_WIN=$(window_titled "Edit Site") &&
        wait_for 5 is_viewable "$EDIT_WIN" || {
        echo "the \"Edit Site\" window did not come up"
        return 1
    }
}

# A bad address, typed by keyboard and sent with Return: an error box says what is wrong, its OK (Return) closes it,
# the window stays open, and the list file still holds the site as it was.
expect_bad_address_refused() {
    local box
    [ -n "$EDIT_WIN" ] || return 1
    # The name has the focus; Tab goes on to the address.
    xdotool key ctrl+a && xdotool type --delay 20 "Gateway"
    xdotool key Tab ctrl+a && xdotool type --delay 20 "not a host!!"
    xdotool key Return
    wait_for 5 window_titled Error >/dev/null && box=$(window_titled Error) && wait_for 3 is_viewable "$box" || {
        echo "no error box for the address \"not a host!!\""
        return 1
    }
    xdotool key Return
    wait_for 5 is_not_viewable "$box" || {
        echo "the error box stayed open after Return"
        return 1
    }
    is_viewable "$EDIT_WIN" || {
        echo "the \"Edit Site\" window closed after the refused address"
        return 1
    }
    # Edits are saved within a second; this one must not have been.
    sleep 1.5
    [ "$(list_rows)" = "Router|Not yet checked|192.0.2.1" ] || {
        echo "the list file holds:"
        list_rows
        return 1
    }
}

# A good address and an interval of its own, then Return: the window closes. Saves a screenshot at $1 first.
expect_edit_saved() {
    [ -n "$EDIT_WIN" ] || return 1
    # Back in the window, the address field has the focus again.
    xdotool windowactivate --sync "$EDIT_WIN" 2>/dev/null
    sleep 0.2
    xdotool key ctrl+a && xdotool type --delay 20 "192.0.2.9"
    xdotool key Tab ctrl+a && xdotool type --delay 20 "5"
    sleep 0.3
    save_screenshot "$1" -window "$(frame_of "$EDIT_WIN")" || return 1
    xdotool key Return
    wait_for 5 is_not_viewable "$EDIT_WIN" || {
        echo "the \"Edit Site\" window stayed open after Return"
        return 1
    }
}

expect_edited_files() {
    [ "$(list_rows)" = "Gateway|Not yet checked|192.0.2.9" ] || {
        echo "the list file holds:"
        list_rows
        return 1
    }
    python3 - "$PROGRAM_DIR/sitesettings.json" <<'PY' || return 1
import json, sys
sites = json.load(open(sys.argv[1]))["sites"]
wanted = [{"name": "Gateway", "address": "192.0.2.9", "settings": {"interval": "5"}}]
if sites != wanted:
    sys.exit("sitesettings.json holds %r" % (sites,))
PY
}

new_program_folder
if launch_program; then
    check "a site added for the Edit Site window" add_site Router 192.0.2.1
    check "\"Sites\" > \"Edit Site…\" by keyboard opens the window for the selected site" open_edit_site
    check "a bad address is refused in a box, the window stays and nothing is saved" expect_bad_address_refused
    check "a good address and an interval saved with Return (screenshot saved)" \
        expect_edit_saved "$build/e2e-edit-site.png"
    open_window_menu File && click_menu_item last
    check "\"File\" > \"Quit\" after the edit: exit code 0, clean standard error" expect_exit_quietly
    check "the list file holds the new name and address, the settings file its interval" expect_edited_files
else
    check "the Edit Site run starts" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
fi

# --- a start at logon through the autostart entry -----------------------------------------------------------------

# The first run adds a site and ticks "Run on startup" in Options; "Start checking when Velmora starts" is on and the
# interval is 10 s. Then the session's logon is played as a desktop plays it: the program is started from the Exec
# key of the autostart entry it wrote, from another folder, and nothing is clicked: within one interval and a little
# the timer's first pass has checked the site.
AUTOSTART_ENTRY=

tick_run_on_startup() {
    local options
    open_options_window Settings Options || return 1
    options=$opened_window
    sleep 0.3
    # The window opens in the interval; "Run on startup" is the seventh field, and Return is "Ok".
    xdotool key Tab Tab Tab Tab Tab Tab space
    sleep 0.3
    xdotool key Return
    wait_for 5 is_not_viewable "$options" || {
        echo "the \"Options\" window stayed open after \"Ok\""
        return 1
    }
    # The program's one entry there.
    wait_for 3 sh -c 'ls "$1"/*.desktop' sh "$XDG_CONFIG_HOME/autostart" >/dev/null 2>&1 || {
        echo "no autostart entry in $XDG_CONFIG_HOME/autostart"
        return 1
    }
    AUTOSTART_ENTRY=$(ls "$XDG_CONFIG_HOME"/autostart/*.desktop)
    [ "$(wc -l <<<"$AUTOSTART_ENTRY")" -eq 1 ] || {
        echo "more than one autostart entry: $AUTOSTART_ENTRY"
        AUTOSTART_ENTRY=
        return 1
    }
}

# The program the entry's Exec key starts, unquoted as a desktop does it.
autostart_program() {
    python3 - "$AUTOSTART_ENTRY" <<'PY'
import shlex, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("Exec="):
        print(shlex.split(line[len("Exec="):].strip())[0])
        break
else:
    sys.exit("no Exec key")
PY
}

start_as_at_logon() {
    local program
    program=$(autostart_program) || return 1
    [ "$program" = "$PROGRAM_DIR/velmora" ] || {
        echo "the entry starts $program, not $PROGRAM_DIR/velmora"
        return 1
    }
    runs=$((runs + 1))
    (cd / && exec "${ISOLATED[@]}" "$program" >"$XS_TMP/stdout-$runs" 2>"$XS_TMP/stderr-$runs") &
    APP_PID=$!
    APP_WIN=
    wait_for 15 window_titled Velmora >/dev/null && APP_WIN=$(window_titled Velmora) && wait_for 5 is_viewable "$APP_WIN"
}

tray_running || tray_start
new_program_folder
printf '[Settings]\nmins=10000\nShow Balloon=0\nOpen Main=0\nSend Email=0\n[Checks]\nStart timer=1\n' \
    >"$PROGRAM_DIR/settings.ini"
if launch_program "${ISOLATED[@]}" && in_own_netns; then
    check "a site for the logon run added" add_site Loopback 127.0.0.1
    check "\"Run on startup\" ticked in Options writes the autostart entry" tick_run_on_startup
    open_window_menu File && click_menu_item last
    check "before the logon, \"Quit\": exit code 0, clean standard error" expect_exit_quietly
    if [ -n "$AUTOSTART_ENTRY" ] && start_as_at_logon && in_own_netns; then
        started=$SECONDS
        check "started from the autostart entry, the icon is docked" expect_icon_docked
        # One interval (10 s) and a little, with no click.
        sleep $((12 - (SECONDS - started)))
        press_tray_icon 1 && wait_for 3 menu_open && click_menu_item quit
        check "after the logon start, \"Quit\" from the tray: exit code 0, clean standard error" expect_exit_quietly
        check "started at logon, the first pass checked the site within one interval, with no click" \
            expect_site_checked
    else
        check "the program starts from its autostart entry" false
        kill_program
    fi
else
    check "the logon run starts in a network namespace of its own" false
    kill_program
fi

# --- the pause of the alarms across a restart ----------------------------------------------------------------------

# shellcheck source=pause-checks.sh
source "$here/pause-checks.sh"

# --- every window inside a 1280x800 screen at scale factor 2 ---------------------------------------------------------

# A new session with a screen of 1280x800, the program at QT_SCALE_FACTOR=2: the main window and each window opened
# from its menus lies wholly on the screen with its frame, and the Mail Server window's Ok (Return) is reachable.
SCREEN_W=1280
SCREEN_H=800

expect_on_screen() {
    local frame x y w h
    frame=$(frame_of "$1")
    read -r x y w h <<<"$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ { x = $NF }
        /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$SCREEN_W" ] && [ $((y + h)) -le "$SCREEN_H" ] || {
        echo "\"$2\" is at $x,$y, ${w}x$h with its frame, on a ${SCREEN_W}x$SCREEN_H screen"
        return 1
    }
}

# Opens the window titled $1 from "Options" (the item $2, see choose_options_item) or from "File" (first item).
open_scaled_window() {
    if [ "$2" = File ]; then
        open_window_menu File && click_menu_item first
    else
        open_window_menu Options && choose_options_item "$2"
    fi || {
        echo "the menu for \"$1\" did not open"
        return 1
    }
    wait_for 5 window_titled "$1" >/dev/null && SCALED_WIN=$(window_titled "$1") && wait_for 5 is_viewable "$SCALED_WIN" ||
        {
            echo "\"$1\" did not come up"
            return 1
        }
    # Framed by the window manager, the window is put right by its real frame within a second.
    sleep 1.5
}

# Closes the window $1 with Return (its Ok) or else the window manager's close.
close_scaled_window() {
    xdotool windowactivate --sync "$1" 2>/dev/null
    xdotool key "$2"
    wait_for 5 is_not_viewable "$1" || {
        echo "the window stayed open after $2"
        return 1
    }
}

kill_program
xsession_stop
if XS_SCREEN=${SCREEN_W}x${SCREEN_H}x24 xsession_start 87; then
    new_program_folder
    if launch_program env QT_SCALE_FACTOR=2; then
        sleep 0.5
        check "at scale 2 the main window is on the screen" expect_on_screen "$APP_WIN" Velmora
        save_screenshot "$build/e2e-scale2-main.png" -window root >/dev/null 2>&1
        for entry in "Options|Settings|Return" "Alarm Rules|Alarm Rules|Return" "Mail Server|Mail Server|Return" \
            "Add New Site|File|alt+F4"; do
            IFS='|' read -r title item key <<<"$entry"
            SCALED_WIN=
            if open_scaled_window "$title" "$item"; then
                check "at scale 2 \"$title\" opens wholly on the screen" expect_on_screen "$SCALED_WIN" "$title"
                [ "$title" = "Mail Server" ] && save_screenshot "$build/e2e-scale2-mail-server.png" \
                    -window "$(frame_of "$SCALED_WIN")" >/dev/null 2>&1
                check "at scale 2 \"$title\" closes with $key" close_scaled_window "$SCALED_WIN" "$key"
            else
                check "at scale 2 \"$title\" opens" false
            fi
        done
        # The modern window's first size is for 20 rows or more: at scale 2 it must shrink to the screen.
        open_window_menu File && xdotool key Right Right && sleep 0.3 && click_menu_item last
        sleep 1.5
        check "at scale 2 the modern window lies wholly on the screen" expect_on_screen "$APP_WIN" "modern Velmora"
        save_screenshot "$build/e2e-scale2-modern.png" -window root >/dev/null 2>&1
        open_window_menu File && click_menu_item last
        check "at scale 2, \"Quit\": exit code 0" expect_exit_zero 10
    else
        check "the program starts at scale 2" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
        kill_program
    fi
else
    check "a 1280x800 session starts" false
fi
# shellcheck source=modern-window-checks.sh
source "$here/modern-window-checks.sh"

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
