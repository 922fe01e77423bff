# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The modern window under sway, sourced by run-wayland-tests.sh (its helpers and its session, with mako): turned on
# from the View menu, resized, sorted from its header, filtered, "Problems First", F5, Delete then Ctrl+Z, and its
# state after a restart, all keys typed through wtype; every window of ours at QT_SCALE_FACTOR=2 inside the output;
# and the notices of four failing sites all on screen at once.
#
# Sites are on loopback (echoes to 127.0.0.x answer, web pages on ports where nothing listens fail at once) or on
# TEST-NET addresses, which fail at once in the program's namespace with only loopback up.

OUTPUT_W=1024
OUTPUT_H=768

# Types keys into the focused window: "ctrl+f", "alt+r", "F5", "Delete", "Return"; a word of its own is text.
# Each wtype is a new virtual keyboard: the compositor sends its keymap first, and a key that comes before that has
# been taken is lost, so each waits a moment. A new keyboard also closes an open menu: menus are opened and chosen
# with the pointer.
wkeys() {
    local key
    for key in "$@"; do
        case $key in
        ctrl+* | alt+* | shift+*)
            local mod=${key%%+*} rest=${key#*+}
            if [ "${#rest}" -gt 1 ]; then
                as_user wtype -s 200 -M "$mod" -k "$rest" -m "$mod"
            else
                as_user wtype -s 200 -M "$mod" "$rest" -m "$mod"
            fi
            ;;
        [A-Z]*) as_user wtype -s 200 -k "$key" ;;
        *) as_user wtype -s 200 -- "$key" ;;
        esac
        sleep 0.12
    done
}

focus_main() {
    swaymsg_ '[app_id=velmora title="^Velmora$"] focus' >/dev/null
    sleep 0.2
}

# Keys into the main window, focused first.
mkeys() {
    focus_main
    wkeys "$@"
}

wl_setting() {
    awk -F= -v key="$1" -v section="[$2]" '/^\[/ { inside = ($0 == section) }
        inside && $1 == key { print substr($0, length(key) + 2) }' "$PROGRAM_DIR/settings.ini" 2>/dev/null
}

wl_setting_is() {
    [ "$(wl_setting "$1" View)" = "$2" ]
}

expect_view_setting() {
    wait_for 3 wl_setting_is "$1" "$2" || {
        echo "[View] $1 is \"$(wl_setting "$1" View)\", not \"$2\""
        return 1
    }
}

# Every window of the program in sway's tree: "TITLE|X|Y|WIDTH|HEIGHT|FLOATING" a line (the rect with the title
# bar).
program_windows() {
    sway_tree | python3 -c '
import json, sys
def walk(node, floating):
    if node.get("app_id") == "velmora" and node.get("pid"):
        r, d = node["rect"], node.get("deco_rect", {"height": 0})
        print("%s|%d|%d|%d|%d|%s" % (node.get("name") or "", r["x"], r["y"] - d["height"], r["width"],
              r["height"] + d["height"], floating))
    for child in node.get("nodes", []):
        walk(child, floating)
    for child in node.get("floating_nodes", []):
        walk(child, "floating")
walk(json.load(sys.stdin), "tiled")'
}

window_line() {
    program_windows | awk -F'|' -v title="$1" 'index($1, title) == 1 { print; exit }'
}

window_shown() {
    [ -n "$(window_line "$1")" ]
}

window_gone() {
    [ -z "$(window_line "$1")" ]
}

# The window titled $1 lies wholly inside the output.
expect_inside_output() {
    local line x y w h
    line=$(window_line "$1")
    [ -n "$line" ] || {
        echo "no window \"$1\": $(program_windows | tr '\n' ' ')"
        return 1
    }
    IFS='|' read -r _ x y w h _ <<<"$line"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$OUTPUT_W" ] && [ $((y + h)) -le "$OUTPUT_H" ] || {
        echo "\"$1\" is at $x,$y, ${w}x$h with its title bar, on a ${OUTPUT_W}x$OUTPUT_H output"
        return 1
    }
}

# The rect of the main window's client area: "X Y WIDTH HEIGHT".
main_client() {
    sway_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("app_id") == "velmora" and node.get("name") == "Velmora":
        r = node["rect"]
        print(r["x"], r["y"], r["width"], r["height"])
        sys.exit(0)
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}

# The window is $1 wide and $2 high with its title bar.
main_is() {
    local _x _y w h
    read -r _x _y w h <<<"$(main_client)"
    [ "$w" = "$1" ] && [ "$h" -le "$2" ] && [ "$h" -ge $(($2 - 40)) ]
}

wl_site_names() {
    list_rows "$PROGRAM_DIR/sitelist.dat" | cut -d'|' -f1 | sort | tr '\n' ' ' | sed 's/ $//'
}

wl_sites_are() {
    [ "$(wl_site_names)" = "$1" ]
}

expect_wl_sites() {
    wait_for 4 wl_sites_are "$1" || {
        echo "the list file holds: $(wl_site_names)"
        echo "expected: $1"
        return 1
    }
}

# The scale factor the program runs at: the menus' places below are those at scale 1.
WL_SCALE=1

# Presses at $1, $2 pixels (at scale 1) from the main window's client area's top left corner.
press_in_main() {
    local x y _w _h
    read -r x y _w _h <<<"$(main_client)"
    press_at $((x + $1 * WL_SCALE)) $((y + $2 * WL_SCALE)) button1
    sleep 0.4
}

# The menu bar's titles and the rows of their menus, at scale 1: File 21, Options 66, View 115 across; the first
# row 28 down, then 22 a row, and 2 more after a separator.
WL_MENU_X=([0]=21 [1]=66 [2]=115 [3]=156)
# Chooses the item $2 (0 the first) of the menu $1 (0 File, 1 Options, 2 View, 3 Sites) with the pointer; $3 the rows of
# separators above the item.
wl_menu_item() {
    focus_main
    press_in_main "${WL_MENU_X[$1]}" 8
    press_in_main $((${WL_MENU_X[$1]} + 40)) $((28 + 22 * $2 + 2 * ${3:-0}))
}

# "View" > "Modern Window", its last item (the fifth).
wl_turn_on_modern() {
    wl_menu_item 2 4
    expect_view_setting Layout modern || return 1
    sleep 0.5
    expect_inside_output Velmora
}

# Sway tiles the window once it may be resized: floated again, it takes the size it is given.
wl_resize() {
    swaymsg_ "[app_id=velmora title=\"^Velmora$\"] floating enable, resize set width $1 px height $2 px" >/dev/null
    wait_for 3 main_is "$1" "$2" || {
        echo "the window is $(main_client), not $1x$2"
        return 1
    }
}

# A press on the header over the first column ("Site Name"), below the menu bar and the filter box.
wl_click_name_header() {
    press_in_main 60 62
}

wl_sort_by_name_twice() {
    wl_click_name_header
    expect_view_setting "Modern Sort" name:ascending || return 1
    wl_click_name_header
    expect_view_setting "Modern Sort" name:descending
}

# Sorted by name the other way, the first row is Wiki: Delete removes it, Ctrl+Z brings it back.
wl_delete_first_then_undo() {
    mkeys ctrl+f Escape ctrl+Home Delete
    expect_wl_sites "Gateway Mail relay Printer Shop" || return 1
    mkeys ctrl+z
    expect_wl_sites "Gateway Mail relay Printer Shop Wiki"
}

wl_filter_then_delete() {
    mkeys ctrl+f ctrl+a mail Down Delete
    expect_wl_sites "Gateway Printer Shop Wiki" || return 1
    mkeys ctrl+z
    expect_wl_sites "Gateway Mail relay Printer Shop Wiki" || return 1
    mkeys ctrl+f ctrl+a BackSpace
}

# After F5 both web pages are down; with "Problems First" the first row is Shop (by name the other way).
wl_check_then_problems_first() {
    mkeys F5
    sleep 3
    mkeys alt+r
    expect_view_setting "Problems First" 1 || return 1
    mkeys ctrl+f Escape ctrl+Home Delete
    expect_wl_sites "Gateway Mail relay Printer Wiki" || return 1
    mkeys ctrl+z
    expect_wl_sites "Gateway Mail relay Printer Shop Wiki"
}

wl_expect_checked() {
    local rows
    rows=$(list_rows "$PROGRAM_DIR/sitelist.dat")
    grep -qx 'Gateway|Received ping in [0-9]* msecs|127\.0\.0\.1' <<<"$rows" &&
        grep -qx 'Shop|Failed|http://127\.0\.0\.1:2/' <<<"$rows" || {
        echo "the list file holds:"
        echo "$rows"
        return 1
    }
}

wl_quit() {
    mkeys ctrl+q
    expect_exit_quietly
}

# After a restart: modern again (sway tiles a window it may resize; the classic one is fixed and floats), with the
# sort and "Problems First" read back: the first row is still Shop.
wl_expect_restored() {
    local line
    line=$(window_line Velmora)
    case $line in *"|tiled") ;; *)
        echo "the window came back floating, as the fixed classic one: $line"
        return 1
        ;;
    esac
    mkeys ctrl+f Escape ctrl+Home Delete
    expect_wl_sites "Gateway Mail relay Printer Wiki" || return 1
    mkeys ctrl+z
    expect_wl_sites "Gateway Mail relay Printer Shop Wiki"
}

# A new program folder with the sites $1 ("name|address" a line), checked all at once, and the settings $2.
wl_seed_folder() {
    new_program_folder "$1" "[Checks]\r\nParallel=1\r\n${2:-}"
}

WL_SITES='Gateway|127.0.0.1\nMail relay|http://127.0.0.1:1/\nPrinter|127.0.0.2\nShop|http://127.0.0.1:2/\nWiki|127.0.0.3'

echo "== the modern window under sway"
wl_seed_folder "$WL_SITES"
if launch_program; then
    check "sway: \"View\" > \"Modern Window\" keeps Layout=modern" wl_turn_on_modern
    check "sway: the modern window can be resized" wl_resize 820 560
    check "sway: a press on the name header sorts, a second one reverses, and the sort is kept" wl_sort_by_name_twice
    check "sway: Delete removes the first row of the sorted table, Ctrl+Z brings it back" wl_delete_first_then_undo
    check "sway: the filter box (Ctrl+F) keeps the matching site; Delete and Ctrl+Z act on it" wl_filter_then_delete
    check "sway: F5, then \"Problems First\" (Alt+R) puts the down sites first" wl_check_then_problems_first
    check "sway: Ctrl+Q quits the modern window: exit code 0, clean standard error" wl_quit
    check "sway: the list file holds the statuses of the F5 pass" wl_expect_checked
else
    check "sway: the modern window run starts" sh -c 'cat "$1"; exit 1' sh "$WS_TMP/stderr-$runs"
fi
kill_program
if launch_program; then
    check "sway: after a restart the window is modern, sorted and with the problems first" wl_expect_restored
    check "sway: Ctrl+Q after the restart: exit code 0, clean standard error" wl_quit
else
    check "sway: the modern window's second run starts" sh -c 'cat "$1"; exit 1' sh "$WS_TMP/stderr-$runs"
fi
kill_program

# --- every window at scale factor 2 ---------------------------------------------------------------------------------

# Opens the window titled $1 from the menu $2, item $3 with $4 separators above (see wl_menu_item), checks it lies
# inside the output and closes it with Escape.
wl_scaled_window() {
    local title=$1
    # The history and the edit are of the selected site: the first row is pressed first.
    case $title in "Site History" | "Edit Site") focus_main && press_in_main 60 "$WL_FIRST_ROW" ;; esac
    wl_menu_item "$2" "$3" "$4"
    wait_for 5 window_shown "$title" || {
        echo "\"$title\" did not come up; the program's windows: $(program_windows | tr '\n' ' ')"
        return 1
    }
    sleep 0.5
    expect_inside_output "$title" || {
        swaymsg_ "[app_id=velmora title=\"^$title\"] kill" >/dev/null
        return 1
    }
    wkeys Escape
    wait_for 5 window_gone "$title" || {
        echo "\"$title\" stayed open after Escape"
        return 1
    }
}

# How far down the client area the first row of the list is: the classic list, then the modern table.
WL_FIRST_ROW=50

# The windows of either layout: "TITLE|MENU|ITEM|SEPARATORS ABOVE".
WL_SCALED_WINDOWS=('Add New Site|0|0|0' 'Options|1|2|1' 'Alarm Rules|1|3|1' 'Mail Server|1|4|1'
    'Use Recommended Settings|1|6|1' 'Site History|2|0|0' 'Edit Site|3|0|0')

wl_scaled_run() {
    local entry title menu item above
    check "sway, scale 2, $1: the main window lies inside the output" expect_inside_output Velmora
    for entry in "${WL_SCALED_WINDOWS[@]}"; do
        IFS='|' read -r title menu item above <<<"$entry"
        check "sway, scale 2, $1: \"$title\" opens inside the output and closes with Escape" \
            wl_scaled_window "$title" "$menu" "$item" "$above"
    done
}

echo "== every window at scale factor 2 under sway"
wl_seed_folder "$WL_SITES"
WS_LAUNCH_ENV=(QT_SCALE_FACTOR=2)
WL_SCALE=2
if launch_program; then
    wl_scaled_run "classic"
    # The modern window's first size is for 20 rows or more: on this output it must shrink to fit.
    check "sway, scale 2: \"View\" > \"Modern Window\"" wl_turn_on_modern
    WL_FIRST_ROW=81
    wl_scaled_run "modern"
    check "sway, scale 2: Ctrl+Q: exit code 0, clean standard error" wl_quit
else
    check "sway, scale 2: the program starts" sh -c 'cat "$1"; exit 1' sh "$WS_TMP/stderr-$runs"
fi
kill_program
WS_LAUNCH_ENV=()
WL_SCALE=1
WL_FIRST_ROW=50

# --- four failing sites: four notices on screen -------------------------------------------------------------------

# The notices mako shows now, one summary and body a line.
shown_notices() {
    as_user makoctl list 2>/dev/null | python3 -c '
import json, sys
data = json.load(sys.stdin)["data"]
for group in data:
    for notice in group:
        print(notice["summary"]["data"], "/", notice["body"]["data"])'
}

# Each of the four sites is named by a notice on screen (one each, or a summary naming every one).
four_sites_shown() {
    local shown name
    shown=$(shown_notices)
    for name in "Down one" "Down two" "Down three" "Down four"; do
        grep -q "$name" <<<"$shown" || return 1
    done
}

expect_four_shown() {
    wait_for 20 four_sites_shown || {
        echo "mako shows:"
        shown_notices
        return 1
    }
}

echo "== the notices of four failing sites under sway"
as_user makoctl dismiss --all >/dev/null 2>&1
wl_seed_folder 'Down one|192.0.2.1\nDown two|192.0.2.2\nDown three|198.51.100.3\nDown four|203.0.113.4' \
    '[Settings]\r\nShow Balloon=1\r\nOpen Main=0\r\nSend Email=0\r\n'
if launch_program; then
    mkeys F5
    check "sway: F5 with four failing sites: each site is named by a notice mako shows" expect_four_shown
    as_user grim -g "$((OUTPUT_W - 380)),0 380x$OUTPUT_H" "$WS_TMP/notices.png" 2>/dev/null &&
        cp "$WS_TMP/notices.png" "$build/wayland-four-notices.png"
    swaymsg_ '[app_id=velmora title="^Velmora$"] kill' >/dev/null
    check "sway: after the notices the program ends: exit code 0, clean standard error" expect_exit_quietly
else
    check "sway: the notices run starts" sh -c 'cat "$1"; exit 1' sh "$WS_TMP/stderr-$runs"
fi
kill_program
as_user makoctl dismiss --all >/dev/null 2>&1
