#!/usr/bin/env bash
# Runs the start-up benchmark on a private X server: Xvfb with trayer as the notification area and a D-Bus session
# bus, no window manager (so the driver sees the main window's own map on the root window).
#
# Usage: bench/run-startup-bench.sh BUILD_DIR [RUNS]   (RUNS defaults to 21, at least 10 for figures worth quoting)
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
"$build/bench/bench_startup" --program "$build/app/velmora" --reference "$build/bench/bench_reference_app" \
    --runs "$runs"
