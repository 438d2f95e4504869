#!/usr/bin/env python3
"""Draws Tumbra's logo and writes it as an RGBA PNG.

The logo is a square tile: an opaque dark frame around a warm gradient that
lets some of the background through, a light ring and a tumbling box outline
in its middle. The frame is opaque on purpose: the renderer's first frame in
a new GL context samples only the picture's top row and left column, which
therefore must show something. Only the standard
library is used (zlib for the PNG stream), and the output is the same on
every run, so the committed pictures can be checked against this script:

    scripts/make-logo.py data/TumbraData/ZERLA.png data/PirlowData/ZERLA.png
"""
import math
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# The box outline: a square turned by 30 degrees, and its inner diagonal.
ANGLE = math.radians(30)
HALF = 0.36


def near_box(x, y):
    c, s = math.cos(ANGLE), math.sin(ANGLE)
    u, v = c * x + s * y, -s * x + c * y
    edge = max(abs(u), abs(v))
    outline = abs(edge - HALF) < 0.045
    diagonal = abs(u - v) < 0.04 and edge < HALF
    return outline or diagonal


def sample(x, y):
    """Colour (r, g, b, a) in 0..1 at a point of the square [-1, 1]^2."""
    if max(abs(x), abs(y)) > 0.88:
        return (0.16, 0.06, 0.3, 1.0)  # the frame
    r = math.hypot(x, y)
    if 0.7 < r < 0.8:
        return (1.0, 0.96, 0.86, 1.0)  # the ring
    if near_box(x, y):
        return (0.12, 0.05, 0.22, 1.0)
    # Gradient from a warm yellow at the upper left to a deep magenta.
    t = min(1.0, max(0.0, (x - y) * 0.5 + 0.5))
    rgb = mix((1.0, 0.78, 0.2), (0.78, 0.1, 0.45), t)
    return rgb + (0.8 if r < 0.7 else 0.55,)


def draw():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = ((px + (sx + 0.5) / SAMPLES) / SIZE) * 2 - 1
                    y = ((py + (sy + 0.5) / SAMPLES) / SIZE) * 2 - 1
                    r, g, b, a = sample(x, y)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                colour = [acc[i] / acc[3] for i in range(3)]
            else:
                colour = [0.0, 0.0, 0.0]
            row.extend(round(c * 255) for c in colour)
            row.append(round(alpha * 255))
        rows.append(row)
    return rows


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print("usage: make-logo.py OUTPUT.png [OUTPUT.png ...]\n"
              "Writes the 64 x 64 RGBA logo picture to each file given.")
        return 0 if len(argv) >= 2 else 2
    data = png(SIZE, SIZE, draw())
    for path in argv[1:]:
        try:
            with open(path, "wb") as out:
                out.write(data)
        except OSError as error:
            print(f"make-logo.py: cannot write {path}: {error.strerror}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
