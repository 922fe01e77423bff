#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the start-up benchmark on a private X server: Xvfb with trayer as the notification area and a D-Bus session
# bus, no window manager (so the driver sees the main window's own map on the root window).
#
# Usage: bench/run-startup-bench.sh BUILD_DIR [RUNS] [SITES...]
#   RUNS defaults to 21 (at least 10 for figures worth quoting); SITES, the list sizes to start with, default to
#   0 (no list file), 200, 10000 and 100000.
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/bench_startup" ]; then
    echo "usage: $0 BUILD_DIR [RUNS] (with bench/bench_startup built)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
runs=${2:-21}
# shellcheck source=../tests/e2e/xsession.sh
source "$(dirname "$0")/../tests/e2e/xsession.sh"
trap xsession_stop EXIT
trap 'exit 130' INT TERM HUP

XS_NO_WM=1 xsession_start 97 || exit 1
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(0 200 10000 100000)
status=0
for sites in "${sizes[@]}"; do
    echo "== $sites sites"
    "$build/bench/bench_startup" --program "$build/app/velmora" --reference "$build/bench/bench_reference_app" \
        --runs "$runs" --sites "$sites" || status=1
done
exit $status
