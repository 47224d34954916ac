#!/usr/bin/env python3
"""Writes the props of the sample world into the folder given (default data/): rock.xml (a
lumpy rock with a slightly larger COLLISION mesh), crate.xml, sword.xml (an unskinned tool held at a
bone), tree.xml (a bark trunk under clumps of leaves, the trunk alone in COLLISION) and their
256 x 256 textures rock.png, rock_n.png, crate.png, crate_n.png, sword.png, tree.png and
tree_n.png.
Deterministic: the same files on every run.

Each mesh names a plain material ("rock", "crate", "sword"): the game makes it from the rigid
object material with <name>.png as its diffuse map and <name>_n.png as its normal map. Props
stand on y = 0; the sword's grip is at the origin with the blade along +Z.
"""

import math
import os
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texgen  # noqa: E402

TEXTURE_SIZE = 256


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


def faceted(name, material, verts, faces, place, wraps=2):
    """A mesh with one normal a face, so the facets catch the light; the texture goes round
    `wraps` times."""
    mesh = Mesh(name, material)
    for a, b, c in faces:
        pa, pb, pc = place(verts[a]), place(verts[b]), place(verts[c])
        n = normalise(cross(sub(pb, pa), sub(pc, pa)))
        uvs = [(0.5 + math.atan2(src[2], src[0]) / (2 * math.pi), 0.5 - math.asin(max(-1, min(1, src[1]))) / math.pi)
               for src in (verts[a], verts[b], verts[c])]
        # A face across the seam takes its u past 1 rather than back across the texture.
        if max(u for u, _ in uvs) - min(u for u, _ in uvs) > 0.5:
            uvs = [(u + 1 if u < 0.5 else u, v) for u, v in uvs]
        uvs = [(u * wraps, v) for u, v in uvs]
        ids = [mesh.vertex(p, n, uv) for p, uv in zip((pa, pb, pc), uvs)]
        mesh.triangles.append(tuple(ids))
    return mesh


def rock_meshes():
    verts, faces = icosphere(2)
    drawn = faceted("rock", "rock", verts, faces, rock_point)
    # The collision hull: the drawn rock's facets a little larger, so that a body stopped at
    # the hull stays outside every bump (a coarser hull cuts into them between its corners).
    hull = faceted("COLLISION", None, verts, faces, lambda p: rock_point(p, 1.03))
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


TRUNK_SIDES = 9
TRUNK_HEIGHT = 2.4


def trunk_radius(y):
    return 0.2 - 0.07 * y / TRUNK_HEIGHT + 0.08 * math.exp(-y * 6)  # a flared foot


def trunk_mesh():
    """A tapering trunk with the bark half of the texture wound round it."""
    mesh = Mesh("trunk", "tree")
    rings = 5
    for j in range(rings):
        y0, y1 = TRUNK_HEIGHT * j / rings, TRUNK_HEIGHT * (j + 1) / rings
        r0, r1 = trunk_radius(y0), trunk_radius(y1)
        for i in range(TRUNK_SIDES):
            a0, a1 = 2 * math.pi * i / TRUNK_SIDES, 2 * math.pi * (i + 1) / TRUNK_SIDES
            # Corners counter-clockwise from outside; bark u runs 0.02 .. 0.48 round the trunk.
            corners = [(r0 * math.sin(a0), y0, r0 * math.cos(a0)), (r0 * math.sin(a1), y0, r0 * math.cos(a1)),
                       (r1 * math.sin(a1), y1, r1 * math.cos(a1)), (r1 * math.sin(a0), y1, r1 * math.cos(a0))]
            u0, u1 = 0.02 + 0.46 * i / TRUNK_SIDES, 0.02 + 0.46 * (i + 1) / TRUNK_SIDES
            v0, v1 = 1.5 * y0 / TRUNK_HEIGHT, 1.5 * y1 / TRUNK_HEIGHT
            ids = []
            for c, a, uv in zip(corners, (a0, a1, a1, a0), ((u0, v0), (u1, v0), (u1, v1), (u0, v1))):
                ids.append(mesh.vertex(c, (math.sin(a), 0.08, math.cos(a)), uv))
            mesh.triangles += [(ids[0], ids[1], ids[2]), (ids[0], ids[2], ids[3])]
    return mesh


CANOPY = [  # centre, radii, seed of the bumps
    ((0.0, 2.9, 0.0), (1.25, 1.0, 1.2), 0.0),
    ((0.55, 2.45, 0.35), (0.85, 0.7, 0.8), 1.7),
    ((-0.5, 2.55, -0.3), (0.9, 0.75, 0.85), 3.1),
    ((0.1, 3.55, -0.1), (0.75, 0.6, 0.7), 4.4),
]


def canopy_mesh():
    """Lumpy blobs of leaves, each face mapped onto the leaf half of the texture from the side
    it faces most."""
    verts, faces = icosphere(2)
    mesh = Mesh("leaves", "tree")
    for centre, radii, seed in CANOPY:
        def place(p):
            r = 1 + 0.14 * math.sin(5.1 * p[0] + seed) * math.cos(4.3 * p[2] - seed) + 0.1 * math.sin(6.7 * p[1] + seed)
            return tuple(centre[k] + p[k] * radii[k] * r for k in range(3))

        for a, b, c in faces:
            pa, pb, pc = place(verts[a]), place(verts[b]), place(verts[c])
            n = normalise(cross(sub(pb, pa), sub(pc, pa)))
            axis = max(range(3), key=lambda k: abs(n[k]))
            s, t = [k for k in range(3) if k != axis]
            ids = []
            for p, src in ((pa, verts[a]), (pb, verts[b]), (pc, verts[c])):
                u = 0.52 + 0.46 * (0.5 + 0.5 * src[s])
                v = 0.5 + 0.5 * src[t]
                # Smooth normals, bent a little towards the facet so the clumps read.
                sn = normalise(tuple(0.6 * src[k] + 0.4 * n[k] for k in range(3)))
                ids.append(mesh.vertex(p, sn, (u, v)))
            mesh.triangles.append(tuple(ids))
    return mesh


def tree_meshes():
    hull = Mesh("COLLISION", None)
    r = trunk_radius(0.3) * 1.1
    hull.box((-r, 0, -r), (r, TRUNK_HEIGHT, r))
    return [trunk_mesh(), canopy_mesh(), hull]


def write_model(path, meshes, note):
    out = ['<?xml version="1.0"?>', '<model version="2">',
           "\t<!-- Written by tools/make_props.py; edit the generator, not this file. %s -->" % note]
    for mesh in meshes:
        out += mesh.xml()
    out.append("</model>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def rock_height():
    """Rounded lumps with a few fine cracks through them, in 0..1."""
    n = TEXTURE_SIZE
    body = texgen.fbm(n, 4, 6, 7, gain=0.55)
    f1, f2, _ = texgen.cells(n, 5, 17)
    where = texgen.fbm(n, 3, 3, 19).v
    crack = [1.0 - (1.0 - texgen.smoothstep(0.0, 2.5, b - a)) * texgen.smoothstep(0.45, 0.6, w)
             for a, b, w in zip(f1, f2, where)]
    return texgen.Field(n, [0.8 * h + 0.2 * c for h, c in zip(body.v, crack)]).normalised(), crack


def rock_texture(height, crack):
    n = TEXTURE_SIZE
    tint = texgen.fbm(n, 2, 3, 31).v
    lichen = texgen.fbm(n, 6, 4, 43).v
    grit = texgen.value_noise(n, 128, 47).v

    def colour(x, y):
        k = y * n + x
        h = height.v[k]
        grey = 55 + 125 * h + 24 * (grit[k] - 0.5)
        warm = tint[k] - 0.5
        c = (grey * (1.0 + 0.3 * warm), grey * (0.97 + 0.08 * warm), grey * (0.9 - 0.2 * warm))
        c = texgen.mix(c, (c[0] * 0.35, c[1] * 0.33, c[2] * 0.3), 1.0 - crack[k])
        moss = texgen.smoothstep(0.6, 0.7, lichen[k]) * (0.5 + 0.5 * grit[k]) * (0.4 + 0.6 * h)
        return texgen.rgb(texgen.mix(c, (95 + 50 * h, 115 + 45 * h, 45), moss * 0.8))

    return texgen.image(n, n, colour)


PLANK = TEXTURE_SIZE // 4  # four boards a face
FRAME = TEXTURE_SIZE // 12


def crate_board(x, y):
    """Which piece of wood a texel is: 0 a groove, 1 a board, 2 the frame or the brace."""
    n = TEXTURE_SIZE
    edge = min(x, y, n - 1 - x, n - 1 - y)
    if edge < FRAME:
        return 2 if edge > 0 else 0
    if edge == FRAME:
        return 0
    # The diagonal brace from corner to corner.
    d = abs(x - y) / math.sqrt(2)
    if d < FRAME * 0.7:
        return 2
    if d < FRAME * 0.7 + 1.2:
        return 0
    return 0 if y % PLANK in (0, PLANK - 1) else 1


def crate_textures():
    n = TEXTURE_SIZE
    grain_across = texgen.fbm(n, 2, 4, 3, stretch=(1, 10)).v  # streaks along x
    grain_along = texgen.fbm(n, 2, 4, 5, stretch=(10, 1)).v  # streaks along y
    grain_diagonal = texgen.fbm(n, 3, 3, 9).v
    boards = [crate_board(x, y) for y in range(n) for x in range(n)]
    heights = []
    colours = []
    for y in range(n):
        for x in range(n):
            k = y * n + x
            kind = boards[k]
            if kind == 0:
                heights.append(0.0)
                colours.append((45, 30, 18))
                continue
            edge = min(x, y, n - 1 - x, n - 1 - y)
            vertical = edge < FRAME and (x < FRAME or x > n - 1 - FRAME) and FRAME <= y <= n - 1 - FRAME
            if kind == 2 and edge >= FRAME:
                g = grain_diagonal[k]
            else:
                g = grain_along[k] if vertical else grain_across[k]
            # Each board a shade of its own.
            board = y // PLANK if kind == 1 else (7 if vertical else 5)
            shade = 0.85 + 0.3 * texgen.hash01(board, kind, 61)
            ring = 0.5 + 0.5 * math.sin(g * 40.0)
            base = (168, 116, 66) if kind == 1 else (130, 86, 48)
            f = shade * (0.7 + 0.2 * ring + 0.25 * g)
            c = [base[0] * f, base[1] * f, base[2] * f]
            h = 0.55 + 0.1 * ring if kind == 1 else 0.85 + 0.1 * ring
            # Nails at the frame's corners and where the boards meet it.
            for nx, ny in ((FRAME // 2, FRAME // 2), (n - FRAME // 2, FRAME // 2), (FRAME // 2, n - FRAME // 2),
                           (n - FRAME // 2, n - FRAME // 2)):
                if (x - nx) ** 2 + (y - ny) ** 2 < 9:
                    c = [70, 70, 75]
                    h = 1.0
            heights.append(h)
            colours.append(texgen.rgb(c))
    rows = [[c for x in range(n) for c in colours[y * n + x]] for y in range(n)]
    return rows, texgen.Field(n, heights)


def sword_texture():
    n = TEXTURE_SIZE
    brushed = texgen.fbm(n, 2, 4, 11, stretch=(1, 16)).v
    leather = texgen.fbm(n, 8, 3, 13).v

    def colour(x, y):
        k = y * n + x
        if x < n // 2:
            # Leather bands wound round the grip, with dark seams between them.
            band = (x + y) % 32
            seam = 0.55 if band < 3 else 1.0
            g = 0.8 + 0.3 * leather[k]
            return texgen.rgb((110 * g * seam, 68 * g * seam, 34 * g * seam))
        shine = 175 + 55 * brushed[k]
        edge = 1.0 - 0.25 * texgen.smoothstep(0.35, 0.5, abs((x - 0.75 * n) / (0.5 * n)))
        return texgen.rgb((shine * edge, (shine + 4) * edge, (shine + 12) * edge))

    return texgen.image(n, n, colour)


def tree_textures():
    """Bark on the left half (u < 0.5, tiling down), leaves on the right."""
    n = TEXTURE_SIZE
    half = n // 2
    ridges = texgen.fbm(n, 2, 5, 71, stretch=(6, 1)).v
    flecks = texgen.fbm(n, 8, 3, 73).v
    leaves = []
    for count, seed, size in ((14, 79, 8.5), (18, 97, 8.0)):
        d1, _, leaf_ids = texgen.cells(n, count, seed)
        leaves.append((d1, leaf_ids, size))
    light = texgen.fbm(n, 3, 3, 83).v
    heights, colours = [], []
    for y in range(n):
        for x in range(n):
            k = y * n + x
            if x < half:
                # Bark: deep furrows between long plates.
                xb = (x * 2) % n
                r = ridges[y * n + xb]
                plate = texgen.smoothstep(0.4, 0.58, r)
                f = 0.3 + 0.7 * plate + 0.25 * (flecks[k] - 0.5)
                c = (125 * f, 96 * f, 70 * f)
                heights.append(plate * 0.8 + 0.2 * flecks[k])
            else:
                # Leaves: two layers of pointed leaves, each a green of its own, shade between.
                c, h = (22, 40, 16), 0.0
                for layer, (d1, leaf_ids, size) in enumerate(leaves):
                    d = d1[k] / size
                    if d < 1.0:
                        tone = texgen.hash01(leaf_ids[k], layer, 89)
                        base = texgen.mix((58, 112, 36), (135, 178, 66), tone)
                        f = (0.55 + 0.45 * (1.0 - d * d)) * (0.7 + 0.45 * light[k]) * (0.8 if layer else 1.0)
                        c = (base[0] * f, base[1] * f, base[2] * f)
                        h = 0.4 + 0.6 * (1.0 - d * d) - 0.3 * layer
                        break
                heights.append(h)
            colours.append(texgen.rgb(c))
    rows = [[c for x in range(n) for c in colours[y * n + x]] for y in range(n)]
    return rows, texgen.Field(n, heights)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "data"
    os.makedirs(folder, exist_ok=True)
    write_model(os.path.join(folder, "rock.xml"), rock_meshes(), "Rays and sweeps meet COLLISION.")
    write_model(os.path.join(folder, "crate.xml"), crate_meshes(), "")
    write_model(os.path.join(folder, "sword.xml"), sword_meshes(), "Held at a bone: grip at the origin.")
    write_model(os.path.join(folder, "tree.xml"), tree_meshes(), "Rays and sweeps meet the trunk's COLLISION.")
    n = TEXTURE_SIZE
    height, crack = rock_height()
    texgen.write_png(os.path.join(folder, "rock.png"), n, n, rock_texture(height, crack))
    texgen.write_png(os.path.join(folder, "rock_n.png"), n, n, texgen.normal_rows(height, 6.0))
    crate, crate_h = crate_textures()
    texgen.write_png(os.path.join(folder, "crate.png"), n, n, crate)
    texgen.write_png(os.path.join(folder, "crate_n.png"), n, n, texgen.normal_rows(crate_h, 3.0))
    texgen.write_png(os.path.join(folder, "sword.png"), n, n, sword_texture())
    tree, tree_h = tree_textures()
    texgen.write_png(os.path.join(folder, "tree.png"), n, n, tree)
    texgen.write_png(os.path.join(folder, "tree_n.png"), n, n, texgen.normal_rows(tree_h, 4.0))


if __name__ == "__main__":
    main()
