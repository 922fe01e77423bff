#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's test command, scripts/test.sh, run whole on a new Debian 12 machine: a fresh root from the cached
# debootstrap tarball of the fresh stage (tests/lib/fresh-root.sh), with sudo and nothing else in it, and a clone of
# this checkout's HEAD in a home of mode 0700:
#   user   an ordinary user with sudo (newcomer), as Debian's installer makes one, runs it from ~/velmora
#   root   root runs it from /root/velmora
# It takes most of an hour (the packages, three builds and every stage), which is why it is not a stage of the suite.
#
# The root is entered as a machine's own root, not through chroot: it is bind-mounted onto itself, and a mount
# namespace of its own pivots into it and lets go of this machine's file systems, so that /proc/self/exe gives the
# path inside the root also after a test enters a mount namespace of its own. The root has its own /run (where the
# network namespaces the tests make are named), /dev/shm and /tmp; it shares this machine's kernel, network,
# process table and devices, and has no service manager, logind or system D-Bus.
#
# Usage: tests/fresh/run-whole-suite.sh user|root   (as root)
# The environment VELMORA_JOBS (default 4), VELMORA_STAGES, VELMORA_SANITIZED_STAGES and VELMORA_FUZZ_SECONDS goes
# to scripts/test.sh as the README describes them. The output and the stages' logs are kept in
# VELMORA_WHOLE_LOGS (default a new folder under /var/tmp); the root itself goes away at the end. Ends with what
# the run left in the root's /tmp and /var/tmp (also in left-in-tmp there), the suite's own closing line and its
# exit status.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
# shellcheck source=../lib/fresh-root.sh
. "$here/../lib/fresh-root.sh"

who=${1:-}
case "$who" in
user | root) ;;
*)
    echo "usage: $0 user|root" >&2
    exit 2
    ;;
esac
require_root whole run-whole-suite.sh "to make a root, mount into it and pivot into it"

# Everything mounted here goes away with this mount namespace, however the run ends.
if [ -z "${VELMORA_WHOLE_NAMESPACE:-}" ]; then
    VELMORA_WHOLE_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

for tool in debootstrap git pivot_root unshare tar; do
    command -v "$tool" >/dev/null || fail_setup whole "$tool is not installed (scripts/install-deps.sh test)"
done

work=$(mktemp -d /var/tmp/velmora-whole.XXXXXX)
chmod 755 "$work"
logs=${VELMORA_WHOLE_LOGS:-/var/tmp/velmora-whole-$who-$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$logs" || fail_setup whole "cannot make $logs"
root=$work/root

# Ends every process whose root is the fresh root, also those in mount namespaces of their own made inside it (the
# same directory, so the same device and inode), and takes the root's mounts down.
close_root() {
    local id pid left
    id=$(stat -c %d:%i "$root" 2>/dev/null) || return 0
    for _ in 1 2 3 4 5; do
        left=0
        for pid in /proc/[0-9]*; do
            pid=${pid#/proc/}
            [ "$pid" != $$ ] || continue
            [ "$(stat -L -c %d:%i "/proc/$pid/root" 2>/dev/null)" = "$id" ] || continue
            kill -KILL "$pid" 2>/dev/null && left=1
        done
        [ "$left" = 0 ] && break
        sleep 1
    done
    umount -R "$root" 2>/dev/null
    return 0
}
cleanup() {
    close_root
    # Only what lies on the same file system as the work folder: a mount that did not come down stays untouched.
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

fresh_root_tarball whole "$checkout" "$work"

# --- The root, as a machine of its own --------------------------------------------------------------------------
mkdir "$root" && tar -C "$root" -xzf "$fresh_tarball" || fail_setup whole "cannot unpack $fresh_tarball"
# pivot_root needs the new root to be a mount point.
mount --bind "$root" "$root" &&
    mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --rbind /dev "$root/dev" &&
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" &&
    mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run" ||
    fail_setup whole "cannot mount the root's file systems"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's name, as the installer writes it, for sudo to look up.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(uname -n)" >"$root/etc/hosts"

# in_root COMMAND...: runs COMMAND as root inside the fresh root, in a mount namespace that has pivoted into it and
# has unmounted this machine's file systems.
in_root() {
    unshare --mount --propagation private sh -c '
        cd "$1" && mkdir -p .machine && pivot_root . .machine || exit 1
        shift
        exec /usr/sbin/chroot . /bin/sh -c "umount -l /.machine && rmdir /.machine && exec \"\$@\"" sh "$@"
    ' sh "$root" "$@"
}

if [ "$who" = user ]; then
    user=newcomer
    home=/home/$user
    # An ordinary user as Debian's installer makes one: a home of mode 0700, in group sudo. sudo asks for no
    # password, since nobody is there to type it.
    in_root useradd --create-home --shell /bin/bash --groups sudo "$user" &&
        chmod 700 "$root$home" &&
        echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user" &&
        chmod 440 "$root/etc/sudoers.d/$user" || fail_setup whole "cannot add the user $user"
else
    user=root
    home=/root
    chmod 700 "$root$home"
fi

# A clone of what is committed here, as a new user's own checkout: its files theirs, no remote pointing outside.
commit=$(git -c safe.directory='*' -C "$checkout" rev-parse HEAD) &&
    git -c safe.directory='*' clone -q --no-hardlinks "$checkout" "$root$home/velmora" &&
    git -C "$root$home/velmora" remote remove origin &&
    in_root chown -R "$user:" "$home/velmora" || fail_setup whole "cannot clone the checkout into $home"

echo "whole: scripts/test.sh as $user in $home/velmora (commit $commit) on a fresh Debian $fresh_suite root"
echo "whole: output and logs in $logs"
environment="VELMORA_JOBS=${VELMORA_JOBS:-4}"
for name in VELMORA_STAGES VELMORA_SANITIZED_STAGES VELMORA_FUZZ_SECONDS; do
    [ -n "${!name:-}" ] && environment+=" $name=$(printf %q "${!name}")"
done
# What the root's temporary folders hold before the run: what the run adds to them and leaves is listed at the end.
temporary_files() {
    (cd "$root" && find tmp var/tmp -mindepth 1 -maxdepth 1 2>/dev/null | sort)
}
temporary_files >"$work/temporary-before"
began=$SECONDS
in_root su -l "$user" -c "cd velmora && $environment scripts/test.sh" </dev/null 2>&1 | tee "$logs/test.out"
status=${PIPESTATUS[0]}
took=$((SECONDS - began))
cp -r "$root$home/velmora/build-test/test-logs" "$logs/" 2>/dev/null

temporary_files | comm -13 "$work/temporary-before" - >"$logs/left-in-tmp"
echo
if [ -s "$logs/left-in-tmp" ]; then
    echo "whole: left in the root's temporary folders after the run:"
    sed 's|^|    /|' "$logs/left-in-tmp"
else
    echo "whole: nothing was left in the root's /tmp and /var/tmp"
fi
echo "whole: scripts/test.sh as $user ended with status $status after $((took / 60)) min $((took % 60)) s"
grep -E '^[0-9]+ passed, [0-9]+ failed' "$logs/test.out" | tail -n 1
exit "$status"
