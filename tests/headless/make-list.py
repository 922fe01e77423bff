#!/usr/bin/env python3
"""Writes a list file: make-list.py OUT NAME=ADDRESS... (NAME= alone: an entry without an address)."""
import struct
import sys
import zlib


def field(text):
    data = text.encode("utf-8")[:255]
    return data + b"\0" * (256 - len(data))


rows = []
for arg in sys.argv[2:]:
    name, _, address = arg.partition("=")
    subs = ["Not yet checked"] + ([address] if address else [])
    rows.append(field(name) + struct.pack("<i", len(subs)) + b"".join(field(s) for s in subs))
with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<Bi", 1, len(rows)) + zlib.compress(b"".join(rows), 9))
