#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What binding every symbol at start (-Wl,-z,now, part of full RELRO) costs the program's start-up: the executable
# as built, against the same objects linked again with lazy binding, in the same run, through bench_startup on a
# private X server (see run-startup-bench.sh). In bench_startup's lines "program" is the build's executable (bound
# at start) and "reference" the lazily bound one; the ratio is the cost of -z now.
#
# Usage: bench/run-bindnow-bench.sh BUILD_DIR [RUNS]   (a build with the hardening flags, the default)
set -u
if [ $# -lt 1 ] || [ ! -x "$1/bench/bench_startup" ] || [ ! -x "$1/app/velmora" ]; then
    echo "usage: $0 BUILD_DIR [RUNS] (with app/velmora and bench/bench_startup built)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
runs=${2:-21}
work=$(mktemp -d /tmp/velmora-bindnow.XXXXXX)
# shellcheck source=../tests/e2e/xsession.sh
source "$(dirname "$0")/../tests/e2e/xsession.sh"
trap 'xsession_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

bound_at_start() {
    readelf -d "$1" | grep -qE 'FLAGS.*\bNOW\b|BIND_NOW'
}
bound_at_start "$build/app/velmora" || {
    echo "$build/app/velmora is not linked with -z now (configure with -DVELMORA_HARDENING=ON)" >&2
    exit 2
}
# ninja's own link line for the executable, with lazy binding and another output.
link=$(ninja -C "$build" -t commands app/velmora | tail -n 1)
case $link in
*-Wl,-z,now*) ;;
*)
    echo "the link line has no -Wl,-z,now: $link" >&2
    exit 2
    ;;
esac
link=${link//-Wl,-z,now/-Wl,-z,lazy}
link=${link/-o app\/velmora /-o $work/velmora-lazy }
(cd "$build" && eval "$link") || exit 1
if bound_at_start "$work/velmora-lazy"; then
    echo "the relinked executable is still bound at start" >&2
    exit 1
fi

XS_NO_WM=1 xsession_start 96 || exit 1
echo "== -z now (program) against lazy binding (reference), no list"
"$build/bench/bench_startup" --program "$build/app/velmora" --reference "$work/velmora-lazy" --runs "$runs" --sites 0
