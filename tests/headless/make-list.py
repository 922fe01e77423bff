#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a list file: make-list.py [--count N] OUT NAME=ADDRESS... (NAME= alone: an entry without an address;
--count: the header announces N rows, whatever the file holds)."""
import struct
import sys
import zlib

args = sys.argv[1:]
count = None
if args[:1] == ["--count"]:
    count = int(args[1])
    args = args[2:]


def field(text):
    data = text.encode("utf-8")[:255]
    return data + b"\0" * (256 - len(data))


rows = []
for arg in args[1:]:
    name, _, address = arg.partition("=")
    subs = ["Not yet checked"] + ([address] if address else [])
    rows.append(field(name) + struct.pack("<i", len(subs)) + b"".join(field(s) for s in subs))
with open(args[0], "wb") as out:
    out.write(struct.pack("<Bi", 1, len(rows) if count is None else count) + zlib.compress(b"".join(rows), 9))
