#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the web-check tests (ctest label "web") against real web servers inside a network namespace of their own.
#
# The namespace has only its loopback link, with 192.0.2.80 and 169.254.80.80 on it too. A dnsmasq there answers
# www.velmora.test and other.velmora.test with 127.0.0.1 and "no such domain" for every other name; the namespace's
# resolv.conf points at it, so no lookup leaves the namespace. tests/web/web_server.py serves plain HTTP, HTTPS with
# certificates of a test CA made for this run (valid, for another name, expiring in 5 days, expired) and a port that
# accepts and never answers.
#
# Usage: run-web-tests.sh BUILD_DIR   (as root). Ends with a line "web: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments (for example "-V").
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
need_build web . "$@"
require_root web run-web-tests.sh "for its network namespace"

. "$here/web-harness.sh"
trap web_down EXIT
trap 'exit 1' INT TERM

web_up || { setup_failed_line web; exit 1; }

run_ctest web "$WEB_WORK/ctest.log" in_web "${web_env[@]}" ctest --test-dir "$build" -L web --output-on-failure \
    ${VELMORA_CTEST_ARGS:-}
