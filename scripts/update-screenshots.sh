#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the README's screenshots anew from the end-to-end tests: runs the X11 suite (Xvfb, openbox, trayer) and the
# Wayland suite (headless sway, waybar, mako) and the Site History suite against BUILD_DIR and copies what they saved into docs/screenshots/.
#
# Usage: scripts/update-screenshots.sh [BUILD_DIR]   (default: build; needs root, re-runs itself through sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi
build=${1:-build}
[ -x "$build/app/velmora" ] || {
    echo "no $build/app/velmora: build first (scripts/test.sh does)" >&2
    exit 2
}
tests/e2e/run-e2e-tests.sh "$build" >/dev/null || echo "the X11 suite had failures; its screenshots may be missing" >&2
tests/desktop/run-wayland-tests.sh "$build" >/dev/null ||
    echo "the Wayland suite had failures; its screenshots may be missing" >&2
tests/history/run-history-tests.sh "$build" >/dev/null ||
    echo "the history suite had failures; its screenshots may be missing" >&2

mkdir -p docs/screenshots
# saved by the tests | name in docs/screenshots
while read -r from to; do
    if [ -s "$build/$from" ]; then
        cp "$build/$from" "docs/screenshots/$to"
        # The modern window's many tinted rows make a large picture; 256 colours look the same at half the size.
        if [ "$to" = modern-window.png ] && command -v convert >/dev/null; then
            convert "docs/screenshots/$to" -colors 256 "PNG8:docs/screenshots/$to"
        fi
        echo "docs/screenshots/$to"
    else
        echo "missing: $build/$from" >&2
    fi
done <<'LIST'
wayland-main-window-checked.png main-window.png
e2e-options.png options.png
e2e-alarm-balloon.png alarm-balloon.png
wayland-alarm-notice.png alarm-notice.png
wayland-tray-menu.png tray-menu-wayland.png
e2e-tray-menu.png tray-menu-x11.png
history-shots/site-history-week.png site-history.png
history-shots/site-history-dark.png site-history-dark.png
e2e-modern-window.png modern-window.png
LIST
