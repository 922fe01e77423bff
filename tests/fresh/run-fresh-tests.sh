#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's commands on a new Debian 12 machine: a fresh root made with debootstrap (minbase, with sudo and
# nothing else) from the package mirror of this machine's apt sources. In it an ordinary user with sudo, whose home
# is 0700 as adduser makes it, runs scripts/run.sh offscreen on a copy of this checkout; the program must start
# and stay up for 5 s. Then, in the same root, scripts/install-deps.sh test and a configure of the test builds
# (the suite's, the sanitizers', the fuzzers') with no dependency reported missing. Last, in a second fresh root
# without any build package, apt installs the Debian package from BUILD_DIR with its own dependencies, the program
# starts there offscreen, and apt removes it again without leaving a file of it behind.
#
# The debootstrap root is kept as a tarball in a cache folder outside the checkout (VELMORA_FRESH_CACHE, default
# /var/cache/velmora-fresh) and reused while the mirror and the package lists of scripts/install-deps.sh stay the
# same; the packages apt fetched are kept there too (those the mirror no longer has are dropped after each run).
#
# A chroot is not a machine: it shares this machine's kernel, network, processes, /proc and /dev. The program finds
# its own folder through /proc/self/exe there as on a machine (the kernel gives the path inside the root), but no
# service manager, system D-Bus, display or network namespace of the root's own is there, so the stages that need
# those run on this machine only (tests/fresh/run-whole-suite.sh runs the whole test command in such a root); an
# empty home, a missing package or a file the checkout lacks are what this stage finds.
#
# Usage: tests/fresh/run-fresh-tests.sh BUILD_DIR   (as root; BUILD_DIR holds CPackConfig.cmake)
# Ends with "fresh: N passed, N failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
# shellcheck source=../lib/fresh-root.sh
. "$here/../lib/fresh-root.sh"
require_root fresh run-fresh-tests.sh "to make a root with debootstrap and chroot into it"
need_build fresh CPackConfig.cmake "$@"

# Everything this stage mounts goes away with its own mount namespace, however the stage ends.
if [ -z "${VELMORA_FRESH_NAMESPACE:-}" ]; then
    VELMORA_FRESH_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

for tool in debootstrap chroot cpack git; do
    command -v "$tool" >/dev/null || fail_setup fresh "$tool is not installed (scripts/install-deps.sh test)"
done

jobs=${VELMORA_JOBS:-6}
work=$(mktemp -d /var/tmp/velmora-fresh.XXXXXX)
chmod 755 "$work"
roots=()
passed=0
failed=0

# Ends every process whose root is ROOT (what the stage started in it) and takes ROOT's mounts down.
close_root() {
    local root=$1 pid
    for _ in 1 2 3; do
        local left=0
        for pid in /proc/[0-9]*; do
            pid=${pid#/proc/}
            [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
            kill -KILL "$pid" 2>/dev/null && left=1
        done
        [ "$left" = 0 ] && break
        sleep 0.5
    done
    umount -R "$root/proc" "$root/sys" "$root/dev" "$root/var/cache/apt/archives" 2>/dev/null
    return 0
}
cleanup() {
    local root
    for root in "${roots[@]}"; do
        close_root "$root"
    done
    # Only what lies on the same file system as the work folder: a mount that did not come down stays untouched.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# --- The mirror and the cached root -------------------------------------------------------------------------------

fresh_root_tarball fresh "$checkout" "$work"
tarball=$fresh_tarball
archives=$fresh_archives

# new_root NAME: a fresh copy of the cached root in the work folder, with /proc, /sys, /dev, the machine's name
# server settings and the cache of fetched packages; sets ROOT.
new_root() {
    ROOT=$work/$1
    mkdir "$ROOT" && tar -C "$ROOT" -xzf "$tarball" || return 1
    roots+=("$ROOT")
    mount -t proc proc "$ROOT/proc" && mount -t sysfs sysfs "$ROOT/sys" && mount --rbind /dev "$ROOT/dev" &&
        mount --bind "$archives" "$ROOT/var/cache/apt/archives" || return 1
    cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
    # The machine's name, as the installer writes it, for sudo to look up.
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(uname -n)" >"$ROOT/etc/hosts"
}

# add_sudoer ROOT USER: an ordinary user as Debian's installer makes one: a home of mode 0700, in group sudo. sudo
# asks for no password, since nobody is there to type it.
add_sudoer() {
    chroot "$1" useradd --create-home --shell /bin/bash --groups sudo "$2" &&
        chmod 700 "$1/home/$2" &&
        echo "$2 ALL=(ALL:ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/$2" && chmod 440 "$1/etc/sudoers.d/$2"
}

# as_user ROOT USER COMMAND: runs COMMAND in ROOT through a login shell of USER.
as_user() {
    chroot "$1" su -l "$2" -c "$3"
}

# program_pid ROOT EXE: the process in ROOT that runs EXE (a path inside ROOT).
program_pid() {
    local pid
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$1" ] || continue
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1$2" ] && echo "$pid" && return 0
    done
    return 1
}

# stays_up ROOT EXE LAUNCHER-PID LIMIT OUTPUT: waits up to LIMIT seconds for EXE to run in ROOT while LAUNCHER-PID
# lives, then for 5 s more; passes when the same process still runs and ends with 0 on SIGTERM. Shows the end of
# OUTPUT, the launcher's, when not.
stays_up() {
    local root=$1 exe=$2 launcher=$3 limit=$4 output=$5 pid=''
    local end=$((SECONDS + limit))
    while [ $SECONDS -lt $end ] && kill -0 "$launcher" 2>/dev/null; do
        pid=$(program_pid "$root" "$exe") && break
        sleep 0.5
    done
    if [ -z "$pid" ]; then
        echo "$exe did not start"
        tail -n 40 "$output"
        return 1
    fi
    sleep 5
    kill -0 "$pid" 2>/dev/null || {
        echo "$exe ended within 5 s of its start"
        tail -n 40 "$output"
        return 1
    }
    kill -TERM "$pid"
    wait "$launcher"
    local status=$?
    [ "$status" -eq 0 ] || {
        echo "exit status $status after SIGTERM"
        tail -n 40 "$output"
        return 1
    }
}

# --- The README's commands as a new user meets them ---------------------------------------------------------------
began=$SECONDS
user=newcomer
home=/home/$user
ROOT=
check "a fresh root from the cached debootstrap tarball" new_root developer
dev_root=$ROOT
check "an ordinary user with sudo and a home of mode 0700" add_sudoer "$dev_root" "$user"

# The checkout's own files, as a clone holds them, in the user's home.
copy_checkout() {
    mkdir "$dev_root$home/velmora" &&
        git -c safe.directory="$checkout" -C "$checkout" ls-files -z |
        (cd "$checkout" && tar --null -T - -cf -) | tar -xf - -C "$dev_root$home/velmora" &&
        chroot "$dev_root" chown -R "$user:" "$home/velmora" &&
        [ -x "$dev_root$home/velmora/scripts/run.sh" ]
}
check "the checkout copied into the user's home" copy_checkout

start=$SECONDS
echo "fresh: scripts/run.sh as $user (installs the build packages, builds, starts the program)"
as_user "$dev_root" "$user" "cd velmora && QT_QPA_PLATFORM=offscreen VELMORA_JOBS=$jobs scripts/run.sh" \
    >"$work/run.out" 2>&1 &
run_pid=$!
check "run.sh installs, builds and starts the program, which stays up for 5 s" \
    stays_up "$dev_root" "$home/.local/share/velmora/velmora" "$run_pid" 900 "$work/run.out"
echo "fresh: run.sh took $((SECONDS - start)) s"
check "the modules went with the program" \
    test -f "$dev_root$home/.local/share/velmora/velmora-history-window.so" -a \
    -f "$dev_root$home/.local/share/velmora/velmora-keyring.so"
# The windows' labels are laid out for Arial's widths: without a font of the same widths fontconfig gives the wider
# DejaVu Sans, and they are clipped ("Site Addres").
check "run.sh installed a font of Arial's widths for the window" \
    bash -c "chroot '$dev_root' fc-match -f '%{family}' Arial | grep -qv DejaVu"

start=$SECONDS
echo "fresh: scripts/install-deps.sh test as $user"
check "install-deps.sh test installs the test packages" \
    as_user "$dev_root" "$user" "cd velmora && scripts/install-deps.sh test >'$home/deps.out' 2>&1 ||
        { tail -n 30 '$home/deps.out'; exit 1; }"
echo "fresh: install-deps.sh test took $((SECONDS - start)) s"

# configure_clean NAME CMAKE-ARGS: a configure as the user that succeeds and reports nothing missing. Qt's Gui
# package always looks for the xkbcommon headers, for Qt's own keyboard support targets that nothing here links
# (the library itself comes with Qt's), so that one report is no missing package.
configure_clean() {
    as_user "$dev_root" "$user" "cd velmora && $2 >'$home/configure-$1.out' 2>&1" || {
        tail -n 30 "$dev_root$home/configure-$1.out"
        return 1
    }
    ! grep -E 'could not be found|Could NOT find' "$dev_root$home/configure-$1.out" | grep -v 'Could NOT find XKB '
}
check "the suite's build configures with nothing missing" configure_clean test \
    "cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DVELMORA_WERROR=ON"
check "the sanitizers' build configures with nothing missing" configure_clean asan \
    "cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DVELMORA_WERROR=ON \
    -DVELMORA_SANITIZE=ON"
check "the fuzzers' build configures with nothing missing" configure_clean fuzz \
    "CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
    -DBUILD_TESTING=OFF"
close_root "$dev_root"

# --- The package in a root without build packages -----------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=velmora_${version}_amd64.deb
build_package() {
    (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) && [ -s "$work/cpack/$deb" ] || {
        tail -n 20 "$work/cpack.log"
        return 1
    }
}

# apt_in ROOT ARGS: apt-get as root in ROOT, its output kept in the work folder.
apt_in() {
    local root=$1
    shift
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >"$work/apt.out" 2>&1 || {
        tail -n 30 "$work/apt.out"
        return 1
    }
}

install_package() {
    cp "$work/cpack/$deb" "$pkg_root/tmp/$deb" &&
        apt_in "$pkg_root" update &&
        apt_in "$pkg_root" install "/tmp/$deb" &&
        chroot "$pkg_root" dpkg-query -W -f='${Status}' velmora | grep -qx 'install ok installed' || return 1
    # Nothing of the build came along.
    if chroot "$pkg_root" dpkg-query -W -f='${Package}\n' | grep -E -- '-dev$|^cmake$|^g\+\+'; then
        echo "build packages were installed with the package"
        return 1
    fi
}

# The files of the package as dpkg lists them, kept before removing it.
package_files() {
    chroot "$pkg_root" dpkg-query -L velmora | while read -r path; do
        [ -f "$pkg_root$path" ] && echo "$path"
    done >"$work/package-files"
    grep -qx /usr/bin/velmora "$work/package-files"
}

remove_package() {
    apt_in "$pkg_root" remove velmora || return 1
    local path left=''
    while read -r path; do
        [ -e "$pkg_root$path" ] && left="$left $path"
    done <"$work/package-files"
    [ -z "$left" ] || {
        echo "left behind:$left"
        return 1
    }
    left=$(find "$pkg_root/usr" "$pkg_root/etc" "$pkg_root/var/lib/dpkg/info" -name '*velmora*')
    [ -z "$left" ] || {
        echo "left behind: $left"
        return 1
    }
    # The user's own files stay.
    [ -s "$pkg_root/home/user/.config/velmora/sitelist.dat" ]
}

if check "cpack builds $deb" build_package; then
    start=$SECONDS
    check "a second fresh root, without build packages" new_root package
    pkg_root=$ROOT
    check "apt installs the package with its own dependencies" install_package
    echo "fresh: apt install took $((SECONDS - start)) s"
    check "dpkg lists the package's files" package_files
    chroot "$pkg_root" useradd --create-home --shell /bin/bash user
    as_user "$pkg_root" user "QT_QPA_PLATFORM=offscreen exec velmora" >"$work/installed.out" 2>&1 &
    check "the installed program starts offscreen and stays up for 5 s" \
        stays_up "$pkg_root" /usr/bin/velmora $! 60 "$work/installed.out"
    check "apt removes the package and leaves only the user's files" remove_package
    # What the mirror no longer offers leaves the cache.
    apt_in "$pkg_root" autoclean >/dev/null
    close_root "$pkg_root"
fi

echo "fresh: $((SECONDS - began)) s from the cached root to the end"
echo
finish_checks fresh
