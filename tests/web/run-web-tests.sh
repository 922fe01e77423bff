#!/usr/bin/env bash
# Runs the web-check tests (ctest label "web") against real web servers inside a network namespace of their own.
#
# The namespace has only its loopback. A dnsmasq there answers www.velmora.test and other.velmora.test with
# 127.0.0.1 and "no such domain" for every other name; the namespace's resolv.conf points at it, so no lookup leaves
# the namespace. tests/web/web_server.py serves plain HTTP, HTTPS with certificates of a test CA made for this run
# (valid, for another name, expiring in 5 days, expired) and a port that accepts and never answers.
#
# Usage: run-web-tests.sh BUILD_DIR   (as root). Ends with a line "web: N passed, N failed".
# VELMORA_CTEST_ARGS, when set, is added to ctest's arguments (for example "-V").
set -uo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUILD_DIR" >&2
    echo "web: 0 passed, 1 failed"
    exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "run-web-tests.sh needs root for its network namespace" >&2
    echo "web: 0 passed, 1 failed"
    exit 1
fi

. "$here/web-harness.sh"
trap web_down EXIT
trap 'exit 1' INT TERM

web_up || { echo "web: 0 passed, 1 failed"; exit 1; }

log=$WEB_WORK/ctest.log
in_web "${web_env[@]}" ctest --test-dir "$build" -L web --output-on-failure ${VELMORA_CTEST_ARGS:-} 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
if [ -z "$line" ]; then
    echo "web: 0 passed, 1 failed"
    exit 1
fi
failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed=1
fi
echo "web: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
