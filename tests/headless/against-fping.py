#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Compares the headless check's JSON lines with fping -C on the same targets.
Usage: against-fping.py JSON_LINES FPING_OUTPUT SAMPLES TOLERANCE_MS ADDRESS=LOSS...
Each ADDRESS must appear in both, with the LOSS given (a fraction) in both; where any echo was answered, the
median round trip must be within TOLERANCE_MS of fping's, and min <= median <= max; where none was, the figures
are null and the state "down"."""
import json
import statistics
import sys

lines, fping_file, samples, tolerance = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
wanted = dict((a, float(l)) for a, _, l in (arg.partition("=") for arg in sys.argv[5:]))
ours = {}
for line in open(lines, encoding="utf-8"):
    row = json.loads(line)
    ours[row["address"]] = row
theirs = {}
for line in open(fping_file, encoding="utf-8"):
    address, sep, values = line.partition(" : ")
    if sep:
        theirs[address.strip()] = [None if v == "-" else float(v) for v in values.split()]

problems = []
for address, loss in wanted.items():
    row, times = ours.get(address), theirs.get(address)
    if row is None or times is None:
        problems.append("%s: missing (ours %r, fping %r)" % (address, row, times))
        continue
    if len(times) != samples:
        problems.append("%s: fping printed %d times" % (address, len(times)))
    answered = [t for t in times if t is not None]
    their_loss = 1 - len(answered) / len(times)
    print("%-12s ours loss %.2f median %s min %s max %s | fping loss %.2f median %s" % (
        address, row["loss"], row["rtt_median_ms"], row["rtt_min_ms"], row["rtt_max_ms"], their_loss,
        statistics.median(answered) if answered else None))
    if abs(row["loss"] - loss) > 1e-9 or abs(their_loss - loss) > 1e-9:
        problems.append("%s: loss %s, fping %s, want %s" % (address, row["loss"], their_loss, loss))
    if answered:
        median = row["rtt_median_ms"]
        if median is None or abs(median - statistics.median(answered)) > tolerance:
            problems.append("%s: median %s, fping %s" % (address, median, statistics.median(answered)))
        elif not row["rtt_min_ms"] <= median <= row["rtt_max_ms"]:
            problems.append("%s: median %s outside %s-%s" % (address, median, row["rtt_min_ms"], row["rtt_max_ms"]))
        if row["state"] != "up" or row["rtt_ms"] != int(median):
            problems.append("%s: state %s, rtt_ms %s" % (address, row["state"], row["rtt_ms"]))
    elif any(row[k] is not None for k in ("rtt_min_ms", "rtt_median_ms", "rtt_max_ms", "rtt_mdev_ms")) \
            or row["state"] != "down":
        problems.append("%s: figures without a reply: %r" % (address, row))
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
