#!/usr/bin/env python3
"""Draws how the source folders include each other, and checks the layering.

Each folder of src/ stands on a layer; a file may include headers of its own
folder and of folders on lower layers only. Folders on one layer (the screen
back ends, the movie's writer and note, the two windows) know nothing of each
other. Inside a folder, no two files include each other: a header and its
source count as one file, and so does <name>_system, the system's side of
<name> that the header <name>.h picks.

  python3 scripts/include_layers.py          # check; list any wrong arrow
  python3 scripts/include_layers.py --dot    # the drawing, in Graphviz's DOT

Exits 1 when an include points upward or sideways (which is also the only
way folders could include each other in a circle), when files include each
other in a circle, or when a folder holding sources has no layer.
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
    # The movie: our AVIFile layer; the writer over it, and the note that
    # the live movie leaves for the repair; the movie written while
    # recording; the build at stop, which completes it; the repair of one
    # a kill interrupted.
    ("movie/vfw",),
    ("movie/writer", "movie/note"),
    ("movie/live",),
    ("movie/build",),
    ("movie/repair",),
    ("ui",),
    ("ui/qt", "ui/win32"),
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layered folder a file of src/ belongs to, or None."""
    folder = str(path.parent.relative_to(SRC))
    return folder if folder in RANK else None


def sources():
    return [p for p in sorted(SRC.rglob("*")) if p.suffix in (".h", ".cpp", ".c")]


def includes(path):
    """The files of src/ that `path` includes."""
    for header in INCLUDE.findall(path.read_text(errors="replace")):
        target = SRC / header
        if target.exists():  # else generated, or a file beside it found by its own folder
            yield target


def arrows():
    """{(from folder, to folder): [including file, ...]}"""
    found = {}
    for path in sources():
        if folder_of(path) is None:
            continue
        for target in includes(path):
            to = folder_of(target)
            if to and to != folder_of(path):
                found.setdefault((folder_of(path), to), []).append(str(path.relative_to(ROOT)))
    return found


def unit_of(path):
    """A file's name in src/ without its extension, a header and its source
    being one, and <name>_system counting as <name>."""
    name = str(path.relative_to(SRC).with_suffix(""))
    return name.removesuffix("_system")


def circles():
    """The files that include each other, each circle as a sorted list."""
    edges = {}
    for path in sources():
        for target in includes(path):
            if unit_of(target) != unit_of(path):
                edges.setdefault(unit_of(path), set()).add(unit_of(target))
    # Tarjan's strongly connected components; any of more than one file is
    # a circle.
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(edges.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            component = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                component.append(other)
                if other == unit:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for unit in sorted(edges):
        if unit not in index:
            visit(unit)
    return sorted(found)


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
    unlayered = sorted({str(p.parent.relative_to(ROOT)) for p in sources() if folder_of(p) is None})
    for folder in unlayered:
        print(f"{folder} holds sources but has no layer", file=sys.stderr)
    circled = circles()
    for units in circled:
        print(f"these include each other: {', '.join(units)}", file=sys.stderr)
    if wrong or unlayered or circled:
        return 1
    if "--dot" not in sys.argv[1:]:
        print(f"include layers: {len(edges)} arrows between {len(RANK)} folders, all downward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
