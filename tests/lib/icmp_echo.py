# SPDX-License-Identifier: GPL-3.0-or-later
"""The IPv4 echo replies the test peers send through a raw socket with IP_HDRINCL: the checksum and the packet."""
import random
import struct


def checksum(data):
    """The Internet checksum (RFC 1071) of DATA."""
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ipv4_echo_reply(source, destination, rest):
    """An IPv4 packet from SOURCE to DESTINATION (both packed) holding an echo reply whose bytes after the checksum
    are REST: the identifier, the sequence number and the data."""
    icmp = b"\0\0\0\0" + rest
    icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), random.randrange(65536), 0, 64, 1, 0,
                         source, destination)
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + icmp
