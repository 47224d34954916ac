#!/usr/bin/env python3
"""Writes the foliage and ground textures into the folder given (default data/): grass.png, a
256 x 256 RGBA sheet of grass blades cut out by alpha, ground.png, the terrain's 256 x 256
tiling grass ground (RGB), slope.png, its 256 x 256 tiling rock for slopes (RGB), and
map_terrain_map1.png, the 128 x 128 RGBA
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

import texgen

GRASS_SIZE = 256
GROUND_SIZE = 256
MAP_SIZE = 128


def write_png(path, width, height, rows, alpha=True):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0))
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
    """Tufts of tapering, curving blades rising from the bottom edge: darker at the root, a pale
    midrib, each blade a green of its own, drawn back to front."""
    n = GRASS_SIZE
    blades = []
    for i in range(26):
        base = 0.04 + 0.92 * lattice(i, 0, 3)
        height = 0.45 + 0.55 * lattice(i, 1, 3)
        width = 0.022 + 0.02 * lattice(i, 2, 3)
        lean = (lattice(i, 3, 3) - 0.5) * 0.5
        tone = lattice(i, 4, 3)
        blades.append((base, width, height, lean, tone))
    rows = []
    for y in range(n):
        t = 1.0 - (y + 0.5) / n  # 0 at the bottom row, 1 at the top
        row = []
        for x in range(n):
            u = (x + 0.5) / n
            colour = None
            for base, width, height, lean, tone in blades:
                if t > height:
                    continue
                k = t / height
                centre = base + lean * k * k
                half = width * 0.5 * (1.0 - k ** 1.5)
                across = (u - centre) / half if half > 0 else 2.0
                if abs(across) < 1.0:
                    shade = (0.45 + 0.55 * t) * (0.85 + 0.15 * (1.0 - abs(across)))
                    if abs(across) < 0.18:
                        shade *= 1.12  # the midrib
                    dry = max(0.0, k - 0.75) * 2.0 * tone  # some tips turn straw
                    r = (50 + 40 * tone) * shade + 90 * dry
                    g = (120 + 60 * tone) * shade + 40 * dry
                    b = (30 + 10 * tone) * shade
                    colour = (min(255, int(r)), min(255, int(g)), min(255, int(b)))
            if colour:
                row += [colour[0], colour[1], colour[2], 255]
            else:
                row += [70, 130, 40, 0]
        rows.append(row)
    return rows


def ground_rows():
    """The terrain's grass ground, tiling: turf of many small leaves and stems over soil, with
    patches of clover and bare earth."""
    n = GROUND_SIZE
    fine = [[lattice(x, y, 11) for x in range(n)] for y in range(n)]
    rows = []
    for y in range(n):
        row = []
        for x in range(n):
            # Short strokes: a texel is lit where a tuft's blade crosses it.
            blade = max(fine[y][x], fine[(y + 1) % n][x] * 0.9, fine[(y + 2) % n][x] * 0.8)
            patch = tiled_noise(x, y, 5, 13)
            soil = tiled_noise(x, y, 4, 17)
            g = (0.5 + 0.5 * blade) * (0.7 + 0.6 * patch)
            clover = tiled_noise(x, y, 7, 19)
            colour = [(78 + 30 * patch) * g, (112 + 40 * patch) * g, (38 + 14 * patch) * g]
            if clover > 0.62 and blade > 0.5:
                colour = [colour[0] * 0.8, colour[1] * 1.05, colour[2] * 1.2]  # darker, bluer clover
            bare = max(0.0, min(1.0, (soil - 0.7) / 0.08)) * (1.0 - blade * 0.6)
            earth = (110 * (0.8 + 0.3 * fine[y][x]), 85 * (0.8 + 0.3 * fine[y][x]), 55)
            colour = [c + (e - c) * bare for c, e in zip(colour, earth)]
            row += [max(0, min(255, int(c))) for c in colour]
        rows.append(row)
    return rows


SLOPE_SIZE = 256
SLOPE_CELLS = 14  # stones across the tile


def slope_rows():
    """The terrain's rock for slopes, tiling: small cracked stones of a grain like the turf's
    (terrain.glsl lays it over about as much ground as ground.png), greyer and warmer by stone,
    with grit and a little moss in the cracks."""
    n = SLOPE_SIZE
    f1, f2, ids = texgen.cells(n, SLOPE_CELLS, 53)
    grit = texgen.value_noise(n, 96, 59).v
    broad = texgen.fbm(n, 4, 3, 61).v
    moss = texgen.fbm(n, 8, 3, 67).v

    def colour(x, y):
        k = y * n + x
        stone = texgen.hash01(ids[k], 0, 71)
        # Darker towards a stone's edge; a crack where two stones meet.
        edge = texgen.smoothstep(0.0, 4.0, f2[k] - f1[k])
        grey = (70 + 60 * stone + 40 * broad[k]) * (0.55 + 0.45 * edge) + 30 * (grit[k] - 0.5)
        warm = texgen.hash01(ids[k], 1, 73) - 0.5
        c = (grey * (1.0 + 0.12 * warm), grey * (0.98 + 0.04 * warm), grey * (0.9 - 0.1 * warm))
        green = texgen.smoothstep(0.55, 0.75, moss[k]) * (1.0 - edge) * 0.7
        return texgen.rgb(texgen.mix(c, (70, 90, 40), green))

    return texgen.image(n, n, colour)


def tiled_noise(x, y, cells, seed):
    """Smooth value noise that tiles over GROUND_SIZE, two octaves, in 0..1."""
    total = 0.0
    for octave, weight in ((cells, 0.65), (cells * 3, 0.35)):
        fx, fy = x * octave / GROUND_SIZE, y * octave / GROUND_SIZE
        ix, iy = int(fx), int(fy)
        tx, ty = fx - ix, fy - iy
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)

        def corner(cx, cy):
            return lattice(cx % octave, cy % octave, seed + octave)

        a = corner(ix, iy) * (1 - tx) + corner(ix + 1, iy) * tx
        b = corner(ix, iy + 1) * (1 - tx) + corner(ix + 1, iy + 1) * tx
        total += weight * (a * (1 - ty) + b * ty)
    return total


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
    write_png(os.path.join(out, "ground.png"), GROUND_SIZE, GROUND_SIZE, ground_rows(), alpha=False)
    write_png(os.path.join(out, "slope.png"), SLOPE_SIZE, SLOPE_SIZE, slope_rows(), alpha=False)
    write_png(os.path.join(out, "map_terrain_map1.png"), MAP_SIZE, MAP_SIZE, density_rows())


if __name__ == "__main__":
    main()
