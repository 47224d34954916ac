#!/usr/bin/env python3
"""Writes the model fixture the fuzz target of the model extensions starts from: a model
with many animations, each with a properties element (idle, move or none), the moves walking
their root at different speeds. The seed is small so that the target runs fast; the unit test
of the animation bank builds one of 4,000.

Usage: python3 tools/make_model_fixtures.py tests/fuzz/corpus/modelextensions [count]
"""
import os
import sys

KINDS = ("move", "idle", None)


def model(count):
    out = ['<model version="2">\n\t<skeleton><bone name="root" length="1"/></skeleton>\n']
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        props = f'<properties type="{kind}"/>' if kind else ""
        keys = ""
        if kind == "move":
            keys = (f'<keyset target="root"><position><key frame="0" value="0 0 0"/>'
                    f'<key frame="30" value="0 -{i % 7 + 1} 0"/></position></keyset>')
        out.append(f'\t<animation name="a{i}" rate="30">{props}{keys}</animation>\n')
    out.append("</model>\n")
    return "".join(out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "many_animations.xml"), "w", newline="\n") as f:
        f.write(model(count))


if __name__ == "__main__":
    main()
