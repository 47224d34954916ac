#!/usr/bin/env python3
"""Writes the editor's icon sheet data/editor/icons.png: 16 x 16 icons in a row, in the order
the icon lists of data/editor/editor.xml name them (node, drawable, folder, cube, page, file).

Usage: tools/make_editor_icons.py [data dir, default data]
"""
import os
import struct
import sys
import zlib

SIZE = 16
CLEAR = (0, 0, 0, 0)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, pixels):
    rows = b"".join(b"\0" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


def node(x, y):
    """A ring."""
    d = (x - 7.5) ** 2 + (y - 7.5) ** 2
    return (120, 200, 255, 255) if 16 <= d <= 42 else CLEAR


def drawable(x, y):
    """A filled diamond."""
    return (255, 190, 90, 255) if abs(x - 7.5) + abs(y - 7.5) <= 6.5 else CLEAR


def folder(x, y):
    """A tab over a box."""
    if 2 <= y <= 3 and 1 <= x <= 6:
        return (230, 180, 60, 255)
    if 4 <= y <= 13 and 1 <= x <= 14:
        edge = y in (4, 13) or x in (1, 14)
        return (170, 120, 30, 255) if edge else (240, 200, 90, 255)
    return CLEAR


def cube(x, y):
    """Three shaded faces of a box seen from above."""
    if 2 <= y <= 5 and abs(x - 7.5) <= 6 - (5 - y):
        return (200, 220, 240, 255)
    if 6 <= y <= 13 and 2 <= x <= 7:
        return (120, 150, 190, 255)
    if 6 <= y <= 13 and 8 <= x <= 13:
        return (80, 100, 140, 255)
    return CLEAR


def page(x, y):
    """A sheet with lines of text."""
    if 3 <= x <= 12 and 1 <= y <= 14:
        if x in (3, 12) or y in (1, 14):
            return (140, 140, 150, 255)
        if y % 3 == 0 and 5 <= x <= 10:
            return (90, 90, 110, 255)
        return (245, 245, 250, 255)
    return CLEAR


def file(x, y):
    """A blank sheet with a folded corner."""
    if 3 <= x <= 12 and 1 <= y <= 14:
        if x - 8 > y - 1:
            return CLEAR
        if x in (3, 12) or y in (1, 14) or x - 8 == y - 1:
            return (140, 140, 150, 255)
        return (225, 228, 235, 255)
    return CLEAR


ICONS = [node, drawable, folder, cube, page, file]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data"
    os.makedirs(os.path.join(out, "editor"), exist_ok=True)
    width = SIZE * len(ICONS)
    pixels = [ICONS[x // SIZE](x % SIZE, y) for y in range(SIZE) for x in range(width)]
    write_png(os.path.join(out, "editor", "icons.png"), width, SIZE, pixels)


if __name__ == "__main__":
    main()
