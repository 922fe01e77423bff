# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Pieces every test runner uses: the command-line and root checks, counting checks and test binaries into the final
# "name: N passed, N failed, N skipped" line, waiting for something to come up, ending what the run started, the run's own
# users, and D-Bus buses of the run's own. Source it from a runner; besides functions it sets only the counters that
# check adds to (passed, failed, skipped) and the list of expected skips (EXPECTED_SKIPS) when the runner has not.

# Sourced once, also where a runner sources several helpers that each use it.
[ -z "${VELMORA_TEST_COMMON:-}" ] || return 0
VELMORA_TEST_COMMON=1

passed=${passed:-0}
failed=${failed:-0}
skipped=${skipped:-0}
# The skips a runner expects where it runs (a route that has no flooding peer, say), as extended regular expressions
# matched against Qt's "Class::function(row) reason". Any other skip counts as a failure: a broken set-up that turns
# tests into skips must not pass.
[ -n "${EXPECTED_SKIPS+set}" ] || EXPECTED_SKIPS=()

# Prints the final line of a runner that could not run its tests: "NAME: 0 passed, 1 failed" (without the name
# when NAME is empty).
setup_failed_line() {
    echo "${1:+$1: }0 passed, 1 failed"
}

# fail_setup NAME MESSAGE [LOG...]: says why the runner cannot go on (and shows the logs that exist), prints the
# final line and ends the runner with 1.
fail_setup() {
    local name=$1 message=$2 log
    shift 2
    echo "$name: $message" >&2
    for log in "$@"; do
        [ -f "$log" ] && cat "$log" >&2
    done
    setup_failed_line "$name"
    exit 1
}

# require_root NAME SCRIPT WHY: ends the runner with 1 unless it runs as root.
require_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    echo "$2 needs root ($3)" >&2
    setup_failed_line "$1"
    exit 1
}

# Waits up to $1 whole seconds for the command after it to succeed.
wait_for() {
    local limit=$1
    shift
    local end=$(($(date +%s%N) + ${limit%.*} * 1000000000))
    while ! "$@" 2>/dev/null; do
        [ "$(date +%s%N)" -ge "$end" ] && return 1
        sleep 0.05
    done
}

# check NAME COMMAND...: runs the command, counts and prints the outcome. A failing command may print why.
check() {
    local name=$1 why
    shift
    why=$(mktemp "${TMPDIR:-/tmp}/velmora-check.XXXXXX")
    # In this shell, not a subshell: the checks wait for programs that are this shell's children, and set variables.
    if "$@" >"$why" 2>&1; then
        passed=$((passed + 1))
        echo "PASS: $name"
    else
        failed=$((failed + 1))
        echo "FAIL: $name"
        sed 's/^/    /' "$why"
    fi
    rm -f "$why"
}

# finish_checks NAME: prints the final line from the check counters and ends the runner, with 0 when nothing
# failed.
finish_checks() {
    echo "${1:+$1: }$passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
    exit
}

# log_counts KIND LOG STATUS: "PASSED FAILED SKIPPED" from the closing line in LOG of a ctest run (KIND ctest: the
# tests it reports as skipped are not among the passed) or of a Qt test binary (KIND qtest, its "Totals:" line),
# with a failed run (STATUS not 0) that reports no failure counted as one (for ctest, one of its tests). Fails when
# LOG has no closing line.
log_counts() {
    local line p f s=0 total=
    if [ "$1" = ctest ]; then
        line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$2" | tail -n 1)
        [ -n "$line" ] || return 1
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
        s=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)[[:space:]]*$' "$2")
    else
        line=$(grep -E '^Totals: [0-9]+ passed, [0-9]+ failed' "$2" | tail -n 1)
        [ -n "$line" ] || return 1
        p=$(sed -E 's/^Totals: ([0-9]+) passed.*/\1/' <<<"$line")
        f=$(sed -E 's/^Totals: [0-9]+ passed, ([0-9]+) failed.*/\1/' <<<"$line")
        if [[ $line =~ ([0-9]+)\ skipped ]]; then
            s=${BASH_REMATCH[1]}
        fi
    fi
    if [ "$3" -ne 0 ] && [ "$f" -eq 0 ]; then
        f=1
    fi
    [ -z "$total" ] || p=$((total - f - s))
    echo "$p $f $s"
}

# qt_skips FILE...: the skips Qt test binaries report in FILE (a binary's own output, or ctest's JUnit file, which
# holds the output of every test), one "Class::function(row) reason" a line.
qt_skips() {
    grep -hoE 'SKIP   : .*' "$@" 2>/dev/null | sed -E 's/^SKIP   : //'
}

# unexpected_skips FILE...: those of qt_skips that match none of EXPECTED_SKIPS, and the tests a ctest log in FILE
# reports as skipped (none is ever expected), each with a line that says so.
unexpected_skips() {
    local line pattern expected
    while IFS= read -r line; do
        expected=
        for pattern in "${EXPECTED_SKIPS[@]}"; do
            if [[ $line =~ $pattern ]]; then
                expected=1
                break
            fi
        done
        [ -n "$expected" ] || echo "unexpected skip: $line"
    done < <(qt_skips "$@")
    grep -hE '^[[:space:]]*[0-9]+ - .*\(Skipped\)[[:space:]]*$' "$@" 2>/dev/null | sed -E 's/^[[:space:]]*/unexpected skip: /'
}

# run_ctest NAME LOG CTEST-COMMAND...: runs ctest (through whatever command prefix it is given, which must end in
# ctest's own arguments), shows and keeps its output in LOG, then prints the final line "NAME: N passed, N failed,
# N skipped" and returns 0 when nothing failed. A run without ctest's closing line counts as one failure, and so
# does each unexpected skip, also one inside a test binary (found in the JUnit file LOG.xml).
run_ctest() {
    local name=$1 log=$2 status counts p f s q unexpected
    shift 2
    rm -f "$log.xml"
    "$@" --output-junit "$log.xml" --test-output-size-passed 4194304 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    counts=$(log_counts ctest "$log" "$status") || counts="0 1 0"
    read -r p f s <<<"$counts"
    q=$(qt_skips "$log.xml" | wc -l)
    unexpected=$(unexpected_skips "$log" "$log.xml")
    if [ -n "$unexpected" ]; then
        echo "$unexpected"
        f=$((f + $(wc -l <<<"$unexpected")))
    fi
    echo "$name: $p passed, $f failed, $((s + q)) skipped"
    [ "$f" -eq 0 ]
}

# run_qtest NAME LOG COMMAND...: runs a Qt test binary with its output in LOG, shows what is not a pass (the last
# 40 lines of it) and adds its totals to the check counters; each unexpected skip counts as a failure. A run that
# ends without totals counts as one failure.
run_qtest() {
    local name=$1 log=$2 status counts p f s unexpected
    shift 2
    "$@" >"$log" 2>&1
    status=$?
    grep -vE '^(PASS|QDEBUG|QWARN).*' "$log" | grep -vE '^\s*$' | tail -n 40
    if ! counts=$(log_counts qtest "$log" "$status"); then
        echo "$name ended without results (exit $status)"
        failed=$((failed + 1))
        return 1
    fi
    read -r p f s <<<"$counts"
    unexpected=$(unexpected_skips "$log")
    if [ -n "$unexpected" ]; then
        echo "$unexpected"
        f=$((f + $(wc -l <<<"$unexpected")))
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
}

# stop_process PID [SIGNAL]: ends a process this run started and waits for it; an empty PID is nothing to do.
stop_process() {
    [ -n "${1:-}" ] || return 0
    kill "-${2:-TERM}" "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

# run_folder NAME: $work, a folder of the run's own, and $pids, the processes it starts; at the end every one of them
# is stopped and the folder removed. An interrupt ends the run.
run_folder() {
    work=$(mktemp -d "/tmp/velmora-$1.XXXXXX")
    pids=()
    trap run_folder_cleanup EXIT
    trap 'exit 1' INT TERM
}
run_folder_cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        stop_process "$pid"
    done
    rm -rf "$work"
}

# Waits up to $1 seconds for the program ($APP_PID) to end; sets EXIT_CODE and clears APP_PID. Kills it when it
# does not end in time.
wait_exit() {
    local end=$((SECONDS + $1))
    EXIT_CODE=
    while kill -0 "$APP_PID" 2>/dev/null; do
        if [ $SECONDS -ge $end ]; then
            kill -KILL "$APP_PID" 2>/dev/null
            wait "$APP_PID" 2>/dev/null
            APP_PID=
            return 1
        fi
        sleep 0.05
    done
    wait "$APP_PID"
    EXIT_CODE=$?
    APP_PID=
}

# Ends the program ($APP_PID) at once, if it runs, and clears APP_PID.
kill_program() {
    [ -n "$APP_PID" ] || return 0
    kill -KILL "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    APP_PID=
}

# test_user_add NAME USERADD-OPTION...: makes a user of this run (the name must be unique per run, such as one
# ending in $$). Only users made here are removed by test_users_remove.
TEST_USERS_MADE=()
test_user_add() {
    local name=$1
    shift
    useradd "$@" "$name" || return 1
    TEST_USERS_MADE+=("$name")
}

# test_user_remove NAME: removes the user NAME if this run made it.
test_user_remove() {
    local name kept=()
    for name in "${TEST_USERS_MADE[@]}"; do
        if [ "$name" = "$1" ]; then
            userdel "$name" 2>/dev/null
        else
            kept+=("$name")
        fi
    done
    TEST_USERS_MADE=("${kept[@]}")
    return 0
}

# Removes every user this run made.
test_users_remove() {
    local name
    for name in "${TEST_USERS_MADE[@]}"; do
        userdel "$name" 2>/dev/null
    done
    TEST_USERS_MADE=()
    return 0
}

# start_bus SOCKET LOG [COMMAND...]: a D-Bus bus on the socket SOCKET, started through COMMAND when given (as
# another user, say). It has the session bus's configuration, or the file $BUS_CONFIG when set. Sets BUS_PID; fails
# when the socket does not appear within 10 seconds.
start_bus() {
    local socket=$1 log=$2 config=--session
    shift 2
    [ -n "${BUS_CONFIG:-}" ] && config=--config-file=$BUS_CONFIG
    "$@" dbus-daemon "$config" --nofork --address="unix:path=$socket" >"$log" 2>&1 &
    BUS_PID=$!
    wait_for 10 test -S "$socket"
}

# start_private_bus NAME: a session bus of the run's own on $work/NAME.socket with no service activation (so nothing
# starts by itself), its log in $work/NAME.log; its process joins $pids.
start_private_bus() {
    cat >"$work/$1.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/$1.socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    BUS_CONFIG=$work/$1.conf start_bus "$work/$1.socket" "$work/$1.log"
    local status=$?
    pids+=("$BUS_PID")
    return $status
}

# start_keyring HOME PASSWORD: gnome-keyring-daemon on the session bus, serving the Secret Service with its keyrings
# under HOME and the login keyring unlocked by PASSWORD (--unlock reads it from stdin, and makes that keyring when
# there is none), its log in $work/keyring.log; its process joins $pids. Fails when the service does not answer
# within 5 seconds.
start_keyring() {
    mkdir -p "$1/run"
    chmod 700 "$1/run"
    printf '%s' "$2" |
        HOME=$1 XDG_DATA_HOME=$1/data XDG_RUNTIME_DIR=$1/run \
            gnome-keyring-daemon --unlock --components=secrets --foreground >"$work/keyring.log" 2>&1 &
    pids+=($!)
    wait_for 5 secrets_served
}
secrets_served() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

# need_build NAME FILE ARG...: the runner's arguments are one build folder that holds FILE (a path inside it);
# sets build to the folder's absolute path. Otherwise prints the usage (and, with a NAME, the final line) and ends
# the runner with 2.
need_build() {
    local name=$1 file=$2
    shift 2
    if [ $# -ne 1 ] || [ ! -e "$1/$file" ]; then
        echo "usage: $0 BUILD_DIR (with $file)" >&2
        [ -z "$name" ] || setup_failed_line "$name"
        exit 2
    fi
    build=$(cd "$1" && pwd)
}
