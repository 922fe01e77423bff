#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An ICMP echo responder for a peer namespace, whose replies come late, uneven, lost or twice, as a poor link's do.

Run it as root inside the peer's namespace with the kernel's own echo replies turned off there
(sysctl net.ipv4.icmp_echo_ignore_all=1, and net.ipv6.icmp.echo_ignore_all=1 for --ipv6). It answers every echo
request sent to an address of the namespace (or only those inside --answer ranges) from that address.

Options (every one of them can also be set by a line "name=value" in the --control file):
  --delay MS         each reply waits this long (decimals allowed)
  --jitter MS        and up to this much more or less, evenly spread (never below zero in total)
  --loss PERCENT     this share of requests gets no reply
  --duplicate PERCENT  this share of replies is sent twice
  --seed N           the fate of a request (its delay, whether it is lost or doubled) follows from N, its
                     destination and its place in its flow alone, so that two programs sending the same number of
                     echoes to the same address, one after the other, meet the same link, reply for reply
  --even             losses and duplicates come at even places in each flow (with 20 %, every fifth request is
                     lost), so that five echoes lose exactly one; with --seed the delays stay seeded
  --answer CIDR      answer only destinations in this range (repeatable; IPv4 or IPv6)
  --control FILE     read at the start and again on SIGUSR1 (which also starts every flow afresh); lines
                     "delay=50", "jitter=10", "loss=20", "duplicate=0", "even=1", "seed=7"; other lines are ignored
  --ready FILE       written once the sockets are open
  --ipv6             answer ICMPv6 echo requests too
  --log FILE         one line per request: time, source, destination, identifier, sequence, fate
A flow is the requests from one source address to one destination, whatever their identifiers (a program may send
each echo from a socket of its own); its place counts from 0. SIGUSR2 starts every flow afresh without reading the
control file: send it between two programs that should meet the same link.
"""
import argparse
import hashlib
import heapq
import ipaddress
import os
import random
import select
import signal
import socket
import struct
import sys
import time

sys.dont_write_bytecode = True  # the checkout stays as it is
from icmp_echo import ipv4_echo_reply  # noqa: E402

IPV6_RECVPKTINFO = getattr(socket, "IPV6_RECVPKTINFO", 49)
IPV6_PKTINFO = getattr(socket, "IPV6_PKTINFO", 50)
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def arrival(ancillary):
    """When the kernel received the datagram, on time.monotonic(), from its SO_TIMESTAMPNS stamp; now without one.
    A reply's delay runs from there, so that the responder's own lateness in reading does not add to it."""
    now = time.monotonic()
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            age = time.time() - (seconds + nanoseconds / 1e9)
            return now - min(max(age, 0.0), 1.0)
    return now


def ipv4_reply(source, destination, icmp_request):
    """The reply from DESTINATION back to SOURCE (both packed), with the request's identifier, sequence and data."""
    return ipv4_echo_reply(destination, source, icmp_request[4:])


class Link:
    """What happens to each request: its settings, and the place of each flow's next request."""

    def __init__(self):
        self.delay = 0.0
        self.jitter = 0.0
        self.loss = 0.0
        self.duplicate = 0.0
        self.seed = None
        self.even = False
        self.flows = {}

    def set(self, name, value):
        if name == "delay":
            self.delay = max(0.0, float(value))
        elif name == "jitter":
            self.jitter = max(0.0, float(value))
        elif name == "loss":
            self.loss = min(100.0, max(0.0, float(value)))
        elif name == "duplicate":
            self.duplicate = min(100.0, max(0.0, float(value)))
        elif name == "seed":
            self.seed = None if value in ("", "none") else int(value)
        elif name == "even":
            self.even = value not in ("", "0", "no", "false")

    def read(self, path):
        try:
            with open(path, encoding="utf-8") as control:
                for line in control:
                    name, sep, value = line.strip().partition("=")
                    if sep:
                        try:
                            self.set(name.strip(), value.strip())
                        except ValueError:
                            print("echo-responder: ignored %r" % line.strip(), file=sys.stderr)
        except OSError as error:
            print("echo-responder: %s: %s" % (path, error.strerror), file=sys.stderr)

    def restart(self):
        self.flows = {}

    @staticmethod
    def evenly(place, percent):
        """Whether the request at PLACE is one of the PERCENT per hundred, spread evenly (the last of each group)."""
        return int((place + 1) * percent / 100.0 + 1e-9) > int(place * percent / 100.0 + 1e-9)

    def fate(self, source, destination):
        """(lost, copies, delay in seconds) for the next request of this flow."""
        key = (source, destination)
        place = self.flows.get(key, 0)
        self.flows[key] = place + 1
        if self.seed is not None:
            digest = hashlib.sha256(b"%d|%s|%d" % (self.seed, destination, place)).digest()
            draws = [int.from_bytes(digest[i:i + 8], "big") / 2.0 ** 64 for i in (0, 8, 16)]
        else:
            draws = [random.random() for _ in range(3)]
        if self.even:
            lost = self.evenly(place, self.loss)
            doubled = self.evenly(place, self.duplicate)
        else:
            lost = draws[0] * 100.0 < self.loss
            doubled = draws[1] * 100.0 < self.duplicate
        delay = self.delay + (draws[2] * 2.0 - 1.0) * self.jitter
        return lost, 2 if doubled else 1, max(0.0, delay) / 1000.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--delay", default="0")
    parser.add_argument("--jitter", default="0")
    parser.add_argument("--loss", default="0")
    parser.add_argument("--duplicate", default="0")
    parser.add_argument("--seed", default="none")
    parser.add_argument("--even", action="store_true")
    parser.add_argument("--answer", action="append", default=[])
    parser.add_argument("--control")
    parser.add_argument("--ready")
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--log")
    options = parser.parse_args()

    link = Link()
    for name in ("delay", "jitter", "loss", "duplicate", "seed"):
        link.set(name, getattr(options, name))
    link.even = options.even
    if options.control:
        link.read(options.control)
    ranges = [ipaddress.ip_network(text, strict=False) for text in options.answer]

    wanted = {"reload": False, "restart": False}
    signal.signal(signal.SIGUSR1, lambda *_: wanted.update(reload=True))
    signal.signal(signal.SIGUSR2, lambda *_: wanted.update(restart=True))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # A signal wakes the wait below at once, so that new settings apply from the next request on.
    wakeup, wakeup_writer = socket.socketpair()
    wakeup.setblocking(False)
    wakeup_writer.setblocking(False)
    signal.set_wakeup_fd(wakeup_writer.fileno())

    receiver = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    receiver.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sender = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_HDRINCL, 1)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sockets = [receiver, wakeup]
    receiver6 = None
    if options.ipv6:
        receiver6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
        receiver6.setsockopt(socket.IPPROTO_IPV6, IPV6_RECVPKTINFO, 1)
        receiver6.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        receiver6.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        # Echo requests only (type 128): the filter is a bitmap of the types to block.
        blocked = [0xFFFFFFFF] * 8
        blocked[128 >> 5] &= ~(1 << (128 & 31))
        receiver6.setsockopt(socket.IPPROTO_ICMPV6, 1, struct.pack("8I", *blocked))
        sockets.append(receiver6)
    log = open(options.log, "a", buffering=1, encoding="utf-8") if options.log else None
    if options.ready:
        with open(options.ready, "w", encoding="utf-8") as ready:
            ready.write("%d\n" % os.getpid())

    pending = []  # (due, order, family, packet, source address, destination address for IPv6)
    order = 0
    while True:
        if wanted["reload"]:
            wanted["reload"] = False
            if options.control:
                link.read(options.control)
            link.restart()
        if wanted["restart"]:
            wanted["restart"] = False
            link.restart()
        timeout = max(0.0, pending[0][0] - time.monotonic()) if pending else None
        try:
            ready, _, _ = select.select(sockets, [], [], timeout)
        except InterruptedError:
            continue
        if wakeup in ready:
            try:
                wakeup.recv(4096)
            except BlockingIOError:
                pass
            ready.remove(wakeup)
            continue
        for sock in ready:
            # Read everything waiting, so that a burst's replies are timed from when each request came.
            while True:
                try:
                    data, ancillary, _, peer = sock.recvmsg(65536, 256, socket.MSG_DONTWAIT)
                except (BlockingIOError, InterruptedError):
                    break
                arrived = arrival(ancillary)
                if sock is receiver:
                    if len(data) < 20:
                        continue
                    header_length = (data[0] & 0x0F) * 4
                    icmp = data[header_length:]
                    if len(icmp) < 8 or icmp[0] != 8 or icmp[1] != 0:
                        continue
                    source, destination = data[12:16], data[16:20]
                    family = socket.AF_INET
                else:
                    icmp = data
                    if len(icmp) < 8 or icmp[0] != 128:
                        continue
                    source = socket.inet_pton(socket.AF_INET6, peer[0].split("%")[0])
                    destination = None
                    for level, kind, value in ancillary:
                        if level == socket.IPPROTO_IPV6 and kind == IPV6_PKTINFO and len(value) >= 16:
                            destination = value[:16]
                    if destination is None:
                        continue
                    family = socket.AF_INET6
                    scope = peer[3]
                address = ipaddress.ip_address(destination)
                if ranges and not any(address in r for r in ranges if r.version == address.version):
                    continue
                ident, sequence = struct.unpack("!HH", icmp[4:8])
                lost, copies, delay = link.fate(source, destination)
                if log:
                    log.write("%.6f %s %s %d %d %s\n" % (
                        arrived, ipaddress.ip_address(source), address, ident, sequence,
                        "lost" if lost else "%.3fms%s" % (delay * 1000, " x2" if copies > 1 else "")))
                if lost:
                    continue
                if family == socket.AF_INET:
                    reply = ipv4_reply(source, destination, icmp)
                    target = (socket.inet_ntoa(source), 0)
                else:
                    # The kernel fills in the ICMPv6 checksum of a raw socket's packets.
                    reply = b"\x81\0\0\0" + icmp[4:]
                    target = (socket.inet_ntop(socket.AF_INET6, source), 0, 0, scope)
                for _ in range(copies):
                    order += 1
                    heapq.heappush(pending, (arrived + delay, order, family, reply, target, destination))
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, family, reply, target, destination = heapq.heappop(pending)
            try:
                if family == socket.AF_INET:
                    sender.sendto(reply, target)
                else:
                    info = destination + struct.pack("I", 0)
                    receiver6.sendmsg([reply], [(socket.IPPROTO_IPV6, IPV6_PKTINFO, info)], 0, target)
            except OSError as error:
                print("echo-responder: reply to %s: %s" % (target[0], error.strerror), file=sys.stderr)


if __name__ == "__main__":
    main()
