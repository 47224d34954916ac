"""The ground as a player sees it. The meadow of the start view: the grass changes only the
blades' own pixels. The start view without the characters is shot twice, with the map's
foliage and without it; where the two frames differ must be thin blades, never the large
straight-edged patches that the grass cards' shadows or edges would lay on the ground. And the
slopes: seen beside the flat turf at the rim of the start area, the rock's cells on screen are
within twice the size of the turf's (cell size: the area of a kind of ground per bright blob
brighter than its surroundings).

    ground_test.py <emberwild> <repository> [folder for the screenshots]
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Game  # noqa: E402

# The hero stands at the middle of the frame and breathes: his box is left out.
HERO = (540, 300, 760, 560)
# A pixel differs when a channel moves by more than this.
THRESHOLD = 12
# Half the side of the square that a pixel's whole neighbourhood must differ in to count as
# part of a patch rather than of a blade.
PATCH = 3
STEP = 2


# Where the player stands for the slope view: at the rim of the start area, rock on the left.
SLOPE_VIEW = "138 30 112"
# The band of the frame below the horizon haze that the cells are measured in.
SLOPE_BAND = (0, 400, 1280, 900)


def world(folder, foliage, player=None):
    """A copy of the sample world in folder: no characters (they walk), foliage or none, the
    player where the map puts him or at `player`."""
    shutil.copytree(os.path.join(sys.argv[2], "data"), os.path.join(folder, "data"))
    path = os.path.join(folder, "data", "map.xml")
    with open(path) as f:
        text = f.read()
    text = re.sub(r'<character [^>]*/>', "", text)
    if not foliage:
        text = re.sub(r"<foliage>.*?</foliage>", "", text, flags=re.S)
    if player:
        text = re.sub(r'(name="Node1" position=")[^"]*"', r'\g<1>' + player + '"', text)
    with open(path, "w") as f:
        f.write(text)


def outside_hero(x, y):
    return not (HERO[0] <= x < HERO[2] and HERO[1] <= y < HERO[3])


def changed(a, b, step=8):
    """Share of sampled pixels outside the hero's box that differ between two frames."""
    n = total = 0
    for y in range(0, a.height, step):
        for x in range(0, a.width, step):
            if not outside_hero(x, y):
                continue
            total += 1
            if max(abs(p - q) for p, q in zip(a.pixel(x, y), b.pixel(x, y))) > THRESHOLD:
                n += 1
    return n / max(total, 1)


def settled_frame(executable, folder, save):
    """The frame once the grass has grown in: two shots a few drawn frames apart that agree.
    The game's own frame count paces the shots; the wall clock only catches a stalled game."""
    with Game(executable, cwd=folder) as game:
        if not game.wait_for("Buffer initialised", timeout=1200):
            print(game.output())
            raise SystemExit("FAIL: the game did not get through loading")
        game.frame_seconds(frames=2, timeout=600)
        last = game.screenshot()
        for _ in range(60):
            game.frame_seconds(frames=4, timeout=600)
            shot = game.screenshot()
            if changed(last, shot) < 0.002:
                break
            last = shot
        else:
            raise SystemExit("FAIL: the start view never settled")
        if save:
            shot.save_png(save)
        game.quit(timeout=600)
        return shot


def kind(p):
    """1 for rock (grey), 2 for turf (green), 0 for anything else."""
    r, g, b = p
    if max(p) - min(p) < 30 and max(p) > 40:
        return 1
    if g > r + 20 and g > b + 20:
        return 2
    return 0


def cell_sizes(image, box, radius=15):
    """For rock and turf within box: the square root of the kind's area per blob of pixels
    brighter (over 3 x 3) than their surroundings (over the radius), in pixels."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    kinds = [[kind(image.pixel(x0 + x, y0 + y)) for x in range(w)] for y in range(h)]
    total = [[0.0] * (w + 1) for _ in range(h + 1)]
    for y in range(h):
        run = 0.0
        for x in range(w):
            r, g, b = image.pixel(x0 + x, y0 + y)
            run += 0.3 * r + 0.59 * g + 0.11 * b
            total[y + 1][x + 1] = total[y][x + 1] + run

    def mean(x, y, r):
        xa, xb, ya, yb = max(0, x - r), min(w, x + r + 1), max(0, y - r), min(h, y + r + 1)
        return (total[yb][xb] - total[ya][xb] - total[yb][xa] + total[ya][xa]) / ((xb - xa) * (yb - ya))

    bright = [[kinds[y][x] != 0 and mean(x, y, 1) > mean(x, y, radius) for x in range(w)] for y in range(h)]
    sizes = {}
    for k in (1, 2):
        seen = [[False] * w for _ in range(h)]
        blobs = area = 0
        for y in range(h):
            for x in range(w):
                if kinds[y][x] == k:
                    area += 1
                if kinds[y][x] != k or not bright[y][x] or seen[y][x]:
                    continue
                seen[y][x] = True
                stack, size = [(x, y)], 0
                while stack:
                    a, b = stack.pop()
                    size += 1
                    for c, d in ((a + 1, b), (a - 1, b), (a, b + 1), (a, b - 1)):
                        if 0 <= c < w and 0 <= d < h and not seen[d][c] and kinds[d][c] == k and bright[d][c]:
                            seen[d][c] = True
                            stack.append((c, d))
                if size >= 4:
                    blobs += 1
        sizes[k] = ((area / blobs) ** 0.5 if blobs else float("inf"), area / (w * h))
    return sizes


def main():
    executable = sys.argv[1]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as shown_dir, tempfile.TemporaryDirectory() as hidden_dir:
        world(shown_dir, True)
        world(hidden_dir, False)
        shown = settled_frame(executable, shown_dir, shots and os.path.join(shots, "ground_foliage.png"))
        hidden = settled_frame(executable, hidden_dir, shots and os.path.join(shots, "ground_bare.png"))
    with tempfile.TemporaryDirectory() as slope_dir:
        world(slope_dir, False, SLOPE_VIEW)
        slope = settled_frame(executable, slope_dir, shots and os.path.join(shots, "ground_slope.png"))

    width, height = shown.width, shown.height
    differs = {}
    for y in range(0, height, STEP):
        for x in range(0, width, STEP):
            differs[(x, y)] = outside_hero(x, y) and max(
                abs(p - q) for p, q in zip(shown.pixel(x, y), hidden.pixel(x, y))) > THRESHOLD
    blades = sum(differs.values())
    reach = PATCH * STEP
    patches = 0
    for (x, y), d in differs.items():
        if d and all(differs.get((x + dx, y + dy), False)
                     for dy in range(-reach, reach + 1, STEP) for dx in range(-reach, reach + 1, STEP)):
            patches += 1
    total = len(differs)
    print("foliage against none: %.1f%% of the frame differs, %.2f%% in patches" %
          (100.0 * blades / total, 100.0 * patches / total))
    failures = []
    if blades < 0.03 * total:
        failures.append("the grass hardly shows (%.1f%% of the frame)" % (100.0 * blades / total))
    if patches > 0.003 * total:
        failures.append("the grass changes the ground in patches (%.2f%% of the frame)" % (100.0 * patches / total))

    sizes = cell_sizes(slope, SLOPE_BAND)
    (rock, rock_share), (turf, turf_share) = sizes[1], sizes[2]
    print("slope view: rock cells %.1f px over %.0f%% of the band, turf cells %.1f px over %.0f%%" %
          (rock, rock_share * 100, turf, turf_share * 100))
    if rock_share < 0.1 or turf_share < 0.1:
        failures.append("the slope view shows too little rock or turf to compare")
    elif not 0.5 * turf <= rock <= 2 * turf:
        failures.append("the rock's cells are %.1f times the turf's on screen" % (rock / turf))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
