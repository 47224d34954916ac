#!/usr/bin/env python3
"""Writes the distinct identifiers of the project's own C++ sources, or of the C and C++ files
under the given folders (a large header tree such as /usr/include), one a line, in the order
they first appear (files in sorted path order), for the hash map benchmark's keys.

Usage: tools/extract_identifiers.py [output file, default identifiers.txt] [folder...]
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FOLDERS = ("include", "base", "gui", "editor", "script", "audio", "src", "tests", "bench", "tools", "examples")
WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def sources(folders):
    for folder in folders:
        for path, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d not in ("corpus", "fixtures"))
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".hpp", ".hh", ".c", ".tcc")) or "." not in name:
                    yield os.path.join(path, name)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "identifiers.txt"
    folders = sys.argv[2:] or [os.path.join(ROOT, folder) for folder in FOLDERS]
    seen = {}
    for path in sources(folders):
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = STRING.sub(" ", COMMENT.sub(" ", f.read()))
        for word in WORD.findall(text):
            seen.setdefault(word, None)
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(w + "\n" for w in seen))


if __name__ == "__main__":
    main()
