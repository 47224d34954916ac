#!/usr/bin/env python3
"""Writes the small PNG and DDS seed files of the image fuzz targets.

Usage: tools/make_image_corpus.py [output dir, default tests/fuzz/corpus]
"""
import os
import struct
import sys
import zlib

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def pack_row(samples, depth):
    """Packs sample values of one row at a bit depth of 1, 2, 4, 8 or 16."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, colour_type, depth, pixel, extra=b"", interlaced=False):
    """pixel(x, y) gives the samples of one pixel."""
    def rows(xs, ys):
        return b"".join(b"\0" + pack_row([s for x in xs for s in pixel(x, y)], depth) for y in ys)

    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, width, dx), range(y0, height, dy)
            if len(xs) and len(ys):
                raw += rows(xs, ys)
    else:
        raw = rows(range(width), range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dds(width, height, levels_bytes, flags, fourcc=b"\0\0\0\0", bits=0, caps2=0, depth=0, mips=0,
        masks=(0, 0, 0, 0)):
    """levels_bytes is a byte count (filled with a pattern) or the bytes themselves."""
    header = bytearray(124)
    struct.pack_into("<IIIIIII", header, 0, 124, 0x1007, height, width, 0, depth, mips)
    struct.pack_into("<II4sIIIII", header, 72, 32, flags, fourcc, bits, *masks)
    struct.pack_into("<I", header, 108, caps2)
    if isinstance(levels_bytes, int):
        levels_bytes = bytes(i * 37 % 256 for i in range(levels_bytes))
    return b"DDS " + bytes(header) + levels_bytes


def bc1_block(c0, c1, indices):
    """A BC1 block of two 5:6:5 colours and 16 two-bit indices, row by row."""
    bits = sum(index << (2 * i) for i, index in enumerate(indices))
    return struct.pack("<HHI", c0, c1, bits)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz",
                                                              "corpus")
    palette = chunk(b"PLTE", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9]))
    pngs = {
        "grey8.png": png(3, 2, 0, 8, lambda x, y: [x * 80 + y]),
        "grey1.png": png(9, 2, 0, 1, lambda x, y: [(x + y) & 1]),
        "grey4.png": png(5, 3, 0, 4, lambda x, y: [(x * 3 + y) & 15]),
        "grey16.png": png(2, 2, 0, 16, lambda x, y: [x * 40000 + y]),
        "greyalpha.png": png(2, 2, 4, 8, lambda x, y: [x * 100, y * 200]),
        "rgb.png": png(5, 2, 2, 8, lambda x, y: [x * 50, y * 100, 7]),
        "rgb16_key.png": png(2, 2, 2, 16, lambda x, y: [x, y, 3],
                             chunk(b"tRNS", struct.pack(">HHH", 1, 1, 3))),
        "rgba.png": png(3, 3, 6, 8, lambda x, y: [x * 90, y * 90, 1, 128]),
        "palette2_trns.png": png(6, 2, 3, 2, lambda x, y: [(x + y) % 4], palette + chunk(b"tRNS", bytes([0, 128]))),
        "palette8.png": png(2, 2, 3, 8, lambda x, y: [x + 2 * y], palette),
        "interlaced.png": png(9, 9, 2, 8, lambda x, y: [x * 20, y * 20, x ^ y], interlaced=True),
    }
    # 50-byte files whose one ancillary chunk promises about 2 GiB.
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    for kind in (b"tEXt", b"zTXt", b"iTXt", b"sPLT"):
        pngs["huge_%s.png" % kind.decode()] = (b"\x89PNG\r\n\x1a\n" + ihdr + struct.pack(">I", 0x7FFFFFF0) + kind
                                                + b"keyword\0x")
    fourcc, rgb, alpha = 4, 0x40, 1
    ddss = {
        "bc1_mips.dds": dds(8, 8, 32 + 8 + 8 + 8, fourcc, b"DXT1", mips=4),
        "bc2.dds": dds(8, 4, 32, fourcc, b"DXT3"),
        "bc3_mips.dds": dds(4, 8, 32 + 16 + 16 + 16, fourcc, b"DXT5", mips=4),
        "bc4.dds": dds(4, 4, 8, fourcc, b"ATI1"),
        "bc5.dds": dds(5, 5, 64, fourcc, b"ATI2"),
        "rgb.dds": dds(3, 2, 18, rgb, bits=24),
        "rgba_cube.dds": dds(2, 2, 6 * 20, rgb | alpha, bits=32, caps2=0x200, mips=2),
        "bc1_cube.dds": dds(4, 4, 6 * 8, fourcc, b"DXT1", caps2=0x200),
        "rgba_volume.dds": dds(4, 4, 256 + 32 + 4, rgb | alpha, bits=32, caps2=0x200000, depth=4, mips=3),
        "r8.dds": dds(7, 3, 21, 0x20000, bits=8),
        # Pixels stored blue, green, red (and alpha or padding), as the masks say.
        "bgr8.dds": dds(2, 1, bytes([10, 20, 30, 40, 50, 60]), rgb, bits=24,
                        masks=(0xFF0000, 0xFF00, 0xFF, 0)),
        "bgra8.dds": dds(2, 1, bytes([10, 20, 30, 40, 50, 60, 70, 80]), rgb | alpha, bits=32,
                         masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        "bgrx8.dds": dds(2, 1, bytes([10, 20, 30, 40, 50, 60, 70, 80]), rgb, bits=32,
                         masks=(0xFF0000, 0xFF00, 0xFF, 0)),
        # Colour 0 below colour 1: red, white, their mean and transparent black, row by row.
        "bc1_three_colour.dds": dds(4, 4, bc1_block(0xF800, 0xFFFF, [0] * 4 + [1] * 4 + [2] * 4 + [3] * 4),
                                    fourcc, b"DXT1"),
        # 4 x 2 with levels 2 x 1 and 1 x 1: each row of a level its own colour.
        "bc1_4x2.dds": dds(4, 2, bc1_block(0xF800, 0x001F, [0] * 4 + [1] * 4 + [3] * 8)
                           + bc1_block(0x07E0, 0x001F, [0] * 4 + [1] * 12) + bc1_block(0xFFFF, 0, [0] * 16),
                           fourcc, b"DXT1", mips=3),
        # Formats the reader refuses: 10-bit channels, a DX10 header.
        "a2b10g10r10.dds": dds(2, 2, 16, rgb | alpha, bits=32, masks=(0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000)),
        "dx10.dds": dds(4, 4, struct.pack("<IIIII", 98, 3, 0, 1, 0) + bytes(16), fourcc, b"DX10"),
    }
    for folder, files in (("png", pngs), ("dds", ddss)):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(out, folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
