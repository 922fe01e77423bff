#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and starts Velmora from this checkout.
#
# The program runs from a folder of the user's own outside the checkout, ${XDG_DATA_HOME:-~/.local/share}/velmora/:
# each run copies the freshly built executable and its modules there, and the site list and settings live beside
# it, so a clean build or a deleted checkout loses nothing. Installing the packages it builds with needs root or
# sudo. VELMORA_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ] && ! scripts/install-deps.sh --check build >/dev/null 2>&1; then
    # sudo -n tells a user who may use sudo (with or without a password) from one who may not, without asking.
    if ! { command -v sudo >/dev/null 2>&1 &&
        { sudo -n true 2>/dev/null || sudo -n -l 2>&1 | grep -q 'password is required'; }; }; then
        echo "scripts/run.sh needs packages that only root can install, and $(id -un) may not use sudo." >&2
        echo "As root, run:  $root/scripts/install-deps.sh build" >&2
        echo "then run scripts/run.sh again." >&2
        exit 1
    fi
fi

scripts/install-deps.sh build
echo "velmora: configuring build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
echo "velmora: building build/app/velmora and its modules"
# The modules (the keyring's, the Site History window's) go with the executable: it finds them beside itself.
modules=(velmora-keyring velmora-history-window)
cmake --build build ${VELMORA_JOBS:+-j "$VELMORA_JOBS"} --target velmora velmora_keyring velmora_historywindow

program_dir=${XDG_DATA_HOME:-$HOME/.local/share}
case $program_dir in
/*) ;;
*) program_dir=$HOME/.local/share ;;
esac
program_dir=$program_dir/velmora
mkdir -p "$program_dir"
# Files an earlier version of this command left beside the built executable are copied over once.
for file in sitelist.dat settings.ini; do
    if [ -f "build/app/$file" ] && [ ! -e "$program_dir/$file" ]; then
        cp -p "build/app/$file" "$program_dir/$file"
        echo "velmora: kept build/app/$file as $program_dir/$file"
    fi
done
# Each replaced in one step, so that a copy still running keeps its own executable and modules.
for module in "${modules[@]}"; do
    cp "build/lib/$module.so" "$program_dir/$module.so.new"
    mv -f "$program_dir/$module.so.new" "$program_dir/$module.so"
done
cp build/app/velmora "$program_dir/velmora.new"
mv -f "$program_dir/velmora.new" "$program_dir/velmora"
echo "velmora: running $program_dir/velmora; its site list and settings are kept in $program_dir/"
exec "$program_dir/velmora"
