"""examples/hello as built on the installed package: its window shows the character standing on
a ground, with a shadow on that ground darker than the lit ground around it.

    hello_test.py <hello executable> <data folder> [screenshot.png]
"""

import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Game  # noqa: E402

CLEAR = (0x60, 0x80, 0xA0)  # the scene pass's clear colour in data/compositor.xml


def luminance(p):
    return 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2]


def is_ground(p):
    # The turf: green above red and blue, however it is lit.
    return p[1] > p[0] and p[1] > p[2] and p != CLEAR


# hello's camera and light (examples/hello/main.cpp): the eye, the point it looks at, its
# vertical field of view, and the direction towards the light.
EYE, TARGET, FOV = (2.0, 2.5, 5.0), (0.0, 1.0, 0.0), 45.0
LIGHT = (0.4, 1.0, 0.3)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(dot(a, a))
    return tuple(x / n for x in a)


def on_screen(point, width, height):
    f = unit(sub(TARGET, EYE))
    r = unit(cross(f, (0.0, 1.0, 0.0)))
    u = cross(r, f)
    d = sub(point, EYE)
    scale = 1.0 / math.tan(math.radians(FOV) / 2)
    x = dot(d, r) / dot(d, f) * scale * height / width
    y = dot(d, u) / dot(d, f) * scale
    return int(width / 2 * (1 + x)), int(height / 2 * (1 - y))


def mean_luminance(image, centre, half):
    values = [luminance(image.pixel(x, y))
              for y in range(centre[1] - half, centre[1] + half + 1)
              for x in range(centre[0] - half, centre[0] + half + 1)
              if 0 <= x < image.width and 0 <= y < image.height and is_ground(image.pixel(x, y))]
    return sum(values) / len(values) if values else 0.0


def measure(image):
    """Share of the lower half that is ground; the ground's luminance where the character's
    shadow falls (half way from its feet along the light, at the height of its waist) and
    around that place."""
    ground = lower = 0
    for y in range(image.height // 2, image.height, 2):
        for x in range(0, image.width, 2):
            lower += 1
            ground += is_ground(image.pixel(x, y))
    waist = 0.9
    spot = (-LIGHT[0] * waist / LIGHT[1], 0.0, -LIGHT[2] * waist / LIGHT[1])
    shade = mean_luminance(image, on_screen(spot, image.width, image.height), 6)
    ring = [mean_luminance(image, on_screen((spot[0] + dx, 0.0, spot[2] + dz), image.width, image.height), 6)
            for dx, dz in ((1.5, 0), (-1.5, 0), (0, 1.5), (0, -1.5))]
    ring = [v for v in ring if v > 0]
    return ground / lower, shade, sum(ring) / len(ring) if ring else 0.0


def main():
    executable, data = sys.argv[1], os.path.abspath(sys.argv[2])
    shot = sys.argv[3] if len(sys.argv) > 3 else None
    with Game(executable, cwd=os.path.dirname(data), args=(data, "100000")) as game:
        if not game.wait_for("First frame drawn", timeout=1200):
            print(game.output())
            print("FAIL: hello drew no frame")
            return 1
        image = game.screenshot()
        share, shade, around = measure(image)
        # A frame or two may still be on its way to the window: a few more drawn frames.
        for _ in range(5):
            if share >= 0.5 and 0 < shade < 0.75 * around:
                break
            game.frame_seconds(frames=2, timeout=600)
            image = game.screenshot()
            share, shade, around = measure(image)
        if shot:
            image.save_png(shot)
        output = game.output()
    print("hello: %.0f%% of the lower half is ground; luminance %.0f in the shadow, %.0f around it" %
          (share * 100, shade, around))
    failures = []
    if share < 0.5:
        failures.append("no ground under the character (%.0f%% of the lower half)" % (share * 100))
    if not 0 < shade < 0.75 * around:
        failures.append("no shadow on the ground (%.0f where it falls, %.0f around)" % (shade, around))
    if "Error" in output:
        failures.append("hello printed an error")
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        print(output)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
