#!/usr/bin/env python3
"""Draws the program's icons as .ico files (16, 32 and 48 px, 32-bit BGRA).

disk_icon.ico  a hard disk seen from above: dark case, orange frame, platter, arm
tray_ok.ico    the disk with a green badge and a check mark
tray_bad.ico   the disk with a red badge and an exclamation mark
tray_none.ico  the disk with a grey badge and a dash (no data yet)

Usage: make_icons.py OUTPUT_DIR
Shapes are sampled 4x4 per pixel, so the small sizes stay smooth; the
output is the same bytes on every run.
"""
import math
import os
import struct
import sys

SIZES = (16, 32, 48)
SS = 4  # samples per pixel side

BG = (0x1A, 0x1D, 0x23)
CASE = (0x2B, 0x30, 0x38)
ACCENT = (0xE8, 0x70, 0x2A)
METAL = (0xC9, 0xCE, 0xD6)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x1F, 0xAA, 0x59)
RED = (0xD6, 0x45, 0x45)
GRAY = (0x88, 0x88, 0x88)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2


def disk(x, y, scale=1.0, ox=0.0, oy=0.0):
    """Colour of the disk at (x, y) in 0..1 units, or None outside it."""
    x, y = (x - ox) / scale, (y - oy) / scale
    if not rounded_rect(x, y, 0.12, 0.04, 0.88, 0.96, 0.12):
        return None
    if not rounded_rect(x, y, 0.18, 0.10, 0.82, 0.90, 0.08):
        return ACCENT  # the frame
    if segment(x, y, 0.72, 0.80, 0.54, 0.50, 0.075) or circle(x, y, 0.72, 0.80, 0.06):
        return ACCENT  # the head arm
    if circle(x, y, 0.5, 0.44, 0.075):
        return CASE  # the hub
    if circle(x, y, 0.5, 0.44, 0.27):
        return METAL  # the platter
    return CASE


def badge(x, y, colour, mark):
    cx, cy, r = 0.72, 0.72, 0.27
    if not circle(x, y, cx, cy, r + 0.04):
        return None
    if not circle(x, y, cx, cy, r):
        return BG  # a thin dark ring parts the badge from the disk
    w = 0.09
    if mark == "check" and (segment(x, y, 0.59, 0.72, 0.68, 0.81, w) or segment(x, y, 0.68, 0.81, 0.85, 0.62, w)):
        return WHITE
    if mark == "bang" and (segment(x, y, 0.72, 0.56, 0.72, 0.74, w) or circle(x, y, 0.72, 0.86, w / 2 + 0.01)):
        return WHITE
    if mark == "dash" and segment(x, y, 0.60, 0.72, 0.84, 0.72, w):
        return WHITE
    return colour


def render(size, shape):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    c = shape(x, y)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / (SS * SS)),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + pixels + bytes(mask)


def ico(shape):
    images = [dib(s, render(s, shape)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def with_badge(colour, mark):
    def shape(x, y):
        b = badge(x, y, colour, mark)
        return b if b is not None else disk(x, y, 0.86, -0.02, 0.0)
    return shape


ICONS = {
    "disk_icon.ico": disk,
    "tray_ok.ico": with_badge(GREEN, "check"),
    "tray_bad.ico": with_badge(RED, "bang"),
    "tray_none.ico": with_badge(GRAY, "dash"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    for name, shape in ICONS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(ico(shape))


if __name__ == "__main__":
    main()
