#!/usr/bin/env python3
"""Draws the application icon: a light eighth note on a dark rounded square
with a warm accent ring. Writes icon-256.png ... icon-16.png next to this
file (RGBA, 8 bits per channel, not interlaced) and sorvek-music.ico, which
holds the same five PNG images, largest first. Standard library only, so
the images come out byte for byte the same wherever it runs."""
import math
import os
import struct
import zlib

SIZES = (256, 64, 48, 32, 16)
BG_TOP = (0x2A, 0x22, 0x33)
BG_BOTTOM = (0x12, 0x0F, 0x16)
ACCENT = (0xF0, 0x6A, 0x8C)
NOTE = (0xF6, 0xF1, 0xF8)


def rounded_box(x, y, half, r):
    qx, qy = abs(x) - half + r, abs(y) - half + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def ellipse(x, y, cx, cy, rx, ry, angle):
    c, s = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u, v = (dx * c + dy * s) / rx, (-dx * s + dy * c) / ry
    return (math.hypot(u, v) - 1.0) * min(rx, ry)


def segment_box(x, y, x0, y0, x1, y1):
    return max(x0 - x, x - x1, y0 - y, y - y1)


def note(x, y):
    # Coordinates in [-1, 1]; the note head sits low left, the stem rises
    # from its right edge and a flag sweeps down from the top.
    head = ellipse(x, y, -0.16, 0.38, 0.25, 0.18, -0.42)
    stem = segment_box(x, y, 0.025, -0.58, 0.115, 0.36)
    fx, fy = x - 0.07, y + 0.58
    flag = max(ellipse(x, y, 0.25, -0.28, 0.27, 0.34, 0.0),
               -ellipse(x, y, 0.20, -0.16, 0.22, 0.30, 0.0),
               -fx, -fy + 0.0, fy - 0.62)
    return min(head, stem, flag)


def shade(x, y, size):
    """Colour and coverage of one sample point."""
    body = rounded_box(x, y, 0.94, 0.30)
    if body > 0:
        return None
    t = (y + 1) / 2
    col = tuple(BG_TOP[i] * (1 - t) + BG_BOTTOM[i] * t for i in range(3))
    ring = abs(math.hypot(x, y) - 0.70) - (0.045 if size >= 32 else 0.075)
    if ring < 0 and size >= 24:
        col = ACCENT
    if note(x, y) < 0:
        col = NOTE
    return col


def render(size):
    grid = 4 if size > 32 else 8  # more samples where pixels are few
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(grid):
                for sx in range(grid):
                    x = ((px + (sx + 0.5) / grid) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / grid) / size) * 2 - 1
                    c = shade(x, y, size)
                    if c is None:
                        continue
                    cover += 1
                    for i in range(3):
                        acc[i] += c[i]
            n = grid * grid
            if cover:
                rgb = [int(round(acc[i] / cover)) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(255 * cover / n))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, 8 bits, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are the PNG images, largest first."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 256 is written as 0
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in SIZES:
        data = png(size, render(size))
        images.append((size, data))
        with open(os.path.join(here, "icon-%d.png" % size), "wb") as f:
            f.write(data)
    with open(os.path.join(here, "sorvek-music.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
