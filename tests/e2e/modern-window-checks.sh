# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The modern window end to end, sourced by run-e2e-tests.sh (its helpers and its X session): turned on from the View
# menu, resized, sorted from its header, filtered, "Problems First", F5, Delete then Ctrl+Z, and its state after a
# restart; then two runs of the main paths by keyboard alone (the second from the classic window: each menu by its
# mnemonic, Add Site, F2, Delete and Ctrl+Z, Site History and its picker, Mail Server's Escape and Return, the layout
# switched both ways, Start Timer); then the screenshot of 30 sites in mixed states (e2e-modern-window.png).
#
# Every site is on loopback: pings to 127.0.0.x answer, and web pages on ports where nothing listens fail at once.
# The checks are observed through the files: the list file a second after each edit, settings.ini for the view.

modern_setting() {
    awk -F= -v key="$1" '/^\[/ { view = ($0 == "[View]") } view && $1 == key { print substr($0, length(key) + 2) }' \
        "$PROGRAM_DIR/settings.ini" 2>/dev/null
}

modern_setting_is() {
    [ "$(modern_setting "$1")" = "$2" ]
}

expect_modern_setting() {
    wait_for 3 modern_setting_is "$1" "$2" || {
        echo "[View] $1 is \"$(modern_setting "$1")\", not \"$2\""
        return 1
    }
}

# A new program folder with the sites of the CSV text $1, checked all at once.
seed_folder() {
    new_program_folder
    printf '[Checks]\nParallel=1\n' >"$PROGRAM_DIR/settings.ini"
    printf '%s\n' "$1" >"$XS_TMP/sites-$runs.csv"
    (cd "$PROGRAM_DIR" && ./velmora --import "$XS_TMP/sites-$runs.csv") >/dev/null
}

# Whether the window can be resized: the window manager is told no maximum size, or one larger than the minimum.
is_resizable() {
    local hints min max
    hints=$(xprop -id "$APP_WIN" WM_NORMAL_HINTS)
    min=$(awk '/program specified minimum size/ { print $5, $7 }' <<<"$hints")
    max=$(awk '/program specified maximum size/ { print $5, $7 }' <<<"$hints")
    [ -z "$max" ] || [ "$max" != "$min" ]
}

is_fixed_classic() {
    local hints
    # An id that no longer answers (seen once, on a loaded machine) is looked up again by its title for the next look.
    hints=$(xprop -id "$APP_WIN" WM_NORMAL_HINTS 2>/dev/null) || {
        APP_WIN=$(window_titled Velmora) || return 1
        return 1
    }
    grep -q "program specified minimum size: 402 by" <<<"$hints" &&
        grep -q "program specified maximum size: 402 by" <<<"$hints"
}

client_size() {
    xwininfo -id "$APP_WIN" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w "x" h }'
}

# Opens the main window's "View" menu, the third of the menu bar.
open_view_menu() {
    local id i
    open_window_menu File || return 1
    for i in 1 2; do
        id=$(open_menu_id)
        xdotool key Right
        wait_for 3 menu_other_than "$id" || return 1
    done
}

turn_on_from_view_menu() {
    open_view_menu || {
        echo "the \"View\" menu did not open"
        return 1
    }
    # "Modern Window" is the menu's last item.
    click_menu_item last
    wait_for 5 is_resizable || {
        echo "the window still cannot be resized:"
        xprop -id "$APP_WIN" WM_NORMAL_HINTS
        return 1
    }
    expect_modern_setting Layout modern
}

size_is() {
    [ "$(client_size)" = "$1" ]
}

resize_window() {
    xdotool windowsize --sync "$APP_WIN" "$1" "$2"
    wait_for 3 size_is "$1x$2" || {
        echo "the window is $(client_size), not $1x$2"
        return 1
    }
}

# Clicks the table's header over its first column ("Site Name"): below the menu bar and the filter box.
click_name_header() {
    xdotool mousemove --window "$APP_WIN" 60 62 click 1
    sleep 0.3
}

keys() {
    xdotool windowactivate --sync "$APP_WIN" 2>/dev/null
    xdotool key --delay 60 "$@"
}

type_text() {
    xdotool type --delay 30 "$1"
}

site_names() {
    list_rows | cut -d'|' -f1 | sort | tr '\n' ' ' | sed 's/ $//'
}

sites_are() {
    [ "$(site_names)" = "$1" ]
}

# The list file, a moment after an edit, holds exactly the sites named in $1 (sorted, blank-separated).
expect_sites() {
    wait_for 4 sites_are "$1" || {
        echo "the list file holds: $(site_names)"
        echo "expected: $1"
        return 1
    }
}

# The sort from two clicks on the header: by name, then the other way.
sort_by_name_twice() {
    click_name_header
    expect_modern_setting "Modern Sort" name:ascending || return 1
    click_name_header
    expect_modern_setting "Modern Sort" name:descending
}

# In the table sorted by name the other way, the first row is Wiki: Delete removes it, Ctrl+Z brings it back with
# its tags.
delete_first_then_undo() {
    keys ctrl+f Escape ctrl+Home Delete
    expect_sites "Gateway Mail relay Printer Shop" || return 1
    keys ctrl+z
    expect_sites "Gateway Mail relay Printer Shop Wiki" || return 1
    grep -q '"name": *"Wiki"' "$PROGRAM_DIR/sitesettings.json" &&
        grep -A4 '"name": *"Wiki"' "$PROGRAM_DIR/sitesettings.json" | grep -q '"tags": *"web"' || {
        echo "Wiki came back without its tags:"
        cat "$PROGRAM_DIR/sitesettings.json"
        return 1
    }
}

# The filter keeps the sites whose name, address or tag holds the text: "mail" leaves "Mail relay" alone.
filter_then_delete() {
    keys ctrl+f ctrl+a
    type_text mail
    keys Down Delete
    expect_sites "Gateway Printer Shop Wiki" || return 1
    keys ctrl+z
    expect_sites "Gateway Mail relay Printer Shop Wiki" || return 1
    keys ctrl+f ctrl+a BackSpace
}

# After F5 the two web pages are down: with "Problems First" (Alt+R) the first row is the down one first by the sort
# (Shop, by name the other way).
check_then_problems_first() {
    keys F5
    # Refused connections and loopback echoes: the pass is over within a second or two.
    sleep 3
    keys alt+r
    expect_modern_setting "Problems First" 1 || return 1
    keys ctrl+f Escape ctrl+Home Delete
    expect_sites "Gateway Mail relay Printer Wiki" || return 1
    keys ctrl+z
    expect_sites "Gateway Mail relay Printer Shop Wiki"
}

quit_with_ctrl_q() {
    keys ctrl+q
    expect_exit_quietly
}

expect_checked_statuses() {
    local rows
    rows=$(list_rows)
    grep -qx 'Gateway|Received ping in [0-9]* msecs|127\.0\.0\.1' <<<"$rows" &&
        grep -qx 'Shop|Failed|http://127\.0\.0\.1:2/' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

expect_restored() {
    is_resizable || {
        echo "the window came back fixed"
        return 1
    }
    [ "$(client_size)" = "820x560" ] || {
        echo "the window came back at $(client_size), not 820x560"
        return 1
    }
}

# By keyboard alone: Ctrl+N and the Add New Site dialog, F2 to rename, the filter, Delete and Ctrl+Z, and the View
# menu by its mnemonic to go back to the classic window.
keyboard_add_site() {
    local dialog
    keys ctrl+n
    wait_for 5 window_titled "Add New Site" >/dev/null && dialog=$(window_titled "Add New Site") &&
        wait_for 5 is_viewable "$dialog" || {
        echo "Ctrl+N did not open the \"Add New Site\" dialog"
        return 1
    }
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    xdotool key ctrl+a && type_text "Camera"
    xdotool key Tab ctrl+a && type_text "127.0.0.9"
    xdotool key Return
    wait_for 5 is_not_viewable "$dialog" || {
        echo "the dialog stayed open after Return"
        return 1
    }
    expect_sites "Camera Gateway Mail relay Printer Shop Wiki"
}

keyboard_rename() {
    keys ctrl+f ctrl+a
    type_text Camera
    keys Down F2 ctrl+a
    type_text Webcam
    keys Return
    expect_sites "Gateway Mail relay Printer Shop Webcam Wiki" || return 1
    keys ctrl+f ctrl+a BackSpace
}

keyboard_delete_undo() {
    keys ctrl+f ctrl+a
    type_text printer
    keys Down Delete
    expect_sites "Gateway Mail relay Shop Webcam Wiki" || return 1
    keys ctrl+z
    expect_sites "Gateway Mail relay Printer Shop Webcam Wiki" || return 1
    keys ctrl+f ctrl+a BackSpace Escape
}

keyboard_back_to_classic() {
    keys alt+v
    wait_for 3 menu_open || {
        echo "Alt+V did not open the \"View\" menu"
        return 1
    }
    keys m
    wait_for 5 is_fixed_classic || {
        echo "the window did not go back to its classic fixed size:"
        xprop -id "$APP_WIN" WM_NORMAL_HINTS
        return 1
    }
    expect_modern_setting Layout classic
}

close_with_alt_f4() {
    keys alt+F4
    expect_exit_quietly
}

MODERN_SITES='name,address,tags
Gateway,127.0.0.1,core
Mail relay,http://127.0.0.1:1/,mail
Printer,127.0.0.2,office
Shop,http://127.0.0.1:2/,web
Wiki,127.0.0.3,web'

echo "== the modern window"
seed_folder "$MODERN_SITES"
if launch_program; then
    check "\"View\" > \"Modern Window\" makes the window resizable and keeps Layout=modern" turn_on_from_view_menu
    check "the modern window can be resized" resize_window 820 560
    check "a click on the name header sorts, a second one reverses, and the sort is kept" sort_by_name_twice
    check "Delete removes the first row of the sorted table, Ctrl+Z brings it back with its tags" \
        delete_first_then_undo
    check "the filter box (Ctrl+F) keeps the matching site; Delete and Ctrl+Z act on it" filter_then_delete
    check "F5, then \"Problems First\" (Alt+R) puts the down sites first" check_then_problems_first
    check "Ctrl+Q quits the modern window: exit code 0, clean standard error" quit_with_ctrl_q
    check "the list file holds the statuses of the F5 pass" expect_checked_statuses
else
    check "the modern window run starts" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
fi

if launch_program; then
    check "after a restart the window is modern again, at its size" expect_restored
    check "keyboard only: Ctrl+N adds a site through the dialog" keyboard_add_site
    check "keyboard only: the filter and F2 rename the site" keyboard_rename
    check "keyboard only: the filter, Delete and Ctrl+Z" keyboard_delete_undo
    check "keyboard only: Alt+V, M goes back to the classic fixed window" keyboard_back_to_classic
    check "Alt+F4 ends the classic window: exit code 0, clean standard error" close_with_alt_f4
else
    check "the modern window's second run starts" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
fi

# --- the main paths by keyboard alone -------------------------------------------------------------------------------

# From the classic window, whose menus have no mnemonics: Alt alone, then the arrows to "View" and its last item.
kb_alt_down() {
    keys alt
    sleep 0.3
    xdotool key Down
    wait_for 1 menu_open && return 0
    xdotool key Escape
    return 1
}

# Right after the window is mapped, the first Alt may come before the window has the focus: it is pressed again.
kb_classic_to_modern() {
    wait_for 4 kb_alt_down || {
        echo "Alt, Down opened no menu in the classic window"
        return 1
    }
    xdotool key --delay 80 Right Right Up Return
    wait_for 5 is_resizable || {
        echo "the window did not become the modern one"
        return 1
    }
    expect_modern_setting Layout modern
}

# Alt and each menu's mnemonic opens that menu; Escape closes it.
kb_menus_by_mnemonic() {
    local letter before
    for letter in f o v s; do
        before=$(open_menu_id)
        keys "alt+$letter"
        wait_for 3 menu_other_than "$before" || {
            echo "Alt+${letter^^} opened no menu"
            return 1
        }
        xdotool key Escape Escape
        wait_for 3 menu_closed || {
            echo "the menu of Alt+${letter^^} stayed open after Escape"
            return 1
        }
    done
}

# Opens the window titled $1 with the keys after it; its id is left in KB_WIN.
kb_open() {
    local title=$1
    shift
    KB_WIN=
    keys "$@"
    wait_for 5 window_titled "$title" >/dev/null && KB_WIN=$(window_titled "$title") &&
        wait_for 5 is_viewable "$KB_WIN" || {
        echo "$* did not open \"$title\""
        return 1
    }
    xdotool windowactivate --sync "$KB_WIN" 2>/dev/null
}

kb_closes() {
    wait_for 5 is_not_viewable "$KB_WIN" || {
        echo "the window stayed open"
        return 1
    }
}

kb_add_site() {
    kb_open "Add New Site" alt+f a || return 1
    xdotool key ctrl+a && type_text "Camera"
    xdotool key Tab ctrl+a && type_text "127.0.0.9"
    xdotool key Return
    kb_closes || return 1
    expect_sites "Camera Gateway Printer Shop"
}

kb_rename() {
    keys ctrl+f ctrl+a
    type_text Camera
    keys Down F2 ctrl+a
    type_text Webcam
    keys Return
    expect_sites "Gateway Printer Shop Webcam" || return 1
    keys ctrl+f ctrl+a BackSpace Escape
}

kb_remove_undo() {
    keys ctrl+f ctrl+a
    type_text printer
    keys Down Delete
    expect_sites "Gateway Shop Webcam" || return 1
    keys ctrl+z
    expect_sites "Gateway Printer Shop Webcam" || return 1
    keys ctrl+f ctrl+a BackSpace Escape
}

# "Options" > "Start Timer" (Alt+O, S): with a timer of a second, the sites are checked with no other key.
kb_start_timer() {
    keys alt+o
    wait_for 3 menu_open || return 1
    xdotool key s
    wait_for 3 menu_closed || return 1
    sleep 3
}

kb_quit_then_checked() {
    keys ctrl+q
    expect_exit_quietly || return 1
    local rows
    rows=$(list_rows)
    grep -qx 'Gateway|Received ping in [0-9]* msecs|127\.0\.0\.1' <<<"$rows" &&
        grep -qx 'Webcam|Received ping in [0-9]* msecs|127\.0\.0\.9' <<<"$rows" &&
        grep -qx 'Shop|Failed|http://127\.0\.0\.1:2/' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

# The row below the picker of the history window $1, where it names the site it shows, as a checksum of its pixels.
kb_history_pixels() {
    local w
    w=$(xwininfo -id "$1" | awk '/^  Width:/ { print $2 }')
    import -window "$1" -crop "${w}x24+0+38" +repage -depth 8 rgb:- 2>/dev/null | md5sum
}

# "View" > "Site History" (Alt+V, S) for the first row; in its picker (Alt+S) a filter and Return show another site;
# Escape closes it.
kb_site_history() {
    keys ctrl+f Escape ctrl+Home
    kb_open "Site History" alt+v s || return 1
    sleep 1
    local before after
    before=$(kb_history_pixels "$KB_WIN")
    xdotool key alt+s
    type_text webcam
    xdotool key Return
    sleep 1
    after=$(kb_history_pixels "$KB_WIN")
    [ "$before" != "$after" ] || {
        echo "the picker's filter and Return left the window as it was"
        return 1
    }
    xdotool key Escape
    kb_closes
}

ini_holds() {
    grep -q "$1" "$PROGRAM_DIR/settings.ini" 2>/dev/null
}

# "Options" > "Mail Server" (Alt+O, M): Escape leaves the settings as they were, Return keeps the new server.
kb_mail_server() {
    kb_open "Mail Server" alt+o m || return 1
    xdotool key ctrl+a && type_text "escaped.example"
    xdotool key Escape
    kb_closes || return 1
    sleep 0.5
    ! ini_holds escaped.example || {
        echo "Escape saved the server"
        return 1
    }
    kb_open "Mail Server" alt+o m || return 1
    xdotool key ctrl+a && type_text "kept.example"
    xdotool key Return
    kb_closes || return 1
    wait_for 3 ini_holds kept.example || {
        echo "Return did not save the server:"
        cat "$PROGRAM_DIR/settings.ini"
        return 1
    }
}

KEYBOARD_SITES='name,address,tags
Gateway,127.0.0.1,core
Printer,127.0.0.2,office
Shop,http://127.0.0.1:2/,web'

echo "== the main paths by keyboard alone"
seed_folder "$KEYBOARD_SITES"
printf '[Settings]\nmins=1000\n' >>"$PROGRAM_DIR/settings.ini"
if launch_program; then
    check "keyboard only: Alt, the arrows and Return switch the classic window to the modern one" kb_classic_to_modern
    check "keyboard only: Alt+F, Alt+O, Alt+V and Alt+S open their menus, Escape closes them" kb_menus_by_mnemonic
    check "keyboard only: Alt+F, A adds a site through \"Add New Site\"" kb_add_site
    check "keyboard only: F2 renames the site the filter found" kb_rename
    check "keyboard only: Delete removes the site the filter found, Ctrl+Z brings it back" kb_remove_undo
    check "keyboard only: \"Site History\" by Alt+V, S; its picker by Alt+S; Escape closes it" kb_site_history
    check "keyboard only: \"Mail Server\": Escape cancels, Return keeps" kb_mail_server
    check "keyboard only: Alt+V, M back to the classic window" keyboard_back_to_classic
    check "keyboard only: Alt, the arrows and Return switch to the modern window again" kb_classic_to_modern
    check "keyboard only: \"Options\" > \"Start Timer\" by Alt+O, S" kb_start_timer
    check "keyboard only: Ctrl+Q; the timer checked every site with no other key" kb_quit_then_checked
else
    check "the keyboard run starts" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
fi

# The README's screenshot: 26 sites checked three times, in each state a row can show (4 down, 1 unstable, 1 slow,
# 2 paused, 5 in maintenance, the rest up), then 4 more that are not yet checked.
SHOT_SLOW_PORT=$((20000 + $$ % 20000))
SHOT_FLAP_PORT=$((SHOT_SLOW_PORT + 1))
screenshot_sites() {
    local i paused
    echo "name,address,tags,paused_until,slow_above_ms,slow_checks,flap_changes_per_hour"
    for i in $(seq 1 20); do
        paused=
        [ "$i" -eq 2 ] || [ "$i" -eq 6 ] && paused=forever
        case $((i % 4)) in
        0) echo "Office host $i,127.0.0.$i,office,,,," ;;
        1) echo "Server $i,127.0.1.$i,core,,,," ;;
        2) echo "Printer $i,127.0.2.$i,office,$paused,,," ;;
        3) echo "Build agent $i,127.0.3.$i,ci,,,," ;;
        esac
    done
    for i in $(seq 1 4); do
        echo "Web shop $i,http://127.0.0.1:$i/,web,,,,"
    done
    echo "Price list,http://127.0.0.1:$SHOT_SLOW_PORT/,web,,30,1,"
    echo "Booking page,http://127.0.0.1:$SHOT_FLAP_PORT/,web,,,,1"
}

# A web server on loopback port $1 that answers every request after $2 seconds; its pid in SHOT_SERVER.
shot_server() {
    python3 - "$1" "$2" <<'PY' &
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, body):
        time.sleep(float(sys.argv[2]))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "2")
        self.end_headers()
        if body:
            self.wfile.write(b"ok")

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY
    SHOT_SERVER=$!
    wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null
}

more_sites() {
    local i
    echo "name,address,tags"
    for i in $(seq 1 4); do
        echo "New camera $i,127.0.4.$i,cameras"
    done
}

# A pass by F5, waited for.
shot_pass() {
    keys F5
    sleep 3
}

modern_screenshot() {
    # Up, down, up again: the booking page changes its state twice within the hour and is unstable.
    shot_pass
    kill "$FLAP_SERVER" 2>/dev/null
    wait "$FLAP_SERVER" 2>/dev/null
    shot_pass
    shot_server "$SHOT_FLAP_PORT" 0
    FLAP_SERVER=$SHOT_SERVER
    shot_pass
    sleep 1
    more_sites >"$XS_TMP/more-sites.csv"
    (cd "$PROGRAM_DIR" && ./velmora --import "$XS_TMP/more-sites.csv") >/dev/null || {
        echo "the import of 4 more sites through the running window failed"
        return 1
    }
    sleep 1.5
    save_screenshot "$1" -window "$(frame_of "$APP_WIN")"
}

seed_folder "$(screenshot_sites)"
printf '[View]\nLayout=modern\nModern Sort=status:ascending\nModern Columns=%s\n' \
    'name:170 status:340 address:160 checked:90 roundtrip:80 tags:70' \
    >>"$PROGRAM_DIR/settings.ini"
# The build agents are in a maintenance window that began an hour ago.
printf '[Maintenance: Upgrade]\nStart=%s\nEnd=%s\nTag=ci\n' "$(date -d '-1 hour' +%Y-%m-%dT%H:%M)" \
    "$(date -d '+3 hours' +%Y-%m-%dT%H:%M)" >>"$PROGRAM_DIR/settings.ini"
shot_server "$SHOT_SLOW_PORT" 0.08
SLOW_SERVER=$SHOT_SERVER
shot_server "$SHOT_FLAP_PORT" 0
FLAP_SERVER=$SHOT_SERVER
if launch_program; then
    check "30 sites in mixed states in the modern window (screenshot saved)" \
        modern_screenshot "$build/e2e-modern-window.png"
    keys ctrl+q
    check "Ctrl+Q after the screenshot: exit code 0, clean standard error" expect_exit_quietly
else
    check "the screenshot run starts" sh -c 'cat "$1"; exit 1' sh "$XS_TMP/stderr-$runs"
    kill_program
fi
kill "$SLOW_SERVER" "$FLAP_SERVER" 2>/dev/null
wait "$SLOW_SERVER" "$FLAP_SERVER" 2>/dev/null
