#!/usr/bin/env python3
"""Draws the paw that Whiskly shows in the panel's tray.

Writes tray-paw.png beside this script: 44 x 44 pixels, 8-bit RGBA, a white
paw print (four toes above a larger pad) on a transparent background. Panels
come light and dark, and the tray here does not tint its icons, so every
shape carries a thin dark rim: the white reads on a dark panel, the rim on a
light one. Only the standard library is used; after changing a number here,
redraw with

    python3 shell/icons/draw_tray_paw.py

The shapes live in a unit square (0..1 on both axes, y downwards); each pixel
is the average of a grid of samples, which gives smooth edges.
"""

import math
import os
import struct
import zlib

SIZE = 44
SAMPLES = 8
HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "tray-paw.png")

PAW = (255, 255, 255)
RIM = (38, 34, 40)        # near black with a little warmth
RIM_WIDTH = 1.5 / SIZE    # one and a half pixels

TILT = math.radians(24)
# Centre, radii and tilt of each ellipse: the pad, the two middle toes, the two outer toes.
SHAPES = [
    (0.500, 0.690, 0.215, 0.165, 0.0),
    (0.368, 0.310, 0.078, 0.105, -0.14),
    (0.632, 0.310, 0.078, 0.105, 0.14),
    (0.160, 0.500, 0.074, 0.094, -TILT),
    (0.840, 0.500, 0.074, 0.094, TILT),
]


def in_ellipse(x, y, cx, cy, rx, ry, angle, grow=0.0):
    dx, dy = x - cx, y - cy
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = c * dx + s * dy, -s * dx + c * dy
    return (dx / (rx + grow)) ** 2 + (dy / (ry + grow)) ** 2 <= 1.0


def sample(x, y):
    """The colour at one point, or None where the background shows."""
    if any(in_ellipse(x, y, *shape) for shape in SHAPES):
        return PAW
    if any(in_ellipse(x, y, *shape, grow=RIM_WIDTH) for shape in SHAPES):
        return RIM
    return None


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample((px + (sx + 0.5) / SAMPLES) / SIZE, (py + (sy + 0.5) / SAMPLES) / SIZE)
                    if colour is None:
                        continue
                    covered += 1
                    for i in range(3):
                        total[i] += colour[i]
            if covered:
                # Straight (not premultiplied) colour, as PNG stores it.
                row += bytes([round(t / covered) for t in total] + [round(255 * covered / SAMPLES ** 2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    with open(OUTPUT, "wb") as f:
        f.write(png(render()))
    print(OUTPUT)


if __name__ == "__main__":
    main()
