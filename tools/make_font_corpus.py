#!/usr/bin/env python3
"""Writes the seed inputs of the font fuzz target: bitmap sheets (width, channels, character
string length + 1, string, pixels) that are also UTF-8 texts.

Usage: tools/make_font_corpus.py [output dir, default tests/fuzz/corpus/font]
"""
import os
import sys


def sheet(width, channels, characters, rows):
    """rows: strings where '#' is the separator and any other letter a cell pixel."""
    head = bytes([width - 1, channels - 1, 0 if characters is None else len(characters) + 1])
    body = (characters or b"")
    for row in rows:
        for c in row:
            body += bytes([255 if c == "#" else ord(c)]) * channels
    return head + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz", "corpus", "font")
    os.makedirs(out, exist_ok=True)
    cells = ["##########", "#aa#bbb#c#", "#aa#bbb#c#", "##########", "#dddd#####", "##########"]
    seeds = {
        "grey_cells": sheet(10, 1, None, cells),
        "rgba_three": sheet(10, 4, b"xyz", cells),
        "rgb_utf8": sheet(10, 3, "\u00e9Q".encode(), cells),
        "open_edge": sheet(5, 2, None, ["#####", "#aaaa", "#aaaa"]),
        "text": b"ab\nc " + "\u00e9\u20ac\U0001F600".encode() + b"\x80\xc3",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
