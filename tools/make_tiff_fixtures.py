#!/usr/bin/env python3
"""Writes the small TIFF files the heightmap tests open and the TIFF fuzz seeds.

Usage: python3 tools/make_tiff_fixtures.py tests/data/tiff tests/fuzz/corpus/tiff
Each file is a 4 x 4 image of one 16-bit sample per pixel, valid or damaged in one way.
"""
import os
import struct
import sys

SHORT, LONG = 3, 4
W = H = 4


def tiff(entries, data=None, next_dirs=(), header=b"II*\x00", chain=None):
    """A header, one directory at 8 with the entries (tag, type, count, value) and the
    image data after it; next_dirs are further directories appended after the data."""
    if data is None:
        data = bytes((x * 37 + 11) & 0xFF for x in range(W * H * 2))
    directory_size = 2 + 12 * len(entries) + 4
    data_at = 8 + directory_size
    def place(v):
        # "DATA" and "DATA+n" stand for offsets into the data after the directory.
        if isinstance(v, str):
            return data_at + int(v[5:] or 0)
        return v

    entries = [(t, ty, c, place(v)) for (t, ty, c, v) in entries]
    out = bytearray(header + struct.pack("<I", 8))
    out += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        out += struct.pack("<HHII", tag, typ, count, value & 0xFFFFFFFF)
    next_at = len(out)
    out += struct.pack("<I", 0)
    out += data
    for extra in next_dirs:
        at = len(out)
        struct.pack_into("<I", out, next_at, at)
        out += struct.pack("<H", len(extra))
        for tag, typ, count, value in extra:
            out += struct.pack("<HHII", tag, typ, count, value & 0xFFFFFFFF)
        next_at = len(out)
        out += struct.pack("<I", 0)
    if chain is not None:
        struct.pack_into("<I", out, next_at, chain)
    return bytes(out)


def base(**change):
    """The entries of a valid file, with some tags replaced (None drops one)."""
    tags = {
        256: (SHORT, 1, W),
        257: (SHORT, 1, H),
        258: (SHORT, 1, 16),
        259: (SHORT, 1, 1),
        273: (LONG, 1, "DATA"),
        277: (SHORT, 1, 1),
        278: (SHORT, 1, H),
    }
    for key, value in change.items():
        tag = int(key[1:])
        if value is None:
            tags.pop(tag, None)
        else:
            tags[tag] = value
    return [(tag,) + tags[tag] for tag in sorted(tags)]


def files():
    valid = tiff(base())
    yield "valid.tif", valid
    # A SHORT tag whose unused high bytes are not zero.
    yield "short_high_bytes.tif", tiff(base(t256=(SHORT, 1, 0xABCD0000 | W)))
    # Two strips of two rows, their offsets in a list after the data.
    data = bytes((x * 37 + 11) & 0xFF for x in range(W * H * 2))
    two = base(t278=(SHORT, 1, 2), t273=(LONG, 2, 0))
    size = 8 + 2 + 12 * len(two) + 4
    two = [(t, ty, c, size + len(data)) if t == 273 else (t, ty, c, v) for (t, ty, c, v) in two]
    list_bytes = struct.pack("<II", size, size + W * 2 * 2)
    yield "two_strips.tif", tiff(two, data + list_bytes)
    # Two strips that share their bytes: both rows 0-1 and rows 2-3 are the data's first two rows.
    half = data[:W * 2 * 2]
    shared = [(t, ty, c, size + len(half)) if t == 273 else (t, ty, c, v) for (t, ty, c, v) in
              base(t278=(SHORT, 1, 2), t273=(LONG, 2, 0))]
    yield "shared_strips.tif", tiff(shared, half + struct.pack("<II", size, size))
    # A later directory's size wins.
    yield "two_directories.tif", tiff(base(), next_dirs=[[(256, SHORT, 1, 2), (257, SHORT, 1, 2)]])
    # Damaged files.
    yield "big_endian.tif", b"MM\x00*" + valid[4:]
    yield "header_only.tif", valid[:3]
    yield "compressed.tif", tiff(base(t259=(SHORT, 1, 5)))
    yield "second_compressed.tif", tiff(base(), next_dirs=[[(259, SHORT, 1, 5)]])
    yield "rows_per_strip_0.tif", tiff(base(t278=(SHORT, 1, 0)))
    yield "width_0.tif", tiff(base(t256=(SHORT, 1, 0)))
    yield "width_negative.tif", tiff(base(t256=(LONG, 1, 0x80000000)))
    yield "size_overflow.tif", tiff(base(t256=(LONG, 1, 65536), t257=(LONG, 1, 65536), t278=(LONG, 1, 65536)))
    yield "strip_count_huge.tif", tiff(base(t273=(LONG, 0x7FFFFFFF, 8)))
    yield "no_strips.tif", tiff(base(t273=None))
    yield "directory_loop.tif", tiff(base(), chain=8)
    yield "truncated_data.tif", valid[:-5]
    yield "truncated_directory.tif", valid[:40]
    yield "three_samples.tif", tiff(base(t277=(SHORT, 1, 3), t258=(SHORT, 3, "DATA+32")), data + struct.pack("<HHH", 16, 16, 16))
    yield "eight_bits.tif", tiff(base(t258=(SHORT, 1, 8)))
    # SampleFormat 2: signed samples, which an unsigned read would turn -100 into 65436.
    yield "signed_samples.tif", tiff(base(t339=(SHORT, 1, 2)))
    # One 4 x 4 tile in place of strips (TileWidth, TileLength, TileOffsets, TileByteCounts).
    yield "tiled.tif", tiff(base(t273=None, t278=None, t322=(SHORT, 1, W), t323=(SHORT, 1, H),
                                 t324=(LONG, 1, "DATA"), t325=(LONG, 1, W * H * 2)))


def main():
    folders = sys.argv[1:] or ["tests/data/tiff", "tests/fuzz/corpus/tiff"]
    for folder in folders:
        os.makedirs(folder, exist_ok=True)
        for name, content in files():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)


if __name__ == "__main__":
    main()
