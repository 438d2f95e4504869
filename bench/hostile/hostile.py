#!/usr/bin/env python3
"""Hostile connections against a port owner's socket, then one honest greeting.

    hostile.py SOCKET [COUNT] [--kinds fds,silent,close] [--silent-batch N]

COUNT connections (default 10000) are shared out evenly among the kinds:
  fds     a first notice the owner must reject (a message before the greeting,
          a greeting of the wrong version, a greeting of an unsealed memfd),
          each carrying a memfd
  silent  connect and say nothing; held in batches until the owner drops them
  close   connect and close at once
Afterwards a well-formed greeting must still be answered with the owner's
greeting and its arena. Prints one line per kind with its time and how many
the owner dropped, and "honest greeting: answered" or exits 1. The notice
kinds and the arena base come from the programs' headers (wire/wire_constants.py,
which needs a C++ compiler).
"""
import argparse
import os
import resource
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "wire"))
import wire_constants  # noqa: E402

try:
    WIRE = wire_constants.load()
except RuntimeError as failure:
    sys.exit(str(failure))
HELLO, PUTMSG = WIRE["noticeHello"], WIRE["noticePutMsg"]
VERSION = WIRE["protocolVersion"]
PEER_BASE = WIRE["connectingArenaBase"]
ARENA_BYTES = 1 << 16


def notice(kind, a=0, b=0, c=0):
    return struct.pack(">IIII", kind, a, b, c)


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    return s


def memfd(sealed):
    fd = os.memfd_create("hostile", os.MFD_CLOEXEC | os.MFD_ALLOW_SEALING)
    os.ftruncate(fd, ARENA_BYTES)
    if sealed:
        import fcntl
        fcntl.fcntl(fd, fcntl.F_ADD_SEALS, fcntl.F_SEAL_SHRINK | fcntl.F_SEAL_GROW)
    return fd


def closed_by_owner(s, end):
    """True when the owner closes the connection before the monotonic time `end`."""
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([s], [], [], left)
        if not ready:
            return False
        try:
            data, fds, _, _ = socket.recv_fds(s, 64, 4)
        except OSError:
            return True
        for fd in fds:
            os.close(fd)
        if not data:
            return True


def rejected_greetings(path, count):
    """First notices that are refused, each with a descriptor riding along."""
    variants = (
        lambda: (notice(PUTMSG, PEER_BASE, 1), memfd(True)),
        lambda: (notice(HELLO, PEER_BASE, ARENA_BYTES, 99), memfd(True)),
        lambda: (notice(HELLO, PEER_BASE, ARENA_BYTES, VERSION), memfd(False)),
    )
    dropped = 0
    window = []
    for i in range(count):
        data, fd = variants[i % len(variants)]()
        s = connect(path)
        try:
            socket.send_fds(s, [data], [fd])
        except OSError:
            pass
        os.close(fd)
        window.append(s)
        if len(window) >= 64:
            end = time.monotonic() + 10
            for w in window:
                dropped += closed_by_owner(w, end)
                w.close()
            window = []
    end = time.monotonic() + 10
    for w in window:
        dropped += closed_by_owner(w, end)
        w.close()
    return dropped


def silent(path, count, batch):
    dropped = 0
    left = count
    while left:
        n = min(batch, left)
        held = []
        for _ in range(n):
            try:
                held.append(connect(path))
            except OSError:
                break
        end = time.monotonic() + 15
        for s in held:
            dropped += closed_by_owner(s, end)
            s.close()
        left -= n
    return dropped


def connect_and_close(path, count):
    for _ in range(count):
        connect(path).close()
    return None


def honest_greeting(path):
    s = connect(path)
    fd = memfd(True)
    socket.send_fds(s, [notice(HELLO, PEER_BASE, ARENA_BYTES, VERSION)], [fd])
    os.close(fd)
    ready, _, _ = select.select([s], [], [], 10)
    if not ready:
        return False
    data, fds, _, _ = socket.recv_fds(s, 64, 4)
    for passed in fds:
        os.close(passed)
    s.close()
    return len(data) == WIRE["noticeBytes"] and struct.unpack(">I", data[:4])[0] == HELLO and len(fds) == 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("socket")
    parser.add_argument("count", nargs="?", type=int, default=10000)
    parser.add_argument("--kinds", default="fds,silent,close")
    parser.add_argument("--silent-batch", type=int, default=500)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    kinds = [k for k in args.kinds.split(",") if k]
    runs = {"fds": rejected_greetings, "silent": lambda p, n: silent(p, n, args.silent_batch),
            "close": connect_and_close}
    for kind in kinds:
        if kind not in runs:
            sys.exit(f"hostile.py: no kind '{kind}' (fds, silent, close)")
    for i, kind in enumerate(kinds):
        n = args.count // len(kinds) + (1 if i < args.count % len(kinds) else 0)
        started = time.monotonic()
        dropped = runs[kind](args.socket, n)
        verdict = "" if dropped is None else f", {dropped} dropped by the owner"
        print(f"{kind:7s} {n:6d} connections in {time.monotonic() - started:5.1f} s{verdict}", flush=True)
    if not honest_greeting(args.socket):
        print("honest greeting: NOT answered", flush=True)
        sys.exit(1)
    print("honest greeting: answered", flush=True)


if __name__ == "__main__":
    main()
