#!/usr/bin/env python3
"""Writes the distinct identifiers of the project's own C++ sources, one a line, in the order
they first appear (files in sorted path order), for the hash map benchmark's keys.

Usage: tools/extract_identifiers.py [output file, default identifiers.txt]
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FOLDERS = ("include", "base", "gui", "editor", "script", "audio", "src", "tests", "bench", "tools", "examples")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def sources():
    for folder in FOLDERS:
        for path, dirs, files in os.walk(os.path.join(ROOT, folder)):
            dirs[:] = sorted(d for d in dirs if d not in ("corpus", "fixtures"))
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(path, name)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "identifiers.txt"
    seen = {}
    for path in sources():
        with open(path, encoding="utf-8", errors="replace") as f:
            text = STRING.sub(" ", COMMENT.sub(" ", f.read()))
        for word in WORD.findall(text):
            seen.setdefault(word, None)
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(w + "\n" for w in seen))


if __name__ == "__main__":
    main()
