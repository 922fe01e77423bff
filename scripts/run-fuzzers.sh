#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each for the given number of seconds (default 20) on a copy of
# its corpus. New inputs that crash are kept in build-fuzz/crashes.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build-fuzz
echo "fuzz: building the fuzz targets with clang in $build (log: $build/build.log)"
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DBUILD_TESTING=OFF \
    >/dev/null || exit 1
VELMORA_PROGRESS=fuzz scripts/build-progress.sh "$build/build.log" \
    cmake --build "$build" -j "${VELMORA_JOBS:-$(nproc)}" || {
    tail -n 60 "$build/build.log"
    exit 1
}
mkdir -p "$build/crashes"
passed=0
failed=0
for fuzzer in "$build"/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus=$build/corpus/$name
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"${name#fuzz_}"/* "$corpus"/ 2>/dev/null
    if QT_QPA_PLATFORM=offscreen "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -artifact_prefix="$build/crashes/$name-" "$corpus" >"$build/$name.log" 2>&1; then
        echo "$name: clean for ${seconds}s ($(grep -Eo 'cov: [0-9]+' "$build/$name.log" | tail -n 1))"
        passed=$((passed + 1))
    else
        echo "$name: FAILED"
        tail -n 40 "$build/$name.log"
        failed=$((failed + 1))
    fi
done
# No fuzzer found is no pass.
if [ $((passed + failed)) -eq 0 ]; then
    echo "fuzz: no fuzz target in $build/fuzz"
    failed=1
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
