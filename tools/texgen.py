"""Texture helpers shared by the content generators: PNG writing, tiling value and cell noise,
and normal maps from height fields. Pure Python and deterministic: the same bytes on every run.
"""

import math
import struct
import zlib


def write_png(path, width, height, rows, alpha=False):
    """Rows of flat channel bytes (RGB, or RGBA with alpha), top row first."""
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    colour_type = 6 if alpha else 2
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def hash01(ix, iy, seed):
    h = (ix * 374761393 + iy * 668265263 + seed * 2246822519) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) / 4294967295.0


class Field:
    """A size x size grid of floats that tiles; built once and sampled by texel."""

    def __init__(self, size, values=None):
        self.size = size
        self.v = values if values is not None else [0.0] * (size * size)

    def at(self, x, y):
        n = self.size
        return self.v[(y % n) * n + (x % n)]

    def map(self, f):
        return Field(self.size, [f(a) for a in self.v])

    def normalised(self):
        lo, hi = min(self.v), max(self.v)
        span = (hi - lo) or 1.0
        return Field(self.size, [(a - lo) / span for a in self.v])


def value_noise(size, period, seed, stretch=(1, 1)):
    """Smooth value noise in 0..1 with `period` cells across the texture (tiles). `stretch`
    multiplies the cell count along x and y, for grain."""
    px, py = period * stretch[0], period * stretch[1]
    lattice = [[hash01(i, j, seed) for i in range(px)] for j in range(py)]
    out = [0.0] * (size * size)
    xs = []
    for x in range(size):
        f = x * px / size
        i = int(f)
        t = f - i
        xs.append((i % px, (i + 1) % px, t * t * (3 - 2 * t)))
    for y in range(size):
        f = y * py / size
        j = int(f)
        t = f - j
        t = t * t * (3 - 2 * t)
        r0, r1 = lattice[j % py], lattice[(j + 1) % py]
        base = y * size
        for x, (i0, i1, tx) in enumerate(xs):
            a = r0[i0] + (r0[i1] - r0[i0]) * tx
            b = r1[i0] + (r1[i1] - r1[i0]) * tx
            out[base + x] = a + (b - a) * t
    return Field(size, out)


def fbm(size, period, octaves, seed, stretch=(1, 1), gain=0.5):
    """Octaves of value noise, each at twice the cells and `gain` times the weight, in 0..1."""
    total = [0.0] * (size * size)
    weight, norm = 1.0, 0.0
    for o in range(octaves):
        layer = value_noise(size, period << o, seed + 101 * o, stretch).v
        for k in range(len(total)):
            total[k] += weight * layer[k]
        norm += weight
        weight *= gain
    return Field(size, [t / norm for t in total])


def cells(size, count, seed):
    """Cell noise over a count x count grid of jittered points (tiles): for each texel the
    distances to the nearest and second-nearest point (in texels) and the nearest's id."""
    step = size / count
    points = {}
    for j in range(count):
        for i in range(count):
            points[(i, j)] = ((i + hash01(i, j, seed)) * step, (j + hash01(i, j, seed + 7)) * step)
    f1, f2, ids = [0.0] * (size * size), [0.0] * (size * size), [0] * (size * size)
    for y in range(size):
        cj = int(y / step)
        for x in range(size):
            ci = int(x / step)
            best, second, best_id = 1e9, 1e9, 0
            for dj in (-1, 0, 1):
                for di in (-1, 0, 1):
                    i, j = ci + di, cj + dj
                    px, py = points[(i % count, j % count)]
                    px += (i - i % count) * step
                    py += (j - j % count) * step
                    d = math.hypot(x + 0.5 - px, y + 0.5 - py)
                    if d < best:
                        best, second, best_id = d, best, (i % count) + (j % count) * count
                    elif d < second:
                        second = d
            k = y * size + x
            f1[k], f2[k], ids[k] = best, second, best_id
    return f1, f2, ids


def clamp_byte(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def rgb(c):
    return (clamp_byte(c[0]), clamp_byte(c[1]), clamp_byte(c[2]))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def image(width, height, colour_of):
    """Rows of RGB (or RGBA) bytes from colour_of(x, y)."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            row.extend(colour_of(x, y))
        rows.append(row)
    return rows


def normal_rows(height, strength):
    """Tangent-space normals (RGB = XYZ * 0.5 + 0.5) from a tiling height Field."""
    n = height.size

    def colour(x, y):
        dx = height.at(x + 1, y) - height.at(x - 1, y)
        dy = height.at(x, y + 1) - height.at(x, y - 1)
        vx, vy, vz = -dx * strength, -dy * strength, 1.0
        length = math.sqrt(vx * vx + vy * vy + vz * vz)
        return (int(round((vx / length * 0.5 + 0.5) * 255)), int(round((vy / length * 0.5 + 0.5) * 255)),
                int(round((vz / length * 0.5 + 0.5) * 255)))

    return image(n, n, colour)
