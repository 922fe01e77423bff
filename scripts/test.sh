#!/usr/bin/env bash
# Sets up, builds and runs Velmora's whole test suite on Debian 12.
#
# Needs root for the network namespaces, the mount namespaces and the test user; re-runs itself through sudo.
# Environment: VELMORA_FUZZ_SECONDS (default 20) limits each fuzzer's run; VELMORA_JOBS the build's parallelism.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    exec sudo --preserve-env=VELMORA_FUZZ_SECONDS,VELMORA_JOBS "$0" "$@"
fi

scripts/install-deps.sh test || exit 1

jobs=${VELMORA_JOBS:-$(nproc)}
build=$root/build
logs=$build/test-logs
passed=0
failed=0

# Adds the counts a stage's log reports: ctest's closing line, or a plain "N passed, N failed" line.
count_stage() {
    local name=$1 log=$2 status=$3 line p f
    line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
    if [ -n "$line" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        p=$(($(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line") - f))
    else
        line=$(grep -E '^([A-Za-z-]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
        p=$(sed -E 's/^([A-Za-z-]+: )?([0-9]+) passed.*/\2/' <<<"$line")
        f=$(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")
    fi
    p=${p:-0}
    f=${f:-0}
    if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        f=1
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    echo "== $name: $p passed, $f failed"
}

stage() {
    local name=$1
    shift
    local log=$logs/$name.log
    echo "== $name"
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    count_stage "$name" "$log" "$status"
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
mkdir -p "$logs"

stage format scripts/check-format.sh
stage unit ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure
# Suites that need real peers, namespaces or an X server bring their own runner.
for script in tests/*/run-*-tests.sh; do
    [ -x "$script" ] && stage "$(basename "$script" .sh)" "$script" "$build"
done
stage fuzz scripts/run-fuzzers.sh "${VELMORA_FUZZ_SECONDS:-20}"

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
