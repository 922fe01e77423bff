#!/usr/bin/env bash
# The Site History window and the tray icon's state under a real X server (Xvfb) with trayer as the notification
# area: the test fills its own history store, checks the window's figures against its rows, parses the CSV export
# back with Python, and saves screenshots of the window and of each tray icon variant into BUILD_DIR/history-shots.
#
# Usage: tests/history/run-history-tests.sh BUILD_DIR     Ends with "history: N passed, N failed".
set -u
if [ $# -ne 1 ] || [ ! -x "$1/tests/TestSiteHistoryWindow" ]; then
    echo "usage: $0 BUILD_DIR (with tests/TestSiteHistoryWindow built)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/xsession.sh
source "$here/../e2e/xsession.sh"
home=
cleanup() {
    xsession_stop
    [ -n "$home" ] && rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if ! xsession_start 140; then
    echo "history: 0 passed, 1 failed"
    exit 1
fi
home=$(mktemp -d /tmp/velmora-history-home.XXXXXX)
shots=$build/history-shots
mkdir -p "$shots"
log=$home/test.log
HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=xcb VELMORA_ARTIFACTS=$shots \
    "$build/tests/TestSiteHistoryWindow" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
totals=$(grep -E '^Totals: ' "$log" | tail -n 1)
p=$(sed -E 's/^Totals: ([0-9]+) passed.*/\1/' <<<"$totals")
f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$totals")
p=${p:-0}
f=${f:-0}
[ "$status" -ne 0 ] && [ "$f" -eq 0 ] && f=1
for shot in tray-plain.png tray-7-down.png site-history-week.png; do
    if [ -s "$shots/$shot" ]; then
        p=$((p + 1))
    else
        echo "FAIL: $shot was not saved"
        f=$((f + 1))
    fi
done
echo "history: $p passed, $f failed"
[ "$f" -eq 0 ]
