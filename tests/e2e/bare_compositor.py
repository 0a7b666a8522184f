#!/usr/bin/env python3
"""A Wayland compositor that offers no way to copy the screen.

    bare_compositor.py SOCKET

Listens on the Unix socket SOCKET (made here, open to every user) and
speaks just enough of the Wayland protocol for a client to learn what it
offers: its registry lists a compositor and shared memory, nothing more,
and every round trip is answered. Other requests are read and ignored.
Runs until it is ended.
"""

import os
import socket
import struct
import sys
import threading

# name, interface, version
GLOBALS = [(1, "wl_compositor", 4), (2, "wl_shm", 1)]

DISPLAY_ID = 1
# Requests of wl_display, events of wl_display, wl_registry and wl_callback.
SYNC, GET_REGISTRY = 0, 1
DELETE_ID = 1
GLOBAL = 0
DONE = 0


def message(sender, opcode, payload=b""):
    """One event: the sender's id, then its size and opcode in one word."""
    return struct.pack("=II", sender, (8 + len(payload)) << 16 | opcode) + payload


def string(text):
    """A Wayland string: its length with the NUL, the bytes, padded to 4."""
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def serve(conn):
    pending = b""
    serial = 0
    with conn:
        while True:
            try:
                data = conn.recv(4096)
            except OSError:
                return
            if not data:
                return
            pending += data
            out = b""
            while len(pending) >= 8:
                target, word = struct.unpack_from("=II", pending)
                size, opcode = word >> 16, word & 0xFFFF
                if size < 8 or len(pending) < size:
                    break
                args, pending = pending[8:size], pending[size:]
                if target != DISPLAY_ID:
                    continue
                (new_id,) = struct.unpack_from("=I", args)
                if opcode == SYNC:
                    serial += 1
                    out += message(new_id, DONE, struct.pack("=I", serial))
                    out += message(DISPLAY_ID, DELETE_ID, struct.pack("=I", new_id))
                elif opcode == GET_REGISTRY:
                    for name, interface, version in GLOBALS:
                        out += message(new_id, GLOBAL,
                                       struct.pack("=I", name) + string(interface) +
                                       struct.pack("=I", version))
            if out:
                try:
                    conn.sendall(out)
                except OSError:
                    return


def main():
    path = sys.argv[1]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o777)
    server.listen()
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
