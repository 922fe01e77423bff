#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The headless check (velmora --check-once) against real DNS and ICMP peers in network namespaces, and against the
# web servers of tests/web in a namespace of their own, without a display. Needs root.
# Usage: run-headless-tests.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-headless-tests.sh BUILD_DIR}" && pwd)
# shellcheck source=../net/netns-harness.sh
. "$here/../net/netns-harness.sh"
require_root headless run-headless-tests.sh "network namespaces"
if [ ! -x "$build/app/velmora" ]; then
    echo "$build/app/velmora is missing"
    setup_failed_line headless
    exit 1
fi
# shellcheck source=../web/web-harness.sh
. "$here/../web/web-harness.sh"

HOLDER_PID=
LOSSY_NS=
cleanup() {
    stop_process "$HOLDER_PID"
    web_down
    netns_down
    [ -z "$LOSSY_NS" ] || netns_remove "$LOSSY_NS"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0

netns_up || {
    echo "could not set up the test network"
    echo "headless: 0 passed, 1 failed"
    exit 1
}
ip netns exec "$NETNS_CLIENT" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

work=$NETNS_WORK
program=$work/program
mkdir -p "$program" "$work/home"
cp "$build/app/velmora" "$program/velmora"
mklist() { python3 "$here/make-list.py" "$@"; }

# Runs the program in the client namespace with no display of any kind; sets CODE, and OUT and ERR to the files
# holding its standard output and error.
run() {
    OUT=$work/out
    ERR=$work/err
    in_client env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/.config" timeout 60 "$program/velmora" "$@" >"$OUT" 2>"$ERR"
    CODE=$?
}

expect_code() {
    [ "$CODE" -eq "$1" ] || {
        echo "exit code $CODE, not $1"
        echo "stdout:"
        cat "$OUT"
        echo "stderr:"
        cat "$ERR"
        return 1
    }
}

# The file's names, sizes, modes and times, to compare before and after a run.
folder_state() {
    find "$1" -mindepth 1 -printf '%P %s %m %T@\n' | sort
}

# --- every site answers: plain lines, exit 0 --------------------------------------------------------------------

mklist "$work/up.dat" "Peer by name=up.test" "Peer=192.0.2.2"
run --check-once --list "$work/up.dat"
check "every site answers: exit code 0" expect_code 0
check "every site answers: one line per site in list order, four tab-separated fields" python3 - "$OUT" <<'PY'
import re, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "no final line end"
rows = [l.split("\t") for l in lines[:-1]]
assert [r[:3] for r in rows] == [["Peer by name", "up.test", "up"], ["Peer", "192.0.2.2", "up"]], rows
for r in rows:
    assert len(r) == 4 and re.fullmatch(r"\d+ ms", r[3]), r
PY
check "every site answers: nothing on standard error" test ! -s "$ERR"

# --- a damaged list: what was read is checked and said, exit 2 ---------------------------------------------------

mklist --count 2 "$work/more.dat" "Up=up.test" "Peer=192.0.2.2" "Silent=silent.test"
run --check-once --list "$work/more.dat"
check "rows after those the header announces: the announced ones checked, exit 2 and what was read" sh -c '
    [ "$1" -eq 2 ] && [ "$(cut -f1,3 "$2" | tr "\t\n" ":;")" = "Up:up;Peer:up;" ] &&
        grep -qx "velmora: The list file \"$4\" is damaged: it holds more rows than the 2 its header announces; only those 2 are checked" "$3" ||
        { echo "code $1"; cat "$2" "$3"; exit 1; }' sh "$CODE" "$OUT" "$ERR" "$work/more.dat"
mklist --count -1 "$work/negative.dat" "Up=up.test" "Peer=192.0.2.2"
run --check-once --list "$work/negative.dat"
check "rows behind a negative count: nothing checked, exit 2 and why" sh -c '
    [ "$1" -eq 2 ] && [ ! -s "$2" ] && grep -q "announces -1 rows, but rows follow it; none were checked" "$3" ||
        { echo "code $1"; cat "$2" "$3"; exit 1; }' sh "$CODE" "$OUT" "$ERR"
: >"$work/empty.dat"
run --check-once --list "$work/empty.dat"
check "an empty list file is a damaged one, not a missing one: exit 2" sh -c '
    [ "$1" -eq 2 ] && grep -qx "velmora: The list file \"$3\" is damaged: it holds 0 bytes, less than its header" "$2" ||
        { echo "code $1"; cat "$2"; exit 1; }' sh "$CODE" "$ERR" "$work/empty.dat"

# --- some fail: JSON parsed back, exit 1 -------------------------------------------------------------------------

mklist "$work/mixed.dat" "Up=up.test" "Silent=silent.test" "Unknown=nx.test" "Rejecting=192.0.2.3" \
    "No address=" "Quote \"and\" ünïcode=192.0.2.2"
run --check-once --json --list "$work/mixed.dat"
check "a failing site: exit code 1" expect_code 1
check "a failing site: one JSON object per line with each outcome and reason" python3 - "$OUT" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
got = [(r["name"], r["address"], r["up"], r["reason"]) for r in rows]
want = [("Up", "up.test", True, None), ("Silent", "silent.test", False, "no_reply"),
        ("Unknown", "nx.test", False, "name_not_found"), ("Rejecting", "192.0.2.3", False, None),
        ("No address", "", False, "no_address"), ('Quote "and" ünïcode', "192.0.2.2", True, None)]
assert len(got) == len(want), got
for g, w in zip(got, want):
    if w[0] == "Rejecting":
        # An ICMP error or the time limit, depending on the route's reading of errors.
        assert g[:3] == w[:3] and g[3] in ("host_unreachable", "no_reply"), g
    else:
        assert g == w, (g, w)
for r in rows:
    assert (r["rtt_ms"] is None) == (not r["up"]), r
    assert r["up"] is False or isinstance(r["rtt_ms"], int) and r["rtt_ms"] >= 0, r
    assert r["finished"].endswith("Z"), r
assert rows[0]["resolved"] == "192.0.2.2", rows[0]
PY
run --check-once --list "$work/mixed.dat"
check "a failing site, plain: exit code 1 and \"down\" with the reason" python3 - "$OUT" <<'PY'
import sys
rows = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
assert len(rows) == 6 and all(len(r) == 4 for r in rows), rows
assert [r[2] for r in rows] == ["up", "down", "down", "down", "down", "up"], rows
assert rows[1][3] == "no reply" and rows[2][3].startswith("name not found") and rows[4][3] == "no address", rows
PY
run --check-once --json --parallel --list "$work/mixed.dat"
check "--parallel: exit code 1 and the same outcome for every site, each on its own line" python3 - "$OUT" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
got = sorted((r["name"], r["up"], r["reason"] if r["name"] != "Rejecting" else "error") for r in rows)
want = sorted([("Up", True, None), ("Silent", False, "no_reply"), ("Unknown", False, "name_not_found"),
               ("Rejecting", False, "error"), ("No address", False, "no_address"),
               ('Quote "and" ünïcode', True, None)])
assert got == want, (got, want)
PY
check "--parallel: exit code 1" expect_code 1

# --- name lookups: one reason for each answer of the name server, in both passes and for web checks -------------

mklist "$work/names.dat" "Unknown=nx.test" "No data=noaddr.test" "Server failure=any.servfail.test" \
    "Silent server=never.slow.test" "Page, unknown=http://www.nx.test/" "Page, no data=https://noaddr.test/" \
    "Page, server failure=http://any.servfail.test/" "Port, server failure=tcp://any.servfail.test:443"
for mode in "" --parallel; do
    run --check-once --json $mode --list "$work/names.dat"
    check "name lookups${mode:+ ($mode)}: the reason of each, the same for pings and web checks" python3 - "$OUT" <<'PY'
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
rows = {r["name"]: r for r in map(json.loads, text.splitlines())}
want = {"Unknown": "name_not_found", "No data": "no_address", "Server failure": "name_server_failure",
        "Silent server": "lookup_timed_out", "Page, unknown": "name_not_found", "Page, no data": "no_address",
        "Page, server failure": "name_server_failure", "Port, server failure": "name_server_failure"}
got = {name: r["reason"] for name, r in rows.items()}
assert got == want, (got, want)
assert all(r["detail"] and not r["up"] for r in rows.values()), rows
assert "resolver error" not in text, text
PY
done
run --check-once --list "$work/names.dat"
check "name lookups, plain: the texts of the reasons" python3 - "$OUT" <<'PY'
import sys
rows = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
reasons = [r[3].split(":")[0] for r in rows]
assert reasons == ["name not found", "no address", "name server failure", "name lookup timed out",
                   "name not found", "no address", "name server failure", "name server failure"], rows
PY

# --- web pages and ports, one after the other and all at once ----------------------------------------------------

web_up || {
    echo "could not set up the web servers"
    echo "headless: $passed passed, $((failed + 1)) failed"
    exit 1
}
# As run(), in the web servers' namespace, with the test CA.
run_web() {
    OUT=$work/out
    ERR=$work/err
    in_web "${web_env[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/.config" timeout 90 "$program/velmora" "$@" >"$OUT" 2>"$ERR"
    CODE=$?
}
mklist "$work/web.dat" "Page=http://www.velmora.test:8080/moved" "Secure=https://www.velmora.test:8445/" \
    "Port=tcp://www.velmora.test:8080" "Missing=http://www.velmora.test:8080/missing" "Closed=tcp://127.0.0.1:1" \
    "Expired=https://www.velmora.test:8446/" "Host=127.0.0.1"
for mode in "" "--parallel"; do
    # shellcheck disable=SC2086
    run_web --check-once --json $mode --list "$work/web.dat"
    check "web sites ${mode:-one after the other}: exit code 1" expect_code 1
    check "web sites ${mode:-one after the other}: each check's outcome, HTTP code, time and certificate in JSON" \
        python3 - "$OUT" "$mode" <<'PY'
import datetime, json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
names = [r["name"] for r in rows]
want = ["Page", "Secure", "Port", "Missing", "Closed", "Expired", "Host"]
assert (sorted(names) == sorted(want)) if sys.argv[2] else (names == want), names
by = {r["name"]: r for r in rows}
def outcome(r):
    return (r["up"], r["reason"], r.get("check"), r.get("http_code"))
assert outcome(by["Page"]) == (True, None, "http", 200), by["Page"]
assert outcome(by["Secure"]) == (True, None, "http", 200), by["Secure"]
assert outcome(by["Port"]) == (True, None, "tcp", None), by["Port"]
assert outcome(by["Missing"]) == (False, "http_status", "http", 404), by["Missing"]
assert by["Missing"]["detail"] == "HTTP 404", by["Missing"]
assert outcome(by["Closed"]) == (False, "connection_refused", "tcp", None), by["Closed"]
assert outcome(by["Expired"]) == (False, "tls_error", "http", None), by["Expired"]
assert "expired" in by["Expired"]["detail"], by["Expired"]
# Every object has the same keys; a ping's has neither status nor certificate.
for r in rows:
    assert sorted(r) == ["address", "cert_expiry", "check", "detail", "finished", "http_code", "name", "reason",
                         "resolved", "rtt_ms", "up"], r
assert (by["Host"]["check"], by["Host"]["http_code"], by["Host"]["cert_expiry"]) == ("ping", None, None), by["Host"]
assert by["Host"]["up"] is True, by["Host"]
for r in rows:
    assert (r["rtt_ms"] is None) == (not r["up"]), r
expiry = datetime.datetime.strptime(by["Secure"]["cert_expiry"], "%Y-%m-%dT%H:%M:%SZ")
left = expiry - datetime.datetime.utcnow()
assert datetime.timedelta(days=5) < left < datetime.timedelta(days=6), left
assert by["Page"]["cert_expiry"] is None, by["Page"]
PY
    # shellcheck disable=SC2086
    run_web --check-once $mode --list "$work/web.dat"
    check "web sites ${mode:-one after the other}, plain: four fields with the HTTP code or the connection" \
        python3 - "$OUT" <<'PY'
import re, sys
rows = {r[0]: r for r in (l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines())}
assert len(rows) == 7 and all(len(r) == 4 for r in rows.values()), rows
assert re.fullmatch(r"HTTP 200 in \d+ ms", rows["Page"][3]), rows["Page"]
assert re.fullmatch(r"HTTP 200 in \d+ ms, certificate expires \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", rows["Secure"][3]), rows["Secure"]
assert re.fullmatch(r"connected in \d+ ms", rows["Port"][3]), rows["Port"]
assert rows["Missing"][2:] == ["down", "HTTP status: HTTP 404"], rows["Missing"]
assert rows["Closed"][2] == "down" and rows["Closed"][3].startswith("connection refused"), rows["Closed"]
assert re.fullmatch(r"\d+ ms", rows["Host"][3]), rows["Host"]
PY
done
# An address with a web scheme that is no complete web address fails before any request, as a web check in both.
mklist "$work/web-incomplete.dat" "NoPort=tcp://www.velmora.test" "NoHost=https://"
for mode in "" "--parallel"; do
    # shellcheck disable=SC2086
    run_web --check-once --json $mode --list "$work/web-incomplete.dat"
    check "incomplete web addresses ${mode:-one after the other}: exit code 1" expect_code 1
    check "incomplete web addresses ${mode:-one after the other}: failed as web checks, with the reason" \
        python3 - "$OUT" <<'PY'
import json, sys
by = {r["name"]: r for r in (json.loads(l) for l in open(sys.argv[1], encoding="utf-8").read().splitlines())}
assert sorted(by) == ["NoHost", "NoPort"], by
for name, kind in (("NoPort", "tcp"), ("NoHost", "http")):
    r = by[name]
    assert (r["up"], r.get("check"), r["detail"]) == (False, kind, "not a complete web address"), r
PY
done
mklist "$work/web-up.dat" "Page=http://www.velmora.test:8080/ok" "Port=tcp://127.0.0.1:8080" "Host=127.0.0.1"
for mode in "" "--parallel"; do
    # shellcheck disable=SC2086
    run_web --check-once $mode --list "$work/web-up.dat"
    check "web sites that all answer ${mode:-one after the other}: exit code 0, three lines" \
        sh -c '[ "$1" -eq 0 ] && [ "$(cut -f1,3 "$2" | sort | tr "\t\n" ":;")" = "Host:up;Page:up;Port:up;" ] || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
        sh "$CODE" "$OUT" "$ERR"
done

# --- usage and file errors: exit 2, a message, no output -----------------------------------------------------------

head -c 40 "$work/up.dat" >"$work/truncated.dat"
mkdir -p "$work/a-folder"
# name | arguments
while IFS='|' read -r name args; do
    # shellcheck disable=SC2086
    run $args
    check "$name: exit code 2, a message on standard error, nothing on standard output" \
        sh -c '[ "$1" -eq 2 ] && [ -s "$2" ] && [ ! -s "$3" ] || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
        sh "$CODE" "$ERR" "$OUT"
done <<EOF_CASES
a list file that does not exist|--check-once --list $work/none.dat
a list file that is not one|--check-once --list $work/truncated.dat
a folder for a list|--check-once --list $work/a-folder
an unknown option|--check-once --quick
an argument that is no option|--check-once sites.dat
--json without --check-once|--json
--list without its file|--check-once --list
--metrics-listen with --check-once|--check-once --metrics-listen 127.0.0.1:9469
--metrics-listen with a host name|--metrics-listen localhost:9469
EOF_CASES

run --help
check "--help: exit code 0 and the usage on standard output" \
    sh -c '[ "$1" -eq 0 ] && grep -q -- "--check-once" "$2" && grep -q -- "--metrics-listen" "$2"' sh "$CODE" "$OUT"
run --version
check "--version: exit code 0 and one line with the version" \
    sh -c '[ "$1" -eq 0 ] && grep -qxE "velmora [0-9]+\.[0-9]+\.[0-9]+" "$2" && [ "$(wc -l <"$2")" -eq 1 ]' sh "$CODE" "$OUT"

# --- the data folder's list, read beside a running copy, never written --------------------------------------------

mklist "$program/sitelist.dat" "Peer=192.0.2.2" "Silent=198.51.100.2"
printf '[Settings]\nmins=60000\n' >"$program/settings.ini"
# A running copy's lock on the folder.
touch "$program/velmora.lock"
# The sleep itself holds the lock (flock would leave its child running, holding the lock and this runner's output,
# when it is ended), and none of the runner's output.
(
    exec 9>>"$program/velmora.lock"
    flock -x 9
    exec sleep 120
) </dev/null >/dev/null 2>&1 &
HOLDER_PID=$!
sleep 0.2
before=$(folder_state "$program")
run --check-once
check "the data folder's list, while another copy holds the folder: exit code 1 and both sites" \
    sh -c '[ "$1" -eq 1 ] && [ "$(cut -f1,3 "$2" | tr "\t\n" ":;")" = "Peer:up;Silent:down;" ] || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
    sh "$CODE" "$OUT" "$ERR"
check "the check writes nothing in the data folder" sh -c '[ "$1" = "$2" ] || { printf "%s\n--\n%s\n" "$1" "$2"; exit 1; }' \
    sh "$before" "$(folder_state "$program")"
check "the check writes nothing in the configuration folder" sh -c '[ -z "$(find "$1" -mindepth 1)" ]' sh "$work/home"
kill "$HOLDER_PID" 2>/dev/null
wait "$HOLDER_PID" 2>/dev/null
HOLDER_PID=

# --- lists in and out: --import, --export, --validate, --check-once --list in every format ------------------------

rm -f "$program/sitelist.dat" "$program/settings.ini" "$program/velmora.lock"
lists=$work/lists
mkdir -p "$lists"
printf 'name,address,interval,tags,notes\r\nPeer,192.0.2.2,5,core lab,"rack 4, top"\r\nSilent,198.51.100.2,,,\r\n' >"$lists/sites.csv"

before=$(folder_state "$program")
run --import "$lists/sites.csv" --dry-run
check "--import --dry-run: exit code 0 and what it would add" \
    sh -c '[ "$1" -eq 0 ] && [ "$(cat "$2")" = "$(printf "add\tPeer\t192.0.2.2\nadd\tSilent\t198.51.100.2\n2 added, 0 updated, 0 unchanged")" ] || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
    sh "$CODE" "$OUT" "$ERR"
check "--import --dry-run writes nothing" sh -c '[ "$1" = "$2" ]' sh "$before" "$(folder_state "$program")"

run --import "$lists/sites.csv"
check "--import: exit code 0, the list and the settings file written" \
    sh -c '[ "$1" -eq 0 ] && [ -s "$2/sitelist.dat" ] && [ -s "$2/sitesettings.json" ] || { echo "code $1"; cat "$3"; exit 1; }' \
    sh "$CODE" "$program" "$ERR"
run --check-once
check "the imported list is the one checked" \
    sh -c '[ "$(cut -f1,3 "$1" | tr "\t\n" ":;")" = "Peer:up;Silent:down;" ] || { cat "$1" "$2"; exit 1; }' sh "$OUT" "$ERR"

run --export
cp "$OUT" "$lists/export.json"
check "--export: JSON with every site's settings" python3 - "$lists/export.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert doc["version"] == 1, doc
assert doc["sites"] == [
    {"name": "Peer", "address": "192.0.2.2", "interval": 5, "tags": ["core", "lab"], "notes": "rack 4, top"},
    {"name": "Silent", "address": "198.51.100.2"},
], doc["sites"]
PY
run --export --format csv
check "--export --format csv: the imported file's bytes" cmp "$OUT" "$lists/sites.csv"

# The round trip through a second data folder: export, import with --replace, export again gives the same bytes.
program2=$work/program2
mkdir -p "$program2"
cp "$program/velmora" "$program2/velmora"
mklist "$program2/sitelist.dat" "Old=192.0.2.9"
run2() {
    in_client env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/.config" timeout 60 "$program2/velmora" "$@" >"$OUT" 2>"$ERR"
    CODE=$?
}
old_list=$(sha256sum <"$program2/sitelist.dat")
run2 --import "$lists/export.json" --replace
check "--import --replace: exit code 0, one removed" \
    sh -c '[ "$1" -eq 0 ] && grep -q "2 added, 0 updated, 0 unchanged, 1 removed" "$2" || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
    sh "$CODE" "$OUT" "$ERR"
check "--import --replace keeps the old list as sitelist.dat.bak" \
    sh -c '[ "$(sha256sum <"$1")" = "$2" ]' sh "$program2/sitelist.dat.bak" "$old_list"
run2 --export
check "export, import, export: the same bytes" cmp "$OUT" "$lists/export.json"

# Refusals: every bad line reported, nothing written, exit 2.
printf 'name,address\nGood,192.0.2.3\nCaf\xe9,cafe.example\nBad,not a host!!\n' >"$lists/bad.csv"
before=$(folder_state "$program")
run --import "$lists/bad.csv"
after=$(folder_state "$program")
check "--import of a file with bad lines: exit code 2, each line reported, nothing written" \
    sh -c '[ "$1" -eq 2 ] && [ "$2" = "$3" ] && [ ! -s "$4" ] && grep -q "bad.csv:3: not UTF-8: the byte 0xe9 at column 4" "$5" || { echo "code $1"; cat "$5"; exit 1; }' \
    sh "$CODE" "$before" "$after" "$OUT" "$ERR"
printf 'name,address\nGood,192.0.2.3\nBad,not a host!!\n"broken,192.0.2.4\n' >"$lists/bad2.csv"
run --import "$lists/bad2.csv"
check "--import: a bad address and a broken quote, each with its line" \
    sh -c '[ "$1" -eq 2 ] && grep -q "bad2.csv:3: not a host name: it contains a space" "$2" && grep -q "bad2.csv:4: a quote opened on line 4 is never closed" "$2" || { echo "code $1"; cat "$2"; exit 1; }' \
    sh "$CODE" "$ERR"
printf '{"version": 1,\n "sites": [{"name": "a", "address": "192.0.2.5",}]}\n' >"$lists/bad.json"
run --validate "$lists/bad.json"
check "--validate: a JSON syntax error with its line and column, exit code 1" \
    sh -c '[ "$1" -eq 1 ] && [ "$(cat "$2")" = "$3:2: JSON syntax error: expected a string (column 49)" ] || { echo "code $1"; cat "$2" "$4"; exit 1; }' \
    sh "$CODE" "$OUT" "$lists/bad.json" "$ERR"
printf '# mine\nPeer\t192.0.2.2\n198.51.100.2\n' >"$lists/sites.txt"
run --validate "$lists/sites.txt"
check "--validate of a clean file: exit code 0, no output" sh -c '[ "$1" -eq 0 ] && [ ! -s "$2" ]' sh "$CODE" "$OUT"
run --validate "$program/sitelist.dat"
check "--validate of a sitelist.dat: exit code 0" sh -c '[ "$1" -eq 0 ] && [ ! -s "$2" ] || { cat "$2"; exit 1; }' sh "$CODE" "$OUT"
run --validate "$lists/missing.csv"
check "--validate of a missing file: exit code 2 and a message" \
    sh -c '[ "$1" -eq 2 ] && grep -q "No file" "$2"' sh "$CODE" "$ERR"

run --check-once --list "$lists/sites.txt"
check "--check-once --list of a plain-text list: its sites checked" \
    sh -c '[ "$1" -eq 1 ] && [ "$(cut -f1,2,3 "$2" | tr "\t\n" ":;")" = "Peer:192.0.2.2:up;198.51.100.2:198.51.100.2:down;" ] || { echo "code $1"; cat "$2" "$3"; exit 1; }' \
    sh "$CODE" "$OUT" "$ERR"
run --check-once --list "$lists/bad2.csv"
check "--check-once --list of a file with bad lines: exit code 2, no check" \
    sh -c '[ "$1" -eq 2 ] && [ ! -s "$2" ] && grep -q "bad2.csv:3:" "$3"' sh "$CODE" "$OUT" "$ERR"

# A copy holds the folder but does not answer: the import says so, within its wait, and writes nothing.
touch "$program/velmora.lock"
flock -x "$program/velmora.lock" sleep 120 &
HOLDER_PID=$!
sleep 0.2
before=$(folder_state "$program")
run --import "$lists/sites.txt"
check "--import while a copy that does not answer holds the folder: exit code 2, nothing written" \
    sh -c '[ "$1" -eq 2 ] && grep -q "does not answer" "$2" && [ "$3" = "$4" ] || { echo "code $1"; cat "$2"; exit 1; }' \
    sh "$CODE" "$ERR" "$before" "$(folder_state "$program")"
kill "$HOLDER_PID" 2>/dev/null
wait "$HOLDER_PID" 2>/dev/null
HOLDER_PID=

# --- several echoes per check, beside fping, through a peer whose link is slow, uneven and lossy ------------------
# The peer's replies come from the echo responder (its kernel answers nothing): 10.79.0.0/28 after 30 +- 10 ms with
# every fifth request of each flow lost, the same request for request to any program that starts afresh (SIGUSR2);
# 10.79.0.16/28 at once, every reply twice.

lossy_up() {
    LOSSY_NS=$NETNS_PREFIX-lossy
    netns_add "$LOSSY_NS" || return 1
    ip link add "$NETNS_PREFIX-c3" netns "$NETNS_CLIENT" type veth peer name "$NETNS_PREFIX-q0" netns "$LOSSY_NS" ||
        return 1
    ip -n "$NETNS_CLIENT" addr add 100.65.0.1/24 dev "$NETNS_PREFIX-c3"
    ip -n "$LOSSY_NS" addr add 100.65.0.2/24 dev "$NETNS_PREFIX-q0"
    ip -n "$NETNS_CLIENT" link set "$NETNS_PREFIX-c3" up
    ip -n "$LOSSY_NS" link set "$NETNS_PREFIX-q0" up
    ip netns exec "$LOSSY_NS" sysctl -qw net.ipv4.icmp_echo_ignore_all=1 || return 1
    ip -n "$LOSSY_NS" route add local 10.79.0.0/24 dev lo table local || return 1
    ip -n "$NETNS_CLIENT" route add 10.79.0.0/24 via 100.65.0.2 || return 1
    local lib=$here/../lib
    ip netns exec "$LOSSY_NS" python3 "$lib/echo-responder.py" --answer 10.79.0.0/28 --delay 30 --jitter 10 \
        --loss 20 --even --seed 25 --ready "$work/lossy.ready" &
    LOSSY_PID=$!
    NETNS_PIDS+=("$LOSSY_PID")
    ip netns exec "$LOSSY_NS" python3 "$lib/echo-responder.py" --answer 10.79.0.16/28 --duplicate 100 \
        --ready "$work/twice.ready" &
    NETNS_PIDS+=($!)
    wait_for 10 test -s "$work/lossy.ready" && wait_for 10 test -s "$work/twice.ready"
}

# Both start afresh: the next program's echoes meet the link the last one met.
restart_flows() {
    kill -USR2 "$LOSSY_PID" && sleep 0.2
}

if lossy_up; then
    lossy=(10.79.0.1 10.79.0.2 10.79.0.3 10.79.0.4 10.79.0.5 10.79.0.6)
    entries=()
    for a in "${lossy[@]}"; do entries+=("Lossy $a=$a"); done
    mklist "$work/lossy.dat" "${entries[@]}" "Twice=10.79.0.17" "Silent=198.51.100.2"
    wants=()
    for a in "${lossy[@]}"; do wants+=("$a=0.2"); done
    wants+=("10.79.0.17=0" "198.51.100.2=1")
    for mode in "one site after another" "all at once"; do
        flags=()
        [ "$mode" = "all at once" ] && flags=(--parallel)
        # The responder's replies are late by whatever the machine's load makes them, for either program: a
        # median off by more than the tolerance gets one more try of both, so that one slow reply fails nothing.
        against_fping() {
            local attempt
            for attempt in 1 2; do
                restart_flows
                run --check-once --json --samples 5 "$@" --list "$work/lossy.dat"
                cp "$OUT" "$work/ours.json"
                restart_flows
                in_client fping -C 5 -p 100 -t 2600 "${lossy[@]}" 10.79.0.17 198.51.100.2 >/dev/null \
                    2>"$work/fping.txt"
                [ "$CODE" -eq 1 ] || { echo "code $CODE"; return 1; }
                python3 "$here/against-fping.py" "$work/ours.json" "$work/fping.txt" 5 1.5 "${wants[@]}" &&
                    return 0
                echo "(attempt $attempt)"
            done
            return 1
        }
        check "--samples 5, $mode: loss and median as fping -C 5 -p 100 has them, exit 1 for the silent host" \
            against_fping "${flags[@]}"
    done

    restart_flows
    run --check-once --samples 5 --list "$work/lossy.dat"
    check "--samples 5, plain lines: the loss after the median, none for replies that came twice" python3 - "$OUT" <<'PY'
import re, sys
rows = [l.split("\t") for l in open(sys.argv[1], encoding="utf-8").read().splitlines()]
assert len(rows) == 8, rows
for r in rows[:6]:
    assert r[2] == "up" and re.fullmatch(r"\d+ ms, loss 20%", r[3]), r
assert rows[6][2] == "up" and re.fullmatch(r"\d+ ms", rows[6][3]), rows[6]
assert rows[7][2:] == ["down", "no reply, loss 100%"], rows[7]
PY

    # The settings' samples and a site's own: [Quality] asks for 5 (one lost), one site for 4 at 20 ms (none lost).
    # The settings file is the data folder's, beside the program.
    restart_flows
    printf '{"version": 1, "sites": [{"name": "Five", "address": "10.79.0.1"}, ' >"$work/own.json"
    printf '{"name": "Four", "address": "10.79.0.2", "samples_per_check": 4, "sample_spacing_ms": 20}]}\n' \
        >>"$work/own.json"
    settings_file=$program/settings.ini
    printf '[Quality]\nSamples per check=5\nSample spacing ms=50\n' >"$settings_file"
    run --check-once --json --list "$work/own.json"
    check "[Quality] Samples per check and a site's own samples_per_check: 5 echoes and 4, one lost and none" \
        python3 - "$OUT" <<'PY'
import json, sys
rows = {r["name"]: r for r in map(json.loads, open(sys.argv[1], encoding="utf-8"))}
assert rows["Five"]["loss"] == 0.2 and rows["Five"]["rtt_median_ms"] is not None, rows["Five"]
assert rows["Four"]["loss"] == 0 and rows["Four"]["rtt_median_ms"] is not None, rows["Four"]
PY
    rm -f "$settings_file"
else
    check "the lossy peer and its echo responders come up" false
fi

echo
echo "headless: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
