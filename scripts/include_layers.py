#!/usr/bin/env python3
"""Draws how the source folders include each other, and checks the layering.

Each folder of src/ stands on a layer; a file may include headers of its own
folder and of folders on lower layers only. Folders on one layer (the screen
back ends, the two windows) know nothing of each other.

  python3 scripts/include_layers.py          # check; list any wrong arrow
  python3 scripts/include_layers.py --dot    # the drawing, in Graphviz's DOT

Exits 1 when an include points upward or sideways (which is also the only
way folders could include each other in a circle).
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

# Lowest first; folders in one tuple share a layer.
LAYERS = [
    ("platform/os",),
    ("platform/image",),
    ("platform/screen/source",),
    ("platform/screen/wayland",),
    (
        "platform/screen/x11",
        "platform/screen/wlroots",
        "platform/screen/portal",
        "platform/screen/windows",
    ),
    ("platform/screen",),
    ("recording",),
    ("movie/vfw",),
    ("movie",),
    ("ui",),
    ("ui/qt", "ui/win32"),
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layered folder a file of src/ belongs to, or None."""
    folder = str(path.parent.relative_to(SRC))
    return folder if folder in RANK else None


def arrows():
    """{(from folder, to folder): [including file, ...]}"""
    found = {}
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or folder_of(path) is None:
            continue
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            target = SRC / header
            if not target.exists():
                continue  # generated, or a file beside it found by its own folder
            to = folder_of(target)
            if to and to != folder_of(path):
                found.setdefault((folder_of(path), to), []).append(str(path.relative_to(ROOT)))
    return found


def main():
    edges = arrows()
    if "--dot" in sys.argv[1:]:
        print("digraph includes {\n  rankdir=BT;\n  node [shape=box];")
        for rank, folders in enumerate(LAYERS):
            names = " ".join(f'"{f}";' for f in folders)
            print(f"  {{ rank=same; {names} }}")
        for (a, b), files in sorted(edges.items()):
            print(f'  "{a}" -> "{b}" [label="{len(files)}"];')
        print("}")
    wrong = [(a, b, files) for (a, b), files in sorted(edges.items()) if RANK[b] >= RANK[a]]
    for a, b, files in wrong:
        way = "sideways" if RANK[b] == RANK[a] else "upward"
        print(f"{a} -> {b} points {way}: {', '.join(files)}", file=sys.stderr)
    # Every arrow going to a strictly lower layer is also what rules out a
    # circle: following arrows, the layer only ever goes down.
    if wrong:
        return 1
    if "--dot" not in sys.argv[1:]:
        print(f"include layers: {len(edges)} arrows between {len(RANK)} folders, all downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
