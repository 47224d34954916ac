"""The game starts on the sample world: its loading lines and no error or warning, a frame of
lit terrain rather than the clear colour, and Esc ends it with exit code 0 within 2 s.

    start_test.py <emberwild> <repository> [screenshot.png] [seconds for Esc, default 2]

A sanitizer build is slower than 2 s to end: its test passes a longer limit.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Game  # noqa: E402

CLEAR = (0x60, 0x80, 0xA0)  # the scene pass's clear colour in data/compositor.xml


def terrain_share(image):
    """Shares of sampled pixels that are ground-green, and the darkest and brightest green."""
    green = clear = 0
    levels = []
    total = 0
    for r, g, b in image.pixels(step=8):
        total += 1
        if (r, g, b) == CLEAR or (r, g, b) == (0, 0, 0):
            clear += 1
        elif g > r and g > b:
            green += 1
            levels.append(g)
    return green / total, clear / total, min(levels, default=0), max(levels, default=0)


def main():
    executable, repository = sys.argv[1], sys.argv[2]
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else 2.0
    failures = []
    with Game(executable, cwd=repository) as game:
        if not game.wait_for("Buffer initialised", timeout=60):
            print(game.output())
            print("FAIL: the game did not get through loading")
            return 1
        image = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(0.5)
            image = game.screenshot()
            green, clear, dark, bright = terrain_share(image)
            if green > 0.4:
                break
        if shot and image:
            image.save_png(shot)
        green, clear, dark, bright = terrain_share(image)
        print("frame: %.0f%% green ground, %.0f%% clear colour, green from %d to %d" %
              (green * 100, clear * 100, dark, bright))
        if green <= 0.4:
            failures.append("the frame shows no terrain (%.0f%% green)" % (green * 100))
        if clear > 0.1:
            failures.append("the clear colour shows (%.0f%%)" % (clear * 100))
        if bright - dark < 40:
            failures.append("the ground is flat in colour (%d to %d): not lit" % (dark, bright))

        time.sleep(1)
        output = game.output()
        for line in ("Loading gui data/gui.xml", "Loaded data/hero.xml", "Loaded data/villager.xml",
                     "Loading dialogue ./data/dialogue/", "Audio: "):
            if line not in output:
                failures.append("no line %r" % line)
        for line in output.splitlines():
            if line.startswith(("Error", "ERROR", "Warning")) or "Missing shader variable" in line:
                failures.append("output has %r" % line)

        # Within the limit, and the frames a slow machine needs to see the key.
        limit += 4 * game.frame_seconds()
        started = time.monotonic()
        code = game.quit(timeout=limit)
        print("exit code %s after %.2f s" % (code, time.monotonic() - started))
        if code != 0:
            failures.append("Esc gave exit code %s (None: still running after %g s)" % (code, limit))
        if failures:
            print(game.output())
    for f in failures:
        print("FAIL: " + f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
