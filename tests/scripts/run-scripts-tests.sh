#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The developer commands as a new user meets them, on a copy of this checkout owned by a user of the run's own:
# without root and without sudo rights both commands stop at once and say what to run as root; the test command
# run through sudo builds in folders of its own and leaves nothing in the checkout that the user cannot remove;
# run.sh runs the program from the user's own program folder and keeps the data files there across runs. First, the
# runners' counting of skips, over made-up test output.
#
# Usage: run-scripts-tests.sh BUILD_DIR   (as root; the build folder is not used: these build a copy themselves).
# Ends with a line "scripts: N passed, N failed, N skipped".
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    echo "scripts: 0 passed, 1 failed"
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/../.." && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
require_root scripts run-scripts-tests.sh "to make its test user"

user=vmscr$$
work=$(mktemp -d)
program_pid=
cleanup() {
    if [ -n "$program_pid" ]; then
        local child
        child=$(pgrep -P "$program_pid")
        [ -n "$child" ] && kill "$child" 2>/dev/null
        kill "$program_pid" 2>/dev/null
        wait "$program_pid" 2>/dev/null
    fi
    test_users_remove
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

passed=0
failed=0

test_user_add "$user" --no-create-home --home-dir "$work/home" --shell /bin/bash ||
    fail_setup scripts "cannot make the user $user"
# The user reaches the run's folder through a root-owned parent, as under /tmp.
chmod 755 "$work"
mkdir -p "$work/home" "$work/copy" "$work/shim"
# The checkout's own files, as a clone would have them, without any build folder.
git -c safe.directory="$checkout" -C "$checkout" ls-files -z | (cd "$checkout" && tar --null -T - -cf -) |
    tar -xf - -C "$work/copy"
chown -R "$user:" "$work/home" "$work/copy"
copy=$work/copy
# Every check below reads the copy: without its scripts they would pass on "No such file".
for script in scripts/test.sh scripts/run.sh scripts/install-deps.sh scripts/check-format.sh; do
    [ -x "$copy/$script" ] || fail_setup scripts "the copy of the checkout lacks $script (is git installed?)"
done

# Owners of the checkout's own files and of its git objects, to compare at the end: nothing done here may hand them
# to the run's user.
owners() {
    local git_dir
    git_dir=$(git -c safe.directory="$checkout" -C "$checkout" rev-parse --git-common-dir) &&
        (cd "$checkout" && find . "$(cd "$git_dir" && pwd)/objects" -path ./build-test -prune -o \
            -path ./build-asan -prune -o -path ./build-fuzz -prune -o -path ./build -prune -o -printf '%U:%G\t%p\n')
}
# Files that were there before keep their owners, and no file is the run's user's (other work may add files to a
# shared object store meanwhile).
owners_kept() {
    owners >"$work/owners-after" || return 1
    awk -F '\t' -v uid="$(id -u "$user")" '
        NR == FNR { before[$2] = $1; next }
        ($2 in before) && before[$2] != $1 { print "owner changed: " $2 " " before[$2] " -> " $1; bad = 1 }
        index($1, uid ":") == 1 { print "the run'"'"'s user owns " $2; bad = 1 }
        END { exit bad }
    ' "$work/owners-before" "$work/owners-after"
}
owners >"$work/owners-before"

as_user() {
    su -s /bin/bash "$user" -c "cd '$copy' && env HOME='$work/home' PATH='$1' VELMORA_JOBS=6 $2"
}

# --- The runners' counts: a skip is counted, and one the runner does not expect fails -----------------------------

# What a Qt test binary prints for one pass and one skip with the reason $1.
fake_qtest() {
    printf 'PASS   : T::a()\nSKIP   : T::b(row) %s\n   Loc: [t.cpp(1)]\n' "$1"
    echo "Totals: 1 passed, 0 failed, 1 skipped, 0 blacklisted, 1ms"
}
# What ctest prints for two tests, the second skipped by ctest itself when $2 is set, with the output of the first
# (a skip with the reason $1) in its JUnit file: the argument after --output-junit.
fake_ctest() {
    local reason=$1 own=$2 junit
    shift 2
    while [ $# -gt 0 ] && [ "$1" != --output-junit ]; do shift; done
    junit=$2
    printf '<testsuite><testcase name="T"><system-out>SKIP   : T::b() %s\n</system-out></testcase></testsuite>\n' \
        "$reason" >"$junit"
    if [ -n "$own" ]; then
        printf 'The following tests did not run:\n\t  2 - U (Skipped)\n\n'
    fi
    echo "100% tests passed, 0 tests failed out of 2"
}
# The counters after run_qtest over fake_qtest "$1", with the expected skips "${@:2}".
qtest_counts() {
    (
        passed=0 failed=0 skipped=0
        EXPECTED_SKIPS=("${@:2}")
        run_qtest fake "$work/fake-qtest.log" fake_qtest "$1" >/dev/null
        echo "$passed $failed $skipped"
    )
}
# run_ctest's final line over fake_ctest "$1" "$2", with the expected skips "${@:3}".
ctest_line() {
    (
        EXPECTED_SKIPS=("${@:3}")
        run_ctest fake "$work/fake-ctest.log" fake_ctest "$1" "$2" | tail -n 1
    )
}
check "an expected skip counts as a skip" \
    [ "$(qtest_counts "no flooding peer on this route" '\) no flooding peer on this route$')" = "1 0 1" ]
check "a skip the runner does not expect counts as a failure too" \
    [ "$(qtest_counts "runs only inside the namespaces" '\) no flooding peer on this route$')" = "1 1 1" ]
check "a skip inside a test ctest ran is found in its JUnit file" \
    [ "$(ctest_line "runs only inside the namespaces" "")" = "fake: 2 passed, 1 failed, 1 skipped" ]
check "an expected one there is a skip" \
    [ "$(ctest_line "cannot mount a small disk here" "" 'small disk here$')" = "fake: 2 passed, 0 failed, 1 skipped" ]
check "a test ctest itself skipped is not among the passed, and fails" \
    [ "$(ctest_line "cannot mount a small disk here" own 'small disk here$')" = "fake: 1 passed, 1 failed, 2 skipped" ]

# --- Neither root nor sudo ----------------------------------------------------------------------------------------
as_user "$PATH" "scripts/test.sh" >"$work/test-as-user.out" 2>&1
status=$?
check "test.sh as a user without sudo fails" [ "$status" -ne 0 ]
check "test.sh says what to run as root" grep -q "As root, run:  $copy/scripts/test.sh" "$work/test-as-user.out"
check "test.sh stopped before building anything" bash -c "! ls -d '$copy'/build* 2>/dev/null"

# A package missing: a dpkg-query that knows none.
printf '#!/bin/sh\nexit 1\n' >"$work/shim/dpkg-query"
chmod 755 "$work/shim" "$work/shim/dpkg-query"
as_user "$work/shim:$PATH" "scripts/run.sh" >"$work/run-as-user.out" 2>&1
status=$?
check "run.sh with packages missing, without sudo, fails" [ "$status" -ne 0 ]
check "run.sh says what to run as root" grep -q "As root, run:  $copy/scripts/install-deps.sh build" \
    "$work/run-as-user.out"
check "run.sh stopped before building anything" bash -c "! ls -d '$copy'/build* 2>/dev/null"
if [ "$failed" -ne 0 ]; then
    cat "$work/test-as-user.out" "$work/run-as-user.out"
fi

# --- The format stage finds its files, or fails ------------------------------------------------------------------
# A clone that another user owns: git refuses it to root as of "dubious ownership".
# Without hard links: the clone's objects are files of its own, so the chown below leaves the checkout's alone.
git clone -q --no-hardlinks "$checkout" "$work/clone" 2>/dev/null ||
    git -c safe.directory='*' clone -q --no-hardlinks "$checkout" "$work/clone"
chown -R "$user:" "$work/clone"
"$work/clone/scripts/check-format.sh" >"$work/format-clone.out" 2>&1
check "the format stage checks a clone owned by another user" \
    grep -qE '^format: [1-9][0-9]* passed, 0 failed' "$work/format-clone.out"
mkdir -p "$work/empty/scripts"
cp "$checkout/scripts/check-format.sh" "$work/empty/scripts/"
"$work/empty/scripts/check-format.sh" >"$work/format-empty.out" 2>&1
status=$?
check "the format stage fails when it finds no file" [ "$status" -ne 0 ]
check "and says so" grep -q '^format: 0 passed, 1 failed' "$work/format-empty.out"
rm -rf "$work/clone"

# --- The test command through sudo --------------------------------------------------------------------------------
# As sudo starts it: root, with the user's ids in SUDO_UID and SUDO_GID. Only the format stage runs after the build.
(cd "$copy" && SUDO_UID=$(id -u "$user") SUDO_GID=$(id -g "$user") VELMORA_STAGES=format VELMORA_JOBS=6 \
    scripts/test.sh) >"$work/test-sudo.out" 2>&1
status=$?
check "test.sh through sudo passes its format stage" [ "$status" -eq 0 ]
check "test.sh built in a folder of its own" [ -f "$copy/build-test/CMakeCache.txt" ]
check "test.sh left the user's build/ alone" [ ! -e "$copy/build" ]
left=$(find "$copy" ! -user "$user" | head -n 5)
check "everything test.sh left belongs to the user" [ -z "$left" ]
[ -z "$left" ] || echo "not the user's: $left"
as_user "$PATH" "rm -rf build-test" >/dev/null 2>&1
check "the user can remove what test.sh left" [ ! -e "$copy/build-test" ]
[ "$status" -eq 0 ] || tail -n 30 "$work/test-sudo.out"

# --- run.sh: the program runs from the user's own program folder --------------------------------------------------
# Data files an earlier run.sh left beside the built executable.
mkdir -p "$copy/build/app"
cp "$checkout/fuzz/corpus/sitelist/router-compressed" "$copy/build/app/sitelist.dat"
printf '[Settings]\r\nmins=420000\r\n' >"$copy/build/app/settings.ini"
chown -R "$user:" "$copy/build"
program_dir=$work/home/.local/share/velmora

# Starts run.sh as the user, waits for the program to run from the program folder, ends it with SIGTERM (its
# session end: the close steps save both files) and waits for it. run.sh ends by exec-ing the program, so the
# program is su's child.
run_once() {
    local out=$1
    su -s /bin/bash "$user" -c "cd '$copy' && exec env -u XDG_DATA_HOME HOME='$work/home' QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR= VELMORA_JOBS=6 scripts/run.sh" >"$out" 2>&1 &
    program_pid=$!
    local running='' child=''
    for _ in $(seq 600); do
        child=$(pgrep -P "$program_pid")
        if [ -n "$child" ] && [ "$(readlink "/proc/$child/exe")" = "$program_dir/velmora" ]; then
            running=1
            break
        fi
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.5
    done
    # Past its start, so that SIGTERM meets the session-end handler.
    sleep 2
    [ -n "$child" ] && kill -TERM "$child"
    wait "$program_pid"
    local status=$?
    program_pid=
    [ -n "$running" ] && [ "$status" -eq 0 ]
}

check "run.sh builds and runs the program, which ends on SIGTERM" run_once "$work/run1.out"
check "run.sh says where the program runs from" \
    grep -q "^velmora: running $program_dir/velmora; its site list and settings are kept in $program_dir/" \
    "$work/run1.out"
check "the executable is in the program folder" [ -x "$program_dir/velmora" ]
check "the earlier list is kept in the program folder" [ -s "$program_dir/sitelist.dat" ]
check "the earlier settings are kept in the program folder" grep -q 'mins=420000' "$program_dir/settings.ini"
check "nothing new was written beside the built executable" \
    bash -c "[ \"\$(ls '$copy/build/app' | grep -cE '^(sitelist.dat|settings.ini)')\" -eq 2 ]"

# The second run keeps the program folder's files, even when the build folder is gone.
list_before=$(md5sum <"$program_dir/sitelist.dat")
rm -rf "$copy/build"
check "a run after a clean build" run_once "$work/run2.out"
check "the list survived the clean build" \
    bash -c "[ -s '$program_dir/sitelist.dat' ] && [ \"\$(md5sum <'$program_dir/sitelist.dat')\" = '$list_before' ]"
check "the settings survived the clean build" grep -q 'mins=420000' "$program_dir/settings.ini"
if [ "$failed" -ne 0 ]; then
    tail -n 20 "$work/run1.out" "$work/run2.out"
fi

# --- The checkout moved away: the program folder holds all the program needs ------------------------------------
mv "$copy" "$work/moved"
# The modules load from the program folder alone (each carries its own copy of what it uses of ours).
load_module() {
    [ -f "$program_dir/$1" ] &&
        su -s /bin/bash "$user" -c "python3 -c 'import ctypes, os; ctypes.CDLL(\"$program_dir/$1\", os.RTLD_NOW)'"
}
check "the Site History window's module is in the program folder and loads" load_module velmora-history-window.so
check "the keyring module is in the program folder and loads" load_module velmora-keyring.so
start_moved() {
    su -s /bin/bash "$user" -c "cd '$program_dir' && exec env HOME='$work/home' QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR= ./velmora" >"$work/moved.out" 2>&1 &
    program_pid=$!
    local child=''
    wait_for 20 bash -c "[ \"\$(readlink /proc/\$(pgrep -P $program_pid)/exe)\" = '$program_dir/velmora' ]" &&
        child=$(pgrep -P "$program_pid")
    sleep 2
    if [ -z "$child" ] || ! kill -TERM "$child" 2>/dev/null; then
        cat "$work/moved.out"
        return 1
    fi
    wait "$program_pid"
    local status=$?
    program_pid=
    [ "$status" -eq 0 ] || cat "$work/moved.out"
    [ "$status" -eq 0 ]
}
check "the program starts from its folder with the checkout moved away" start_moved
mv "$work/moved" "$copy"

check "the checkout's own files and git objects keep their owners" owners_kept

finish_checks scripts
