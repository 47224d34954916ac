#!/usr/bin/env python3
"""Writes the game's skinned character: character.xml (meshes, skeleton, clips) and its
texture character.png, into the folder given (default data/). Deterministic: the same files
on every run.

Options give other characters from the same skeleton and clips: --name NAME writes NAME.xml
and NAME.png, --shirt/--trousers/--hair R,G,B recolour the clothes, --pattern gives the shirt
stripes, checks or a gold-trimmed tunic, --hat adds a straw hat, --cape R,G,B a cape, and
--build F scales the width of the body (not the bones, so the clips and their speeds stay).
The 256 x 256 texture holds a cell for each cloth, skin, the face and the chest's front.

The model stands on y = 0 with Y up and faces +Z. The root bone's bind turns -90 degrees
about X, so its own -Y is the model's +Z; its position keys move along that -Y. Every other
bone's axes are the model's at bind, so their rotation keys turn about model axes.
"""

import argparse
import math
import os
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texgen  # noqa: E402

RATE = 30

# name, parent, joint position in the model at bind
BONES = [
    ("root", None, (0.0, 0.0, 0.0)),
    ("hips", "root", (0.0, 1.0, 0.0)),
    ("spine", "hips", (0.0, 1.15, 0.0)),
    ("chest", "spine", (0.0, 1.35, 0.0)),
    ("head", "chest", (0.0, 1.55, 0.0)),
    ("upperarm.L", "chest", (0.22, 1.45, 0.0)),
    ("forearm.L", "upperarm.L", (0.24, 1.17, 0.0)),
    ("hand.L", "forearm.L", (0.26, 0.92, 0.0)),
    ("upperarm.R", "chest", (-0.22, 1.45, 0.0)),
    ("forearm.R", "upperarm.R", (-0.24, 1.17, 0.0)),
    ("hand.R", "forearm.R", (-0.26, 0.92, 0.0)),
    ("tool", "hand.R", (-0.26, 0.88, 0.0)),
    ("thigh.L", "hips", (0.1, 0.96, 0.0)),
    ("shin.L", "thigh.L", (0.1, 0.52, 0.0)),
    ("foot.L", "shin.L", (0.1, 0.08, 0.0)),
    ("thigh.R", "hips", (-0.1, 0.96, 0.0)),
    ("shin.R", "thigh.R", (-0.1, 0.52, 0.0)),
    ("foot.R", "shin.R", (-0.1, 0.08, 0.0)),
]
INDEX = {b[0]: i for i, b in enumerate(BONES)}
JOINT = {b[0]: b[2] for b in BONES}
THIGH = 0.44
SHIN = 0.44

# Texture cells (column, row) of a 4 x 4 grid and their colours. "face" is the front of the
# head, "front" the front of the chest; "straw" the hat and "cape" the cape, where worn.
COLOURS = {
    "skin": (224, 180, 140),
    "shirt": (60, 100, 170),
    "trousers": (70, 60, 50),
    "boots": (40, 30, 25),
    "hair": (90, 50, 20),
    "metal": (190, 195, 205),
    "belt": (120, 80, 30),
    "handle": (100, 60, 30),
    "face": None,
    "front": None,
    "straw": (200, 170, 90),
    "cape": (50, 55, 110),
}
CELLS = {name: (i % 4, i // 4) for i, name in enumerate(COLOURS)}
TEXTURE_SIZE = 256
PATTERNS = ("plain", "stripes", "check", "tunic")


def fmt(v):
    s = "%.5f" % v
    s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def join(values):
    return " ".join(fmt(v) for v in values)


def axis_x(angle):
    """Quaternion (w, x, y, z) turning by angle about X."""
    return (math.cos(angle / 2), math.sin(angle / 2), 0.0, 0.0)


def mat_rot_x(angle):
    c, s = math.cos(angle), math.sin(angle)
    # column-major
    return [1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1]


def translation(t):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1]


def mul(a, b):
    out = [0.0] * 16
    for c in range(4):
        for r in range(4):
            out[4 * c + r] = sum(a[4 * k + r] * b[4 * c + k] for k in range(4))
    return out


ROOT_BIND = mat_rot_x(-math.pi / 2)
ROOT_INVERSE = mat_rot_x(math.pi / 2)


def local_matrix(name, parent):
    if parent is None:
        return ROOT_BIND
    if parent == "root":
        return mul(ROOT_INVERSE, translation(JOINT[name]))
    p, j = JOINT[parent], JOINT[name]
    return translation((j[0] - p[0], j[1] - p[1], j[2] - p[2]))


def bone_length(name):
    children = [b for b in BONES if b[1] == name]
    if not children:
        return 0.1
    j, c = JOINT[name], JOINT[children[0][0]]
    return max(0.05, math.dist(j, c))


# Meshes: boxes between two heights, skinned to one bone, or blended with a second one at
# the top face.

BOXES = [
    # bone, (x0, x1), (y0, y1), (z0, z1), colour, top bone (blended 50/50 at the top)
    ("hips", (-0.17, 0.17), (0.9, 1.1), (-0.1, 0.1), "belt", None),
    ("spine", (-0.18, 0.18), (1.1, 1.3), (-0.11, 0.11), "shirt", "hips"),
    ("chest", (-0.2, 0.2), (1.3, 1.5), (-0.12, 0.12), "shirt", None),
    ("head", (-0.11, 0.11), (1.55, 1.8), (-0.11, 0.11), "skin", None),
    ("head", (-0.12, 0.12), (1.74, 1.84), (-0.12, 0.1), "hair", None),
    ("head", (-0.12, 0.12), (1.58, 1.74), (-0.12, -0.04), "hair", None),
    ("upperarm.L", (0.2, 0.29), (1.17, 1.48), (-0.05, 0.05), "shirt", None),
    ("forearm.L", (0.21, 0.3), (0.94, 1.17), (-0.045, 0.045), "skin", "upperarm.L"),
    ("hand.L", (0.22, 0.3), (0.84, 0.94), (-0.04, 0.04), "skin", None),
    ("upperarm.R", (-0.29, -0.2), (1.17, 1.48), (-0.05, 0.05), "shirt", None),
    ("forearm.R", (-0.3, -0.21), (0.94, 1.17), (-0.045, 0.045), "skin", "upperarm.R"),
    ("hand.R", (-0.3, -0.22), (0.84, 0.94), (-0.04, 0.04), "skin", None),
    ("tool", (-0.28, -0.24), (0.86, 0.9), (-0.1, 0.04), "handle", None),
    ("tool", (-0.275, -0.245), (0.865, 0.895), (0.04, 0.7), "metal", None),
    ("thigh.L", (0.02, 0.18), (0.52, 0.96), (-0.08, 0.08), "trousers", None),
    ("shin.L", (0.03, 0.17), (0.1, 0.52), (-0.07, 0.07), "trousers", "thigh.L"),
    ("foot.L", (0.03, 0.17), (0.0, 0.12), (-0.07, 0.22), "boots", None),
    ("thigh.R", (-0.18, -0.02), (0.52, 0.96), (-0.08, 0.08), "trousers", None),
    ("shin.R", (-0.17, -0.03), (0.1, 0.52), (-0.07, 0.07), "trousers", "thigh.R"),
    ("foot.R", (-0.17, -0.03), (0.0, 0.12), (-0.07, 0.22), "boots", None),
]
HAT = [
    ("head", (-0.21, 0.21), (1.82, 1.85), (-0.21, 0.21), "straw", None),  # brim
    ("head", (-0.13, 0.13), (1.85, 1.97), (-0.13, 0.12), "straw", None),  # crown
]
CAPE = [
    ("chest", (-0.19, 0.19), (0.86, 1.48), (-0.16, -0.125), "cape", None),
]

FACES = [
    # normal, four corners as (x, y, z) picks of (0 low, 1 high), counter-clockwise from outside
    ((1, 0, 0), [(1, 0, 1), (1, 0, 0), (1, 1, 0), (1, 1, 1)]),
    ((-1, 0, 0), [(0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0)]),
    ((0, 1, 0), [(0, 1, 1), (1, 1, 1), (1, 1, 0), (0, 1, 0)]),
    ((0, -1, 0), [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]),
    ((0, 0, 1), [(0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]),
    ((0, 0, -1), [(1, 0, 0), (0, 0, 0), (0, 1, 0), (1, 1, 0)]),
]


def face_cell(bone, colour, normal):
    """The cell a box face shows: the front of the head and of the chest have their own."""
    if normal == (0, 0, 1) and colour == "skin" and bone == "head":
        return "face"
    if normal == (0, 0, 1) and colour == "shirt" and bone == "chest":
        return "front"
    return colour


def build_mesh(build=1.0, hat=False, cape=False):
    positions, normals, uvs, weights, indices, triangles = [], [], [], [], [], []
    boxes = BOXES + (HAT if hat else []) + (CAPE if cape else [])
    for bone, xs, ys, zs, colour, top in boxes:
        if build != 1.0 and bone in ("hips", "spine", "chest"):
            xs = (xs[0] * build, xs[1] * build)
        for normal, corners in FACES:
            cu, cv = CELLS[face_cell(bone, colour, normal)]
            base = len(positions)
            for k, (px, py, pz) in enumerate(corners):
                positions.append((xs[px], ys[py], zs[pz]))
                normals.append(normal)
                # Most of the cell, its top row at the face's top; a margin against bleeding.
                s = 0.9 if k in (1, 2) else 0.1
                t = 0.1 if k in (2, 3) else 0.9
                uvs.append(((cu + s) / 4, (cv + t) / 4))
                if top and py == 1:
                    weights.append((0.5, 0.5, 0.0, 0.0))
                    indices.append((INDEX[bone], INDEX[top], 0, 0))
                else:
                    weights.append((1.0, 0.0, 0.0, 0.0))
                    indices.append((INDEX[bone], 0, 0, 0))
            triangles.append((base, base + 1, base + 2))
            triangles.append((base, base + 2, base + 3))
    return positions, normals, uvs, weights, indices, triangles


# Animation: the legs follow foot paths through a two-bone solve in the Y-Z plane.


def leg_angles(hip, foot):
    """Thigh and shin angles about X (positive turns the bone's -Y towards -Z)."""
    dy, dz = foot[0] - hip[0], foot[1] - hip[1]
    d = min(math.hypot(dy, dz), THIGH + SHIN - 1e-4)
    phi = math.atan2(-dz, -dy)
    cos_a = (THIGH * THIGH + d * d - SHIN * SHIN) / (2 * THIGH * d)
    alpha = math.acos(max(-1.0, min(1.0, cos_a)))
    thigh = phi - alpha
    knee = (hip[0] - THIGH * math.cos(thigh), hip[1] - THIGH * math.sin(thigh))
    # Point the shin at the foot as far as it reaches.
    shin = math.atan2(-(foot[1] - knee[1]), -(foot[0] - knee[0]))
    return thigh, shin


def gait(frames, travel, stance, lift, drop, arm_swing, lean):
    """Keys of one looping cycle: root travel along -Y, legs, arms and a forward lean."""
    keys = {}
    hip_height = JOINT["thigh.L"][1] - drop
    reach = travel * stance / 2
    for f in range(frames + 1):
        p = (f % frames) / frames
        for side, offset in (("L", 0.0), ("R", 0.5)):
            q = (p + offset) % 1.0
            if q < stance:  # planted: slides back under the body at the root's speed
                z = reach - 2 * reach * q / stance
                y = JOINT["foot.L"][1]
            else:  # swinging forward, lifted
                s = (q - stance) / (1 - stance)
                z = -reach + 2 * reach * (0.5 - 0.5 * math.cos(math.pi * s))
                y = JOINT["foot.L"][1] + lift * math.sin(math.pi * s)
            thigh, shin = leg_angles((hip_height, 0.0), (y, z))
            keys.setdefault("thigh." + side, []).append((f, "rotation", axis_x(thigh)))
            keys.setdefault("shin." + side, []).append((f, "rotation", axis_x(shin - thigh)))
            keys.setdefault("foot." + side, []).append((f, "rotation", axis_x(-shin)))
            arm = arm_swing * math.sin(2 * math.pi * (q - stance / 2))
            keys.setdefault("upperarm." + side, []).append((f, "rotation", axis_x(arm)))
        bounce = -drop + 0.02 * math.cos(4 * math.pi * p)
        keys.setdefault("hips", []).append((f, "position", (0.0, bounce, 0.0)))
        keys.setdefault("spine", []).append((f, "rotation", axis_x(-lean)))
    keys["root"] = [
        (0, "rotation", (1.0, 0.0, 0.0, 0.0)),
        (frames, "rotation", (1.0, 0.0, 0.0, 0.0)),
        (0, "position", (0.0, 0.0, 0.0)),
        (frames, "position", (0.0, -travel, 0.0)),
    ]
    return keys


def idle():
    keys = {}
    frames = 60
    for f in range(0, frames + 1, 5):
        p = f / frames
        breath = 0.03 * math.sin(2 * math.pi * p)
        keys.setdefault("chest", []).append((f, "rotation", axis_x(breath)))
        keys.setdefault("upperarm.L", []).append((f, "rotation", axis_x(-breath)))
        keys.setdefault("upperarm.R", []).append((f, "rotation", axis_x(-breath)))
        keys.setdefault("hips", []).append((f, "position", (0.0, -0.01 + 0.01 * math.cos(2 * math.pi * p), 0.0)))
    return keys


def attack():
    keys = {}
    # raise the arm overhead, chop down ahead, return
    arm = [(0, 0.0), (6, -2.8), (10, -1.2), (14, -0.9), (20, 0.0)]
    tool = [(0, 0.0), (6, 0.5), (10, -0.6), (14, -0.3), (20, 0.0)]
    twist = [(0, 0.0), (6, 0.3), (10, -0.3), (20, 0.0)]
    for f, a in arm:
        keys.setdefault("upperarm.R", []).append((f, "rotation", axis_x(a)))
    for f, a in tool:
        keys.setdefault("tool", []).append((f, "rotation", axis_x(a)))
    for f, a in twist:
        keys.setdefault("chest", []).append((f, "rotation", (math.cos(a / 2), 0.0, math.sin(a / 2), 0.0)))
    return keys


def flinch():
    keys = {}
    for f, a in [(0, 0.0), (3, 0.35), (6, 0.25), (12, 0.0)]:
        keys.setdefault("chest", []).append((f, "rotation", axis_x(-a)))
        keys.setdefault("head", []).append((f, "rotation", axis_x(-a * 0.6)))
    return keys


def die():
    keys = {}
    # knees give, then the body falls on its back and lies still
    for f, drop, back in [(0, 0.0, 0.0), (8, 0.25, 0.2), (16, 0.6, 0.9), (22, 0.88, 1.5708), (30, 0.88, 1.5708)]:
        keys.setdefault("hips", []).append((f, "position", (0.0, -drop, 0.0)))
        keys.setdefault("hips", []).append((f, "rotation", axis_x(-back)))
    for f, bend in [(0, 0.0), (8, 0.6), (16, 0.3), (22, 0.0), (30, 0.0)]:
        for side in "LR":
            keys.setdefault("thigh." + side, []).append((f, "rotation", axis_x(-bend)))
            keys.setdefault("shin." + side, []).append((f, "rotation", axis_x(2 * bend)))
    for f, a in [(0, 0.0), (16, 1.2), (30, 1.4)]:
        for side in "LR":
            keys.setdefault("upperarm." + side, []).append((f, "rotation", axis_x(-a)))
    return keys


CLIPS = [
    ("idle", "idle", idle),
    ("walk", "move", lambda: gait(24, 1.6, 0.5, 0.2, 0.1, 0.35, 0.05)),
    ("run", "move", lambda: gait(18, 3.6, 0.3, 0.35, 0.14, 0.8, 0.2)),
    ("Attack", None, attack),
    ("Flinch", None, flinch),
    ("Die", None, die),
]


def write_model(path, name="character", build=1.0, hat=False, cape=False):
    positions, normals, uvs, weights, indices, triangles = build_mesh(build, hat, cape)
    out = ['<?xml version="1.0"?>', '<model version="2">',
           "\t<!-- Written by tools/make_character.py; edit the generator, not this file. -->"]
    out.append('\t<material name="body" extend="animated.mat">')
    out.append('\t\t<texture name="diffusemap" file="%s.png"/>' % name)
    out.append("\t</material>")
    out.append('\t<mesh name="body" size="%d">' % len(positions))
    out.append("\t\t<vertices>%s</vertices>" % join(c for p in positions for c in p))
    out.append("\t\t<normals>%s</normals>" % join(c for n in normals for c in n))
    out.append("\t\t<texcoords>%s</texcoords>" % join(c for t in uvs for c in t))
    out.append('\t\t<material name="%s.xml:body"/>' % name)
    out.append('\t\t<polygons size="%d">%s</polygons>' % (len(triangles), " ".join(str(i) for t in triangles for i in t)))
    out.append('\t\t<skin size="%d" weightspervertex="4">' % len(BONES))
    for name, _, _ in BONES:
        out.append('\t\t\t<group name="%s"/>' % name)
    out.append("\t\t\t<weights>%s</weights>" % join(c for w in weights for c in w))
    out.append("\t\t\t<indices>%s</indices>" % " ".join(str(c) for k in indices for c in k))
    out.append("\t\t</skin>")
    out.append("\t</mesh>")

    out.append("\t<skeleton>")

    def bone(name, depth):
        parent = BONES[INDEX[name]][1]
        pad = "\t" * depth
        out.append('%s<bone name="%s" length="%s">' % (pad, name, fmt(bone_length(name))))
        out.append("%s\t<matrix>%s</matrix>" % (pad, join(local_matrix(name, parent))))
        for child in [b[0] for b in BONES if b[1] == name]:
            bone(child, depth + 1)
        out.append("%s</bone>" % pad)

    bone("root", 2)
    out.append("\t</skeleton>")

    for name, kind, make in CLIPS:
        out.append('\t<animation name="%s" rate="%d">' % (name, RATE))
        if kind:
            out.append('\t\t<properties type="%s"/>' % kind)
        for target, keys in make().items():
            out.append('\t\t<keyset target="%s">' % target)
            for track in ("rotation", "position", "scale"):
                track_keys = [k for k in keys if k[1] == track]
                if not track_keys:
                    continue
                out.append("\t\t\t<%s>" % track)
                for frame, _, value in track_keys:
                    out.append('\t\t\t\t<key frame="%d" value="%s"/>' % (frame, join(value)))
                out.append("\t\t\t</%s>" % track)
            out.append("\t\t</keyset>")
        out.append("\t</animation>")
    out.append("</model>")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(out) + "\n")


def cell_texel(name, colours, pattern, x, y, fields):
    """The colour of texel (x, y) of a 64-texel cell (0 .. 63 across and down)."""
    n = TEXTURE_SIZE // 4
    grain, weave = fields["grain"], fields["weave"]
    g = grain.at(x, y)

    def shade(c, f):
        return (c[0] * f, c[1] * f, c[2] * f)

    if name in ("shirt", "front", "cape"):
        base = colours["cape" if name == "cape" else "shirt"]
        # Threads over and under each other.
        thread = 0.9 + 0.1 * (((x // 2) + (y // 2)) % 2) + 0.08 * (weave.at(x, y) - 0.5)
        c = shade(base, thread)
        if name != "cape":
            if pattern == "stripes" and (y // 6) % 2 == 0:
                c = shade(c, 0.7)
            elif pattern == "check":
                bands = ((x // 10) % 2) + ((y // 10) % 2)
                c = shade(c, (1.0, 0.82, 0.66)[bands])
                if x % 10 == 0 or y % 10 == 0:
                    c = texgen.mix(c, (230, 220, 190), 0.35)
            elif pattern == "tunic":
                gold = (225, 180, 60)
                if y > n - 12 and y < n - 8:
                    c = shade(gold, 0.9 + 0.2 * g)  # the hem
                if name == "front":
                    # A gold edge down the middle, a neckline and an ember on the breast.
                    if abs(x - n / 2) < 2.5:
                        c = shade(gold, 0.9 + 0.2 * g)
                    if y < 16 and abs(abs(x - n / 2) - (16 - y)) < 2.0:
                        c = shade(gold, 0.95)
                    dx, dy = x - n / 2, y - 30
                    if abs(dx) + abs(dy) < 9:
                        c = (240, 120 + 6 * abs(dy), 40) if abs(dx) + abs(dy) < 6 else shade(gold, 0.85)
        if name == "cape":
            c = shade(c, 0.85 + 0.25 * math.sin(x * 0.35))  # folds
        return c
    if name in ("skin", "face"):
        c = shade(colours["skin"], 0.94 + 0.1 * g)
        if name == "skin":
            return c
        hair = colours["hair"]
        if y < 13 + 3 * math.sin(x * 0.4):
            return shade(hair, 0.8 + 0.3 * ((x * 7) % 5) / 5)  # fringe
        for ex in (21, 42):
            if 23 <= y <= 24 and abs(x - ex) <= 5:
                return shade(hair, 0.7)  # brows
            if 28 <= y <= 32 and abs(x - ex) <= 4:
                return (40, 30, 30) if abs(x - ex) <= 1 and y >= 29 else (240, 238, 230)
        if 34 <= y <= 42 and abs(x - 32) <= 2:
            return shade(c, 0.86 if x > 32 else 1.0)  # nose
        if 48 <= y <= 50 and abs(x - 32) <= 8:
            return (150, 70, 60) if y == 49 else shade(c, 0.85)
        if 36 <= y <= 44 and (abs(x - 16) <= 4 or abs(x - 47) <= 4):
            return texgen.mix(c, (230, 120, 110), 0.25)  # cheeks
        return c
    if name == "trousers":
        twill = 0.88 + 0.12 * (((x + y) // 2) % 2)
        return shade(colours["trousers"], twill * (0.9 + 0.2 * g))
    if name == "boots":
        c = shade(colours["boots"], 0.8 + 0.5 * g)
        if y % 12 == 6 and 20 < x < 44:
            c = (130, 110, 80)  # laces
        return c
    if name == "hair":
        strand = fields["strands"].at(x, y)
        return shade(colours["hair"], 0.7 + 0.6 * strand)
    if name == "metal":
        return shade(colours["metal"], 0.85 + 0.25 * fields["strands"].at(y, x))
    if name == "belt":
        c = shade(colours["belt"], 0.8 + 0.35 * g)
        if y in (8, 55):
            c = shade(c, 0.6)  # stitching
        if abs(x - 32) < 9 and 16 < y < 48:
            c = (200, 170, 70) if abs(x - 32) > 5 or not 22 < y < 42 else shade(colours["belt"], 0.6)
        return c
    if name == "handle":
        return shade(colours["handle"], 0.75 + 0.5 * fields["strands"].at(y, x))
    if name == "straw":
        over = ((x // 4) + (y // 4)) % 2
        line = (y % 4) if over else (x % 4)
        return shade(colours["straw"], (0.8 + 0.2 * over) * (0.85 if line == 0 else 1.0) * (0.9 + 0.2 * g))
    return colours["skin"]


def write_texture(path, colours=None, pattern="plain"):
    size = TEXTURE_SIZE
    cell = size // 4
    colours = dict(COLOURS, **(colours or {}))
    fields = {
        "grain": texgen.fbm(cell, 4, 3, 5),
        "weave": texgen.value_noise(cell, 32, 7),
        "strands": texgen.fbm(cell, 2, 3, 9, stretch=(12, 1)),
    }
    names = {v: k for k, v in CELLS.items()}
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            name = names.get((x // cell, y // cell), "skin")
            row.extend(texgen.rgb(cell_texel(name, colours, pattern, x % cell, y % cell, fields)))
        rows.append(row)
    texgen.write_png(path, size, size, rows)


def colour(text):
    parts = [int(c) for c in text.split(",")]
    if len(parts) != 3 or not all(0 <= c <= 255 for c in parts):
        raise argparse.ArgumentTypeError("expected R,G,B with values 0 to 255")
    return tuple(parts)


def main():
    parser = argparse.ArgumentParser(description="Writes a skinned character model and its texture.")
    parser.add_argument("folder", nargs="?", default="data")
    parser.add_argument("--name", default="character")
    parser.add_argument("--build", type=float, default=1.0)
    for part in ("shirt", "trousers", "hair"):
        parser.add_argument("--" + part, type=colour)
    parser.add_argument("--pattern", choices=PATTERNS, default="plain", help="of the shirt")
    parser.add_argument("--hat", action="store_true", help="a straw hat")
    parser.add_argument("--cape", type=colour, help="a cape of that colour")
    args = parser.parse_args()
    colours = {p: getattr(args, p) for p in ("shirt", "trousers", "hair", "cape") if getattr(args, p)}
    os.makedirs(args.folder, exist_ok=True)
    write_model(os.path.join(args.folder, args.name + ".xml"), args.name, args.build, args.hat, bool(args.cape))
    write_texture(os.path.join(args.folder, args.name + ".png"), colours, args.pattern)


if __name__ == "__main__":
    main()
