"""The meadow of the start view: the grass changes only the blades' own pixels. The start view
without the characters is shot twice, with the map's foliage and without it; where the two
frames differ must be thin blades, never the large straight-edged patches that the grass
cards' shadows or edges would lay on the ground.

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


def world(folder, foliage):
    """A copy of the sample world in folder: no characters (they walk), foliage or none."""
    shutil.copytree(os.path.join(sys.argv[2], "data"), os.path.join(folder, "data"))
    path = os.path.join(folder, "data", "map.xml")
    with open(path) as f:
        text = f.read()
    text = re.sub(r'<character [^>]*/>', "", text)
    if not foliage:
        text = re.sub(r"<foliage>.*?</foliage>", "", text, flags=re.S)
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
    """The frame once the grass has grown in: two shots a moment apart that agree."""
    with Game(executable, cwd=folder) as game:
        if not game.wait_for("Buffer initialised", timeout=120):
            print(game.output())
            raise SystemExit("FAIL: the game did not get through loading")
        last = game.screenshot()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            time.sleep(0.5)
            shot = game.screenshot()
            if changed(last, shot) < 0.002:
                break
            last = shot
        else:
            raise SystemExit("FAIL: the start view never settled")
        if save:
            shot.save_png(save)
        game.quit(timeout=5)
        return shot


def main():
    executable = sys.argv[1]
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory() as shown_dir, tempfile.TemporaryDirectory() as hidden_dir:
        world(shown_dir, True)
        world(hidden_dir, False)
        shown = settled_frame(executable, shown_dir, shots and os.path.join(shots, "ground_foliage.png"))
        hidden = settled_frame(executable, hidden_dir, shots and os.path.join(shots, "ground_bare.png"))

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
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
