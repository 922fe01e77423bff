#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A peer that answers every echo request first with a reply carrying another request's sequence number, then,
after a delay, with the right reply twice. Run inside its namespace with the kernel's own echo answers turned off.
Usage: liar_peer.py DELAY_MS"""
import os
import select
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True  # the checkout stays as it is
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from icmp_echo import ipv4_echo_reply  # noqa: E402

DELAY = int(sys.argv[1]) / 1000.0 if len(sys.argv) > 1 else 0.3


def packet(source, destination, ident, sequence, payload):
    return ipv4_echo_reply(socket.inet_aton(source), socket.inet_aton(destination),
                           struct.pack("!HH", ident, sequence) + payload)


def main():
    receiver = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    sender = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    pending = []
    last_sequence = None
    while True:
        timeout = max(0.0, min(p[0] for p in pending) - time.monotonic()) if pending else None
        ready, _, _ = select.select([receiver], [], [], timeout)
        if ready:
            data, _ = receiver.recvfrom(4096)
            header_length = (data[0] & 0x0F) * 4
            icmp = data[header_length:]
            if len(icmp) >= 8 and icmp[0] == 8:
                source = socket.inet_ntoa(data[12:16])
                destination = socket.inet_ntoa(data[16:20])
                ident, sequence = struct.unpack("!HH", icmp[4:8])
                payload = icmp[8:]
                wrong = last_sequence if last_sequence is not None and last_sequence != sequence else sequence ^ 0x5A5A
                last_sequence = sequence
                right = packet(destination, source, ident, sequence, payload)
                sender.sendto(packet(destination, source, ident, wrong, payload), (source, 0))
                due = time.monotonic() + DELAY
                pending.append((due, right, source))
                pending.append((due, right, source))
        now = time.monotonic()
        for item in [p for p in pending if p[0] <= now]:
            pending.remove(item)
            sender.sendto(item[1], (item[2], 0))


if __name__ == "__main__":
    main()
