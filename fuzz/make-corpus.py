#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make-corpus.py [FOLDER]      (default: fuzz/corpus beside this script)

The seeds are made from the wire constants of the host link (notice kinds,
the 56-byte registration, arena bases, the 2048-byte sample block), read
from the programs' own headers through wire/wire_constants.py (which needs a
C++ compiler), and from small pictures of every PNG kind the decoder reads,
plus two JPEGs when ffmpeg is there. The sizes of the targets' own input
formats are read from their sources. Inputs the fuzzers find are not
written here: they stay in the run's work folder. Run it again after the
input format of a target or a wire constant changes, and commit the result.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "wire"))
import wire_constants  # noqa: E402

try:
    WIRE = wire_constants.load()
except RuntimeError as failure:
    sys.exit(str(failure))


def target_constant(source, name):
    """A `constexpr <type> name = <number>;` of a fuzz target's input format."""
    with open(os.path.join(HERE, source)) as f:
        found = re.search(r"constexpr \w+ " + name + r" = (0x[0-9A-Fa-f]+|\d+);", f.read())
    if not found:
        sys.exit(f"make-corpus.py: {source} defines no {name}")
    return int(found.group(1), 0)


PEER_ARENA_INPUT = target_constant("peer_messages_fuzz.cpp", "arenaInput")
PEER_ARENA_BYTES = target_constant("peer_messages_fuzz.cpp", "peerArenaBytes")
RAW_NOTICE = target_constant("peer_messages_fuzz.cpp", "rawNoticeSelector")
PLAYER_ARENA_BYTES = target_constant("sample_reading_fuzz.cpp", "playerArenaBytes")


def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# peer_messages: [arena bytes: 512][notices: selector, a, b, c (13 bytes each)]
def peer_messages(folder):
    w = WIRE
    base = w["connectingArenaBase"]

    def message(task, slots=True, length=w["registrationLength"]):
        m = bytearray(w["registrationLength"])
        m[w["offType"]] = w["NT_MESSAGE"]
        struct.pack_into(">I", m, w["offReplyPort"], 3)
        struct.pack_into(">H", m, w["offLength"], length)
        if slots:
            for field, value in (("offSpareSignalMask", 1 << 28), ("offTask", task), ("offWordSlotA", base + 128),
                                 ("offWordSlotB", base + 132), ("offHostSignalMask", 1 << 27),
                                 ("offBufferSlot", base + 256), ("offReserved48", 0), ("offSamplesSlot", base + 136)):
                struct.pack_into(">I", m, w[field], value)
        return bytes(m)

    def notices(*items):
        return b"".join(bytes([sel]) + struct.pack(">III", a, b, c) for sel, a, b, c in items)

    def arena(*messages):
        a = bytearray(PEER_ARENA_INPUT)
        for offset, m in messages:
            a[offset:offset + len(m)] = m
        return bytes(a)

    put(folder, "register", arena((0, message(7))) + notices((0, 0, 7, 0)))
    put(folder, "unregister", arena((0, message(0, False))) + notices((0, 0, 7, 0)))
    put(folder, "register-then-unregister",
        arena((0, message(7)), (64, message(0, False))) + notices((0, 0, 7, 0), (0, 64, 7, 0)))
    put(folder, "bad-length", arena((0, message(7, length=w["messageHeaderBytes"]))) + notices((0, 0, 7, 0)))
    put(folder, "sent-twice", arena((0, message(7))) + notices((0, 0, 7, 0), (0, 0, 7, 0)))
    put(folder, "two-messages", arena((0, message(7)), (64, message(9))) + notices((0, 0, 7, 0), (0, 64, 9, 0)))
    put(folder, "raw-notice",
        arena((0, message(7))) + notices((0, 0, 7, 0), (RAW_NOTICE | w["noticeReply"], base, 1, 0)))
    put(folder, "second-hello", arena((0, message(7)))
        + notices((RAW_NOTICE | w["noticeHello"], base, PEER_ARENA_BYTES, w["protocolVersion"])))
    put(folder, "signal-to-owner", arena() + notices((RAW_NOTICE | w["noticeSignal"], 0x100, 0xFFFF0000, 0)))


# sample_reading: [selector][address: 4 bytes][the player's arena bytes]
def sample_reading(folder):
    block_bytes = WIRE["sampleBlockBytes"]
    samples = WIRE["sampleBlockFrames"] * 2
    end = PLAYER_ARENA_BYTES
    silent = bytes(block_bytes)
    loud = struct.pack(">h", 32767) * samples
    lowest = struct.pack(">h", -32768) * samples
    ramp = b"".join(struct.pack(">h", (i * 97) % 65536 - 32768) for i in range(samples))
    for name, sel, offset, block in (("silent", 1, 0, silent), ("loud", 1, 0, loud), ("lowest", 1, 64, lowest),
                                     ("ramp-late", 1, end - block_bytes, ramp),
                                     ("past-the-end", 1, end - block_bytes + 1, loud),
                                     ("own-arena", 2, 0, loud), ("null", 3, 0, loud),
                                     ("raw", 0, WIRE["ownerArenaBase"], loud), ("spin-off", 5, 0, ramp)):
        put(folder, name, bytes([sel]) + struct.pack(">I", offset) + bytes(offset if sel % 4 == 1 else 0) + block)


def picture(folder):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    def png(name, width, height, depth, colour, raw_rows, extra=b"", interlace=0):
        head = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
        data = b"".join(b"\0" + r for r in raw_rows)
        put(folder, name, b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(data))
            + chunk(b"IEND", b""))

    os.makedirs(folder, exist_ok=True)
    shutil.copyfile(os.path.join(ROOT, "data", "TumbraData", "ZERLA.png"), os.path.join(folder, "logo.png"))
    png("palette4.png", 5, 3, 4, 3, [bytes([0x12, 0x34, 0x50])] * 3,
        chunk(b"PLTE", bytes(range(48))) + chunk(b"tRNS", b"\0\x80"))
    png("grey16.png", 3, 2, 16, 0, [bytes(range(6))] * 2)
    png("rgb-interlaced.png", 9, 9, 8, 2, [bytes(range(27))] * 9, interlace=1)
    png("grey-alpha.png", 2, 2, 8, 4, [bytes([1, 2, 3, 4])] * 2)
    png("rgba.png", 2, 1, 8, 6, [bytes(range(8))])
    if shutil.which("ffmpeg"):
        for name, size, extra in (("colour.jpg", "24x16", []), ("grey.jpg", "17x9", ["-pix_fmt", "gray"])):
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"testsrc=size={size}",
                            "-frames:v", "1", *extra, os.path.join(folder, name)], check=True)


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    for target, make in (("peer_messages", peer_messages), ("sample_reading", sample_reading),
                         ("picture", picture)):
        make(os.path.join(top, target))
        print(f"make-corpus.py: {os.path.join(top, target)}: {len(os.listdir(os.path.join(top, target)))} seeds")


if __name__ == "__main__":
    main()
