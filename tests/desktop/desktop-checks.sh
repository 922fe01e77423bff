# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Checks shared by the desktop runners: the program's ending, its list file, and the Notify calls that dbus-monitor
# recorded (check, wait_for, wait_exit, kill_program and stop_process come from tests/lib/common.sh, through the
# session helpers).
# The runner sets APP_PID, PROGRAM_DIR, runs and WS_TMP or XS_TMP.
# shellcheck disable=SC2154

# shellcheck source=../lib/listfile.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib/listfile.sh"

# monitor_notices LOG [COMMAND...]: records the session's Notify calls and the method returns into LOG (kept in
# MONITOR_LOG) with dbus-monitor, run through COMMAND when given (as_user, where the session is the test user's);
# stop_monitor ends it.
monitor_notices() {
    MONITOR_LOG=$1
    shift
    "$@" dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        "type='method_return'" >"$MONITOR_LOG" 2>&1 &
    MONITOR_PID=$!
    sleep 0.5
}

stop_monitor() {
    stop_process "$MONITOR_PID"
    MONITOR_PID=
}

# Ends with 0 within 10 s and says nothing on standard error.
expect_exit_quietly() {
    wait_exit 10 || {
        echo "the program did not end within 10 s"
        return 1
    }
    [ "$EXIT_CODE" -eq 0 ] || {
        echo "exit code $EXIT_CODE"
        return 1
    }
    local err=${WS_TMP:-$XS_TMP}/stderr-$runs
    [ ! -s "$err" ] || {
        echo "standard error:"
        cat "$err"
        return 1
    }
}

# Writes a list file as the program does (compressed) with the sites in $2, "name|address" a line, each not yet
# checked.
write_site_list() {
    python3 - "$1" "$2" <<'PY'
import struct, sys, zlib
rows = [line.split("|") for line in sys.argv[2].replace("\\n", "\n").splitlines() if line]
field = lambda text: text.encode("cp1252")[:255].ljust(256, b"\0")
body = b"".join(field(name) + struct.pack("<i", 2) + field("Not yet checked") + field(address)
                for name, address in rows)
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<Bi", 1, len(rows)) + zlib.compress(body, 9))
PY
}

# The list file's rows, one a line: caption, status and address, separated by "|".
list_rows() {
    list_file_rows "$1"
}

# expect_rows FILE PATTERN...: the list file holds a row matching each pattern (whole lines).
expect_rows() {
    local file=$1 rows pattern
    shift
    rows=$(list_rows "$file" 2>&1) || {
        echo "the list file cannot be read: $rows"
        return 1
    }
    for pattern in "$@"; do
        grep -qx "$pattern" <<<"$rows" || {
            echo "no row matches '$pattern'; the list file holds:"
            echo "$rows"
            return 1
        }
    done
}

# The Notify calls in a dbus-monitor log, one a line, their arguments separated by "|": app name, replaces id,
# icon, title, body, expire timeout, then the id the server answered with (or "-").
notify_calls() {
    python3 - "$1" <<'PY'
import re, sys
messages, current = [], None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    if not line.startswith(" "):
        current = {"head": line, "args": []}
        messages.append(current)
    elif current is not None:
        m = re.match(r"\s+(string|uint32|int32) (.*)$", line)
        if m and not line.startswith("      "):
            value = m.group(2)
            current["args"].append(value[1:-1] if m.group(1) == "string" else value)
def field(head, name):
    m = re.search(name + r"=(\S+)", head)
    return m.group(1).rstrip(";") if m else None
answers = {}
for msg in messages:
    if msg["head"].startswith("method return"):
        answers[(field(msg["head"], "destination"), field(msg["head"], "reply_serial"))] = msg["args"]
for msg in messages:
    if msg["head"].startswith("method call") and "member=Notify" in msg["head"]:
        args = msg["args"]
        answer = answers.get((field(msg["head"], "sender"), field(msg["head"], "serial")), ["-"])
        print("|".join(args[:5] + args[-1:] + answer[:1]))
PY
}

notices_sent() {
    [ "$(notify_calls "$1" | grep -c .)" -ge "$2" ]
}

# expect_notice LOG N TEXT: the Nth Notify call is the alarm's notice with that text.
expect_notice() {
    local call
    call=$(notify_calls "$1" | sed -n "${2}p")
    IFS='|' read -r app _ icon title body timeout _ <<<"$call"
    [ "$app" = Velmora ] && [ "$icon" = dialog-information ] && [ "$title" = "Website Down" ] &&
        [ "$body" = "$3" ] && [ "$timeout" = 10000 ] || {
        echo "Notify calls seen:"
        notify_calls "$1"
        return 1
    }
}

# expect_some_notice LOG PATTERN: one of the Notify calls is an alarm's notice whose body matches the glob PATTERN.
expect_some_notice() {
    local app icon title body timeout
    while IFS='|' read -r app _ icon title body timeout _; do
        # shellcheck disable=SC2053 # the pattern is a glob
        [ "$app" = Velmora ] && [ "$icon" = dialog-information ] && [ "$title" = "Website Down" ] &&
            [[ $body == $2 ]] && [ "$timeout" = 10000 ] && return 0
    done <<<"$(notify_calls "$1")"
    echo "no notice reads '$2'; Notify calls seen:"
    notify_calls "$1"
    return 1
}

# Notices of different sites each go out as a new one (replacing none) and the server gave each an id of its own.
expect_separate() {
    local calls replaces id ids=""
    calls=$(notify_calls "$1")
    while IFS='|' read -r _ replaces _ _ _ _ id; do
        [ "$replaces" = 0 ] && [ "$id" != - ] && ! grep -qx "$id" <<<"$ids" || {
            echo "a site's notice replaced $replaces (answered $id):"
            echo "$calls"
            return 1
        }
        ids+="$id"$'\n'
    done <<<"$calls"
    [ "$(grep -c . <<<"$calls")" -ge "$2" ]
}

# Succeeds when the command (a function of this shell too) fails.
negate() {
    ! "$@"
}
