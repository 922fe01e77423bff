#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Site History window and the tray icon's state under a real X server (Xvfb) with trayer as the notification
# area: the test fills its own history store, checks the window's figures against its rows, parses the CSV export
# back with Python, and saves screenshots of the window and of each tray icon variant into BUILD_DIR/history-shots;
# then the window opened from the program (its site picker, live checks, the chart under a dark style).
#
# Usage: tests/history/run-history-tests.sh BUILD_DIR     Ends with "history: N passed, N failed".
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/xsession.sh
source "$here/../e2e/xsession.sh"
need_build "" tests/TestSiteHistoryWindow "$@"
[ -x "$build/tests/TestSiteHistoryPicker" ] || {
    echo "history: $build/tests/TestSiteHistoryPicker is missing"
    echo "history: 0 passed, 1 failed"
    exit 1
}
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
read -r p f s <<<"$(log_counts qtest "$log" "$status" || echo "0 1 0")"
unexpected=$(unexpected_skips "$log")
if [ -n "$unexpected" ]; then
    echo "$unexpected"
    f=$((f + $(wc -l <<<"$unexpected")))
fi
log2=$home/picker.log
HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=xcb VELMORA_ARTIFACTS=$shots \
    "$build/tests/TestSiteHistoryPicker" 2>&1 | tee "$log2"
status=${PIPESTATUS[0]}
read -r p2 f2 s2 <<<"$(log_counts qtest "$log2" "$status" || echo "0 1 0")"
p=$((p + p2))
f=$((f + f2))
s=$((s + s2))
unexpected=$(unexpected_skips "$log2")
if [ -n "$unexpected" ]; then
    echo "$unexpected"
    f=$((f + $(wc -l <<<"$unexpected")))
fi
for shot in tray-plain.png tray-7-down.png site-history-week.png site-history-dark.png; do
    if [ -s "$shots/$shot" ]; then
        p=$((p + 1))
    else
        echo "FAIL: $shot was not saved"
        f=$((f + 1))
    fi
done
echo "history: $p passed, $f failed, $s skipped"
[ "$f" -eq 0 ]
