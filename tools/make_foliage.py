#!/usr/bin/env python3
"""Writes the foliage textures into the folder given (default data/): grass.png, a 64 x 64
RGBA sheet of grass blades cut out by alpha, and map_terrain_map1.png, the 128 x 128 RGBA
density map over the terrain's bounds (column = x, row = z). The map's red byte is the
density: 0 grows the most grass, 255 none. Bright along the river bed of
tools/terrain/make_terrain.cpp and on a path from the start area, speckled elsewhere.
Deterministic: the same files on every run.
"""

import math
import os
import struct
import sys
import zlib

GRASS_SIZE = 64
MAP_SIZE = 128


def write_png(path, width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def lattice(ix, iy, seed):
    h = (ix * 374761393 + iy * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) / 4294967295.0


def noise(x, y, seed):
    """Smooth value noise in 0..1."""
    total = 0.0
    for scale, weight in ((16.0, 0.6), (6.0, 0.4)):
        fx, fy = x / scale, y / scale
        ix, iy = int(math.floor(fx)), int(math.floor(fy))
        tx, ty = fx - ix, fy - iy
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
        a = lattice(ix, iy, seed) * (1 - tx) + lattice(ix + 1, iy, seed) * tx
        b = lattice(ix, iy + 1, seed) * (1 - tx) + lattice(ix + 1, iy + 1, seed) * tx
        total += weight * (a * (1 - ty) + b * ty)
    return total


def grass_rows():
    # Five tapering blades rising from the bottom edge, leaning a little each way.
    blades = ((0.18, 0.06, 0.85, -0.08), (0.36, 0.07, 1.0, 0.05), (0.52, 0.08, 0.92, -0.03),
              (0.68, 0.07, 0.8, 0.1), (0.84, 0.06, 0.7, 0.04))
    rows = []
    for y in range(GRASS_SIZE):
        t = 1.0 - (y + 0.5) / GRASS_SIZE  # 0 at the bottom row, 1 at the top
        row = []
        for x in range(GRASS_SIZE):
            u = (x + 0.5) / GRASS_SIZE
            inside = False
            for base, width, height, lean in blades:
                if t > height:
                    continue
                k = t / height
                centre = base + lean * k * k
                if abs(u - centre) < width * 0.5 * (1.0 - k):
                    inside = True
                    break
            shade = 0.55 + 0.45 * t
            row += [int(60 * shade), int(150 * shade + 20), int(40 * shade), 255 if inside else 0]
        rows.append(row)
    return rows


def density_rows():
    rows = []
    for j in range(MAP_SIZE):
        v = j / (MAP_SIZE - 1)
        river = 0.62 + 0.08 * math.sin(v * 6.2832 * 1.5)
        row = []
        for i in range(MAP_SIZE):
            u = i / (MAP_SIZE - 1)
            bare = 0.15 + 0.5 * max(0.0, noise(i, j, 7) - 0.45)
            across = (u - river) / 0.035
            bare = max(bare, math.exp(-across * across))
            # A path from the start area towards the north-west hill.
            pu, pv = 0.45 + (0.2 - 0.45) * (1 - v / 0.5), v
            if v < 0.5:
                side = (u - pu) / 0.012
                bare = max(bare, 0.9 * math.exp(-side * side))
            value = min(255, max(0, int(round(255 * bare))))
            row += [value, value, value, 255]
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "data"
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "grass.png"), GRASS_SIZE, GRASS_SIZE, grass_rows())
    write_png(os.path.join(out, "map_terrain_map1.png"), MAP_SIZE, MAP_SIZE, density_rows())


if __name__ == "__main__":
    main()
