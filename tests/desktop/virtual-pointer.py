#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Gives a headless sway session a pointer: creates one virtual pointer device (wlr-virtual-pointer) and keeps it
while this program runs. With no pointer device the seat offers clients no pointer at all, and the presses that
`swaymsg seat - cursor press` makes would reach nobody.

Speaks the Wayland wire protocol itself (a few requests), so it needs nothing beyond Python. Prints "ready" once
the device exists and keeps it until it is ended by a signal."""

import os
import signal
import socket
import struct
import sys


def message(obj, opcode, payload=b""):
    return struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def main():
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    # wl_display.get_registry (new id 2), then wl_display.sync (new id 3) to learn when the globals are all in.
    sock.sendall(message(1, 1, struct.pack("<I", 2)) + message(1, 0, struct.pack("<I", 3)))
    globals_ = {}
    buffer = b""
    done = False
    while not done:
        chunk = sock.recv(65536)
        if not chunk:
            sys.exit("the compositor closed the connection")
        buffer += chunk
        while len(buffer) >= 8:
            obj, word = struct.unpack_from("<II", buffer)
            size = word >> 16
            if len(buffer) < size:
                break
            body, buffer = buffer[8:size], buffer[size:]
            if obj == 2 and (word & 0xFFFF) == 0:  # wl_registry.global(name, interface, version)
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                globals_[interface] = (name, version)
            elif obj == 3:  # wl_callback.done
                done = True
    for needed in ("wl_seat", "zwlr_virtual_pointer_manager_v1"):
        if needed not in globals_:
            sys.exit(f"the compositor offers no {needed}")
    seat_name, seat_version = globals_["wl_seat"]
    manager_name, _ = globals_["zwlr_virtual_pointer_manager_v1"]
    requests = (
        # wl_registry.bind(name, interface, version, new id)
        message(2, 0, struct.pack("<I", seat_name) + string("wl_seat") + struct.pack("<II", min(seat_version, 5), 4))
        + message(2, 0, struct.pack("<I", manager_name) + string("zwlr_virtual_pointer_manager_v1")
                  + struct.pack("<II", 1, 5))
        # zwlr_virtual_pointer_manager_v1.create_virtual_pointer(seat, new id)
        + message(5, 0, struct.pack("<II", 4, 6))
        + message(1, 0, struct.pack("<I", 7))
    )
    sock.sendall(requests)
    # Wait for the second sync: by then the device is made.
    buffer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            sys.exit("the compositor closed the connection")
        buffer += chunk
        found = False
        while len(buffer) >= 8:
            obj, word = struct.unpack_from("<II", buffer)
            size = word >> 16
            if len(buffer) < size:
                break
            buffer = buffer[size:]
            found = found or obj == 7
        if found:
            break
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
