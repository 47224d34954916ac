#!/usr/bin/env python3
"""Writes the props of the sample world into the folder given (default data/): rock.xml (a
lumpy rock with a coarser COLLISION mesh), crate.xml, sword.xml (an unskinned tool held at a
bone) and their textures rock.png, rock_n.png, crate.png, crate_n.png and sword.png.
Deterministic: the same files on every run.

Each mesh names a plain material ("rock", "crate", "sword"): the game makes it from the rigid
object material with <name>.png as its diffuse map and <name>_n.png as its normal map. Props
stand on y = 0; the sword's grip is at the origin with the blade along +Z.
"""

import math
import os
import struct
import sys
import zlib

TEXTURE_SIZE = 64


def fmt(v):
    s = "%.4f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def join(values):
    return " ".join(fmt(v) for v in values)


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalise(v):
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) or 1.0
    return (v[0] / n, v[1] / n, v[2] / n)


class Mesh:
    def __init__(self, name, material):
        self.name, self.material = name, material
        self.positions, self.normals, self.uvs, self.triangles = [], [], [], []

    def vertex(self, p, n, uv):
        self.positions.append(p)
        self.normals.append(n)
        self.uvs.append(uv)
        return len(self.positions) - 1

    def quad(self, corners, normal, uvs=((0, 1), (1, 1), (1, 0), (0, 0))):
        """Four corners counter-clockwise seen from the side the normal points to."""
        i = [self.vertex(c, normal, uv) for c, uv in zip(corners, uvs)]
        self.triangles += [(i[0], i[1], i[2]), (i[0], i[2], i[3])]

    def box(self, lo, hi, uv_scale=1.0):
        x0, y0, z0 = lo
        x1, y1, z1 = hi
        s = uv_scale
        uvs = ((0, s), (s, s), (s, 0), (0, 0))
        self.quad([(x1, y0, z1), (x1, y0, z0), (x1, y1, z0), (x1, y1, z1)], (1, 0, 0), uvs)
        self.quad([(x0, y0, z0), (x0, y0, z1), (x0, y1, z1), (x0, y1, z0)], (-1, 0, 0), uvs)
        self.quad([(x0, y1, z1), (x1, y1, z1), (x1, y1, z0), (x0, y1, z0)], (0, 1, 0), uvs)
        self.quad([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)], (0, -1, 0), uvs)
        self.quad([(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)], (0, 0, 1), uvs)
        self.quad([(x1, y0, z0), (x0, y0, z0), (x0, y1, z0), (x1, y1, z0)], (0, 0, -1), uvs)

    def xml(self):
        out = ['\t<mesh name="%s" size="%d">' % (self.name, len(self.positions))]
        out.append("\t\t<vertices>%s</vertices>" % join(c for p in self.positions for c in p))
        out.append("\t\t<normals>%s</normals>" % join(c for n in self.normals for c in n))
        out.append("\t\t<texcoords>%s</texcoords>" % join(c for t in self.uvs for c in t))
        if self.material:
            out.append('\t\t<material name="%s"/>' % self.material)
        out.append('\t\t<polygons size="%d">%s</polygons>' % (
            len(self.triangles), " ".join(str(i) for t in self.triangles for i in t)))
        out.append("\t</mesh>")
        return out


def icosphere(levels):
    """Unit sphere: vertices and outward counter-clockwise triangles."""
    t = (1 + math.sqrt(5)) / 2
    verts = [normalise(v) for v in [
        (-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
        (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        cache = {}

        def middle(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                pa, pb = verts[a], verts[b]
                verts.append(normalise(((pa[0] + pb[0]) / 2, (pa[1] + pb[1]) / 2, (pa[2] + pb[2]) / 2)))
                cache[key] = len(verts) - 1
            return cache[key]

        split = []
        for a, b, c in faces:
            ab, bc, ca = middle(a, b), middle(b, c), middle(c, a)
            split += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = split
    return verts, faces


def lump(p):
    """Radius of the rock in the direction p: a few smooth bumps, the same on every run."""
    x, y, z = p
    return 1 + 0.12 * math.sin(3.1 * x + 1.3) * math.cos(2.3 * z - 0.4) + 0.08 * math.sin(4.7 * y + 2.1 * x)


ROCK_SIZE = (0.9, 0.6, 0.8)


def rock_point(p, grow=1.0):
    r = lump(p) * grow
    # Flattened underneath so that it sits on the ground at y = 0.
    y = max(p[1], -0.55)
    return (p[0] * r * ROCK_SIZE[0], (y * r + 0.55) * ROCK_SIZE[1], p[2] * r * ROCK_SIZE[2])


def faceted(name, material, verts, faces, place):
    """A mesh with one normal a face, so the facets catch the light."""
    mesh = Mesh(name, material)
    for a, b, c in faces:
        pa, pb, pc = place(verts[a]), place(verts[b]), place(verts[c])
        n = normalise(cross(sub(pb, pa), sub(pc, pa)))
        ids = []
        for src, p in ((verts[a], pa), (verts[b], pb), (verts[c], pc)):
            uv = (0.5 + math.atan2(src[2], src[0]) / (2 * math.pi), 0.5 - math.asin(max(-1, min(1, src[1]))) / math.pi)
            ids.append(mesh.vertex(p, n, uv))
        mesh.triangles.append(tuple(ids))
    return mesh


def rock_meshes():
    verts, faces = icosphere(2)
    drawn = faceted("rock", "rock", verts, faces, rock_point)
    coarse_verts, coarse_faces = icosphere(1)
    # The collision hull: coarser, and a little larger than the drawn rock.
    hull = faceted("COLLISION", None, coarse_verts, coarse_faces, lambda p: rock_point(p, 1.06))
    return [drawn, hull]


def crate_meshes():
    mesh = Mesh("crate", "crate")
    mesh.box((-0.5, 0, -0.5), (0.5, 1, 0.5))
    return [mesh]


def sword_meshes():
    mesh = Mesh("sword", "sword")
    # Texture halves: the grip and guard on the left (u < 0.5), the blade on the right.
    def part(lo, hi, u0):
        start = len(mesh.uvs)
        mesh.box(lo, hi)
        for i in range(start, len(mesh.uvs)):
            u, v = mesh.uvs[i]
            mesh.uvs[i] = (u0 + u * 0.5, v)

    part((-0.02, -0.02, -0.12), (0.02, 0.02, 0.05), 0.0)  # grip
    part((-0.12, -0.025, 0.05), (0.12, 0.025, 0.09), 0.0)  # guard
    part((-0.035, -0.008, 0.09), (0.035, 0.008, 0.85), 0.5)  # blade
    return [mesh]


def write_model(path, meshes, note):
    out = ['<?xml version="1.0"?>', '<model version="2">',
           "\t<!-- Written by tools/make_props.py; edit the generator, not this file. %s -->" % note]
    for mesh in meshes:
        out += mesh.xml()
    out.append("</model>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def write_png(path, width, height, rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def noise(x, y, seed):
    """Smooth value noise in 0..1 that tiles over the texture."""
    n = TEXTURE_SIZE
    total = 0.0
    for octave, weight in ((4, 0.5), (8, 0.3), (16, 0.2)):
        fx, fy = x * octave / n, y * octave / n
        ix, iy = int(fx), int(fy)
        tx, ty = fx - ix, fy - iy

        def corner(cx, cy):
            h = ((cx % octave) * 73856093 ^ (cy % octave) * 19349663 ^ seed * 83492791) & 0xFFFFFF
            return (h * 2654435761 & 0xFFFF) / 65535.0

        top = corner(ix, iy) * (1 - tx) + corner(ix + 1, iy) * tx
        bottom = corner(ix, iy + 1) * (1 - tx) + corner(ix + 1, iy + 1) * tx
        total += weight * (top * (1 - ty) + bottom * ty)
    return total


def texture(colour_of):
    return [[c for x in range(TEXTURE_SIZE) for c in colour_of(x, y)] for y in range(TEXTURE_SIZE)]


def normal_map(height_of, strength):
    """Tangent-space normals (RGB = XYZ * 0.5 + 0.5) from a height field that tiles."""
    n = TEXTURE_SIZE

    def colour(x, y):
        dx = height_of((x + 1) % n, y) - height_of((x - 1) % n, y)
        dy = height_of(x, (y + 1) % n) - height_of(x, (y - 1) % n)
        v = normalise((-dx * strength, -dy * strength, 1.0))
        return tuple(int(round((c * 0.5 + 0.5) * 255)) for c in v)

    return texture(colour)


def rock_height(x, y):
    return noise(x, y, 7)


def rock_colour(x, y):
    g = 95 + int(70 * rock_height(x, y))
    return (g, g - 4, g - 12)


def crate_height(x, y):
    # Planks 16 texels high with grooves between them, and a frame round the edge.
    edge = min(x, y, TEXTURE_SIZE - 1 - x, TEXTURE_SIZE - 1 - y)
    if edge < 4:
        return 1.0
    return 0.2 if y % 16 in (0, 15) else 0.6


def crate_colour(x, y):
    grain = noise(x * 4 % TEXTURE_SIZE, y, 3)
    base = (150, 100, 55) if crate_height(x, y) < 1 else (115, 75, 40)
    shade = 0.75 + 0.35 * grain - (0.3 if crate_height(x, y) < 0.3 else 0)
    return tuple(max(0, min(255, int(c * shade))) for c in base)


def sword_colour(x, y):
    if x < TEXTURE_SIZE // 2:
        return (110, 70, 35) if y % 8 < 6 else (80, 50, 25)  # wrapped leather
    shine = int(30 * noise(x, y, 11))
    return (185 + shine, 190 + shine, 200 + shine)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "data"
    os.makedirs(folder, exist_ok=True)
    write_model(os.path.join(folder, "rock.xml"), rock_meshes(), "Rays and sweeps meet COLLISION.")
    write_model(os.path.join(folder, "crate.xml"), crate_meshes(), "")
    write_model(os.path.join(folder, "sword.xml"), sword_meshes(), "Held at a bone: grip at the origin.")
    n = TEXTURE_SIZE
    write_png(os.path.join(folder, "rock.png"), n, n, texture(rock_colour))
    write_png(os.path.join(folder, "rock_n.png"), n, n, normal_map(rock_height, 4.0))
    write_png(os.path.join(folder, "crate.png"), n, n, texture(crate_colour))
    write_png(os.path.join(folder, "crate_n.png"), n, n, normal_map(crate_height, 2.0))
    write_png(os.path.join(folder, "sword.png"), n, n, texture(sword_colour))


if __name__ == "__main__":
    main()
