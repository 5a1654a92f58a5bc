#!/usr/bin/env python3
"""Draws Whiskly's application icon: a cream paw on a warm rounded square.

Writes hicolor/<size>x<size>/apps/whiskly.png beside this script for every
size a desktop asks for, and hicolor/scalable/apps/whiskly.svg with the same
shapes for desktops that scale the icon themselves. Only the standard library is used, so anyone can
redraw the icon after changing a number here:

    python3 shell/icons/draw_icon.py

Shapes are described in a unit square (0..1 on both axes, y downwards) and
each pixel is the average of a grid of samples, which gives smooth edges at
every size. The small sizes get a larger paw with wider-spread toes, so that
the four toes stay apart at 16 pixels.
"""

import math
import os
import struct
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
HERE = os.path.dirname(os.path.abspath(__file__))

# Colours (red, green, blue) in 0..255.
TOP = (255, 178, 92)      # warm apricot at the top of the square
BOTTOM = (232, 104, 52)   # deeper orange at the bottom
RIM = (196, 80, 36)       # a thin darker edge that separates the icon from light panels
PAW = (255, 248, 236)     # cream


def rounded_square(x, y, margin, radius):
    """Signed distance (negative inside) to a square with rounded corners."""
    half = 0.5 - margin
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def in_ellipse(x, y, cx, cy, rx, ry, angle=0.0):
    dx, dy = x - cx, y - cy
    if angle:
        c, s = math.cos(angle), math.sin(angle)
        dx, dy = c * dx + s * dy, -s * dx + c * dy
    return (dx / rx) ** 2 + (dy / ry) ** 2 <= 1.0


def paw_shapes(size):
    """The pad and four toes as ellipses (centre, radii, tilt)."""
    tilt = math.radians(22)
    if size <= 24:
        # Few pixels: a bigger paw, with toes spread wider so that a pixel of
        # background stays between them and the pad.
        return [
            (0.50, 0.685, 0.215, 0.165, 0.0),
            (0.370, 0.355, 0.088, 0.110, -0.12),
            (0.630, 0.355, 0.088, 0.110, 0.12),
            (0.185, 0.530, 0.080, 0.100, -tilt),
            (0.815, 0.530, 0.080, 0.100, tilt),
        ]
    return [
        (0.50, 0.670, 0.190, 0.150, 0.0),
        (0.395, 0.385, 0.080, 0.102, -0.12),
        (0.605, 0.385, 0.080, 0.102, 0.12),
        (0.240, 0.505, 0.072, 0.092, -tilt),
        (0.760, 0.505, 0.072, 0.092, tilt),
    ]


def pixel_colour(x, y, margin, radius, rim, shapes):
    """Colour and coverage of one sample point."""
    edge = rounded_square(x, y, margin, radius)
    if edge > 0:
        return None
    for cx, cy, rx, ry, angle in shapes:
        if in_ellipse(x, y, cx, cy, rx, ry, angle):
            return PAW
    if edge > -rim:
        return RIM
    t = (y - margin) / (1 - 2 * margin)
    t = min(max(t, 0.0), 1.0)
    return tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3))


def render(size):
    # Small icons use the whole square and a bigger paw; large ones leave the
    # margin that desktop icons usually have.
    small = size <= 24
    margin = 0.0 if small else 0.055
    radius = 0.22 if small else 0.2
    rim = max(1.0 / size, 0.012) if not small else 0.0
    shapes = paw_shapes(size)
    samples = 8 if size <= 64 else 4 if size <= 256 else 3
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            red = green = blue = alpha = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = pixel_colour(x, y, margin, radius, rim, shapes)
                    if colour is None:
                        continue
                    red += colour[0]
                    green += colour[1]
                    blue += colour[2]
                    alpha += 1
            if alpha:
                # Straight (not premultiplied) colour, as PNG stores it.
                row += bytes((round(red / alpha), round(green / alpha), round(blue / alpha),
                              round(255 * alpha / samples ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    """The large icon's shapes as an SVG in a 512-unit square."""
    unit = 512
    margin, radius = 0.055, 0.2
    rim = 0.012
    side = (1 - 2 * margin) * unit

    def hex_colour(colour):
        return "#%02x%02x%02x" % colour

    ellipses = []
    for cx, cy, rx, ry, angle in paw_shapes(unit):
        # Turned by the same angle as in_ellipse() turns the sample points back.
        ellipses.append('  <ellipse cx="%.2f" cy="%.2f" rx="%.2f" ry="%.2f" transform="rotate(%.2f %.2f %.2f)"/>'
                        % (cx * unit, cy * unit, rx * unit, ry * unit, math.degrees(angle),
                           cx * unit, cy * unit))
    return "\n".join([
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (unit, unit, unit, unit),
        '  <defs>',
        '    <linearGradient id="warm" x1="0" y1="0" x2="0" y2="1">',
        '      <stop offset="0" stop-color="%s"/>' % hex_colour(TOP),
        '      <stop offset="1" stop-color="%s"/>' % hex_colour(BOTTOM),
        '    </linearGradient>',
        '  </defs>',
        '  <rect x="%.2f" y="%.2f" width="%.2f" height="%.2f" rx="%.2f" fill="url(#warm)" stroke="%s" '
        'stroke-width="%.2f"/>'
        % (margin * unit + rim * unit / 2, margin * unit + rim * unit / 2, side - rim * unit,
           side - rim * unit, radius * unit - rim * unit / 2, hex_colour(RIM), rim * unit),
        '  <g fill="%s">' % hex_colour(PAW),
    ] + ["  " + e for e in ellipses] + ['  </g>', '</svg>', ''])


def main():
    folder = os.path.join(HERE, "hicolor", "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "whiskly.svg")
    with open(path, "w") as f:
        f.write(svg())
    print(path)
    for size in SIZES:
        folder = os.path.join(HERE, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "whiskly.png")
        with open(path, "wb") as f:
            f.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
