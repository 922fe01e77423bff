#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and runs Velmora's whole test suite on Debian 12.
#
# Needs root (network namespaces, mount namespaces, a test user): run it as root, or as a user with sudo rights,
# and it re-runs itself through sudo. It builds in folders of its own in the checkout, never in build/:
#   build-test/   the suite's build (warnings are errors), its logs and the end-to-end screenshots
#   build-asan/   the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz/   the libFuzzer targets, their corpora and any crash they find
# Run through sudo, it gives what it leaves in the checkout to the user who ran it.
# Environment: VELMORA_FUZZ_SECONDS (default 20) limits each fuzzer's run; VELMORA_JOBS the build's parallelism;
# VELMORA_STAGES the names of the stages to run (default all: format unit unit-asan run-…-tests fuzz);
# VELMORA_SANITIZED_STAGES the runner stages (run-…-tests) to run over build-asan/ instead of build-test/.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
    # sudo -n tells a user who may use sudo (with or without a password) from one who may not, without asking.
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || sudo -n -l 2>&1 | grep -q 'password is required'; }; then
        exec sudo --preserve-env=VELMORA_FUZZ_SECONDS,VELMORA_JOBS,VELMORA_STAGES,VELMORA_SANITIZED_STAGES "$0" "$@"
    fi
    echo "scripts/test.sh needs root (it makes network namespaces and a test user), and $(id -un) may not use sudo." >&2
    echo "As root, run:  $root/scripts/test.sh" >&2
    exit 1
fi

# The checkout's owner when run through sudo: the folders made here are given back to them at the end.
owner=
if [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
    owner=$SUDO_UID:${SUDO_GID:-$SUDO_UID}
fi
give_back() {
    [ -n "$owner" ] || return 0
    local dir
    for dir in build-test build-asan build-fuzz; do
        [ -e "$root/$dir" ] && chown -R -h "$owner" "$root/$dir"
    done
}
trap give_back EXIT

scripts/install-deps.sh test || exit 1

jobs=${VELMORA_JOBS:-$(nproc)}
build=$root/build-test
asan=$root/build-asan
logs=$build/test-logs
# shellcheck source=../tests/lib/common.sh
. "$root/tests/lib/common.sh"
passed=0
failed=0
skipped=0

# Adds the counts a stage's log reports: a runner's own final "N passed, N failed[, N skipped]" line, else ctest's
# closing line (its skipped tests, and the skips inside its test binaries from the JUnit file LOG.xml, counted as
# skipped). An unexpected skip counts as a failure (EXPECTED_SKIPS of tests/lib/common.sh, none in ctest's stages).
count_stage() {
    local name=$1 log=$2 status=$3 line p f s=0 unexpected
    line=$(grep -E '^([A-Za-z-]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | grep -v '^Totals: ' | tail -n 1)
    if [ -n "$line" ]; then
        p=$(sed -E 's/^([A-Za-z-]+: )?([0-9]+) passed.*/\2/' <<<"$line")
        f=$(sed -E 's/^([A-Za-z-]+: )?[0-9]+ passed, ([0-9]+) failed.*/\2/' <<<"$line")
        if [[ $line =~ ([0-9]+)\ skipped ]]; then
            s=${BASH_REMATCH[1]}
        fi
    elif line=$(log_counts ctest "$log" 0); then
        read -r p f s <<<"$line"
        s=$((s + $(qt_skips "$log.xml" | wc -l)))
        unexpected=$(unexpected_skips "$log" "$log.xml")
        if [ -n "$unexpected" ]; then
            echo "$unexpected"
            f=$((f + $(wc -l <<<"$unexpected")))
        fi
    fi
    p=${p:-0}
    f=${f:-0}
    if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
        f=1
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    echo "== $name: $p passed, $f failed, $s skipped"
}

selected() {
    [ -z "${VELMORA_STAGES:-}" ] || [[ " $VELMORA_STAGES " == *" $1 "* ]]
}

stage() {
    local name=$1
    shift
    selected "$name" || return 0
    local log=$logs/$name.log
    echo "== $name"
    rm -f "$log.xml"
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    count_stage "$name" "$log" "$status"
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DVELMORA_WERROR=ON \
    >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1
mkdir -p "$logs"

# The build with the sanitizers, made once for the stages that use it.
sanitized_build() {
    [ -z "${sanitized_built:-}" ] || return 0
    echo "unit-asan: building with the sanitizers in $asan (log: $asan/build.log)"
    cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DVELMORA_WERROR=ON \
        -DVELMORA_SANITIZE=ON >/dev/null || return 1
    VELMORA_PROGRESS=unit-asan scripts/build-progress.sh "$asan/build.log" cmake --build "$asan" -j "$jobs" || {
        tail -n 60 "$asan/build.log"
        return 1
    }
    sanitized_built=1
}

# Leak checks stay off: Qt keeps a few objects past the end of a run (Qt Charts' replaced axes, objects left to
# deleteLater), and their reports come and go with the machine's load. Any other report ends the test that made it.
sanitizer_env=(ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# The unit tests again, built with the sanitizers.
sanitized_unit_tests() {
    sanitized_build || return 1
    env "${sanitizer_env[@]}" \
        ctest --test-dir "$asan" -L unit -j "$jobs" --output-on-failure --output-junit "$logs/unit-asan.log.xml" \
        --test-output-size-passed 4194304
}

# A runner's stage over the sanitized build: VELMORA_SANITIZED_STAGES names them (say "run-net-tests"). Without the
# strict string checks: on an X display libxkbcommon-x11 hands unterminated atom names to strndup with their
# length, which those checks report at every start of the window.
sanitized_runner() {
    sanitized_build || {
        echo "0 passed, 1 failed"
        return 1
    }
    env "${sanitizer_env[@]}" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 "$1" "$asan"
}

stage format scripts/check-format.sh
stage unit ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure --output-junit "$logs/unit.log.xml" \
    --test-output-size-passed 4194304
stage unit-asan sanitized_unit_tests
# Suites that need real peers, namespaces or an X server bring their own runner.
for script in tests/*/run-*-tests.sh; do
    [ -x "$script" ] || continue
    name=$(basename "$script" .sh)
    if [[ " ${VELMORA_SANITIZED_STAGES:-} " == *" $name "* ]]; then
        stage "$name" sanitized_runner "$script"
    else
        stage "$name" "$script" "$build"
    fi
done
stage fuzz scripts/run-fuzzers.sh "${VELMORA_FUZZ_SECONDS:-20}"

echo
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
