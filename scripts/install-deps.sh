#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages Velmora needs: "build" to build and run it, "test" for the whole test suite.
# Installing needs root or sudo.
set -euo pipefail

# fonts-urw-base35 brings Nimbus Sans, of Arial's widths, for which the windows' labels are laid out.
build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    zlib1g-dev libcurl4-openssl-dev qtkeychain-qt6-dev libmicrohttpd-dev libcrypt-dev
    libqt6sql6-sqlite qt6-charts-dev libqt6opengl6-dev
    iputils-ping fonts-dejavu-core fonts-urw-base35
)
test_packages=(
    clang clang-format libclang-rt-14-dev
    xvfb xauth x11-utils xdotool openbox trayer imagemagick dbus dbus-x11
    dnsmasq-base python3 python3-aiosmtpd iproute2 procps util-linux passwd apprise
    desktop-file-utils libglib2.0-bin nftables
    openssl gnome-keyring libsecret-tools
    sway waybar grim mako-notifier wtype dunst qt6-wayland dbus-bin adwaita-qt6
    lintian appstream file dpkg-dev man-db
    sqlite3 libsqlite3-dev
    prometheus curl fping
    git debootstrap
)

# --check: only says whether anything is missing (exit 1 with the list), installs nothing.
check_only=false
if [ "${1:-}" = --check ]; then
    check_only=true
    shift
fi

packages=("${build_packages[@]}")
case "${1:-build}" in
build) ;;
test) packages+=("${test_packages[@]}") ;;
*)
    echo "usage: $0 [--check] [build|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if $check_only; then
    echo "missing: ${missing[*]}"
    exit 1
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
echo "  reading the package lists of the mirror"
"${sudo[@]}" apt-get update -qq
# apt's own lines run to hundreds; a line every few dozen packages says how far it has come. Errors still show.
# (DEBIAN_FRONTEND goes through env: sudo does not pass the caller's environment on.)
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" |
    awk '
        /^[0-9]+ upgraded, [0-9]+ newly installed/ {
            total = $1 + $3
            print "  " total " packages with what they need"
            fflush()
        }
        /^Need to get / { print "  " $0; fflush() }
        function step(what, n) {
            if (n % 40 == 1 || n == total) {
                print "  " what ": " n " of " total
                fflush()
            }
        }
        /^Get:/ { step("downloading", ++got) }
        /^Setting up / { step("setting up", ++done) }
    '
echo "  installed"
