#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# build-progress.sh LOG COMMAND...: runs a ninja build (through cmake --build) with its whole output in LOG, and
# says how far it has come on the terminal at every tenth of its steps, so that a long build is not a long silence.
# Ends with the command's status. VELMORA_PROGRESS names the build in those lines.
set -uo pipefail
log=$1
shift
"$@" 2>&1 | tee "$log" | awk -v name="${VELMORA_PROGRESS:-build}" '
    $1 ~ /^\[[0-9]+\/[0-9]+\]$/ {
        split(substr($1, 2, length($1) - 2), step, "/")
        tenth = int(10 * step[1] / step[2])
        if (tenth > shown) {
            shown = tenth
            print name ": built " step[1] " of " step[2] " steps"
            fflush()
        }
    }
'
exit "${PIPESTATUS[0]}"
