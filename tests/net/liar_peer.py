#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A peer that answers every echo request first with a reply carrying another request's sequence number, then,
after a delay, with the right reply twice. Run inside its namespace with the kernel's own echo answers turned off.
Usage: liar_peer.py DELAY_MS"""
import random
import select
import socket
import struct
import sys
import time

DELAY = int(sys.argv[1]) / 1000.0 if len(sys.argv) > 1 else 0.3


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def packet(source, destination, ident, sequence, payload):
    icmp = struct.pack("!BBHHH", 0, 0, 0, ident, sequence) + payload
    icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), random.randrange(65536), 0, 64, 1, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + icmp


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
