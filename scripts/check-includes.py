#!/usr/bin/env python3
"""Fails when an include points up a layer, crosses between plug-ins or closes a cycle.

The tree's libraries, plug-ins and programs are declared once, in LAYERS below (lowest first). Each include of
a source file outside the tests is resolved to the file it names, and:
- a library includes only itself and the libraries on lower layers;
- a plug-in includes the libraries and the plug-ins' framework (plugins/common), never another plug-in, and
  its processor never includes its editor (the bundle's entry point hands the processor its editor);
- in a library kept in folders by concern (FOLDER_ORDERS), a folder includes only itself and the folders
  below it;
- units (a header and its source: include/<prefix>/X.h with src/**/X.cpp, src/a/X.h with src/a/X.cpp) form
  no cycle anywhere in the tree.
Prints each fault and exits 1; prints a summary and exits 0 when there is none.

  check-includes.py [--root <tree>] [--table]
"""
import argparse
import os
import re
import sys

# Layers of the tree, lowest first: (layer, [folders]). Folders on one layer must not include each other.
# A folder's public headers are in <folder>/include/<prefix>/, its private files in <folder>/src/.
LAYERS = [
    ("base", ["platform", "geometry"]),
    ("threads", ["utils"]),
    ("dsp", ["dsp"]),
    ("rendering engine", ["renderer"]),
    ("playback engine and services", ["engine", "network/osc", "mediaserver", "pluginshell/uiserver",
                                      "staple_tracker"]),
    ("plug-in shell", ["pluginshell/shell"]),
    ("widgets and application services", ["ui"]),
    ("video", ["video"]),
    ("plug-ins' framework", ["plugins/common"]),
    ("plug-ins", ["plugins/control", "plugins/converter", "plugins/spatialiser", "plugins/stereo_loudness"]),
    ("programs", ["native_decoder", "apps/encoder", "apps/player", "tools", "testsupport"]),
]

# A folder that belongs to another for layering: the spatialiser's editor is part of the spatialiser plug-in.
# It stands above the rest of its plug-in: the editor uses the processor, never the other way round (the
# bundle's entry point hands the processor its editor).
PARTS = {"plugins/spatialiser/editor": "plugins/spatialiser"}

# Libraries in folders by concern (the same folders under include/<prefix>/ and src/), lowest first: a folder
# includes only itself and the folders before it. Folders on one rank (a tuple) do not include each other.
FOLDER_ORDERS = {
    "renderer": ["core", "data", "blocks", "hrtf", "ambisonics", "panners", "source", "rooms", "binaural",
                 "metering"],
    "ui": ["parameters", ("constants", "spatialiser"), "services", "widgets", "look", "app"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SKIPPED_FOLDERS = {"tests", "build", ".git", "node_modules"}


class Tree:
    def __init__(self, root):
        self.root = root
        self.folders = [f for _, fs in LAYERS for f in fs]
        self.rank = {f: i for i, (_, fs) in enumerate(LAYERS) for f in fs}
        self.files = {}  # relative path -> owning folder
        for folder in self.folders + list(PARTS):
            base = os.path.join(root, folder)
            for dirpath, dirs, names in os.walk(base):
                dirs[:] = [d for d in dirs if d not in SKIPPED_FOLDERS and not d.startswith("build")]
                rel_dir = os.path.relpath(dirpath, root)
                if self._owner_of_dir(rel_dir) != PARTS.get(folder, folder):
                    continue
                for name in names:
                    if name.endswith((".h", ".hpp", ".cpp", ".c")):
                        self.files[os.path.join(rel_dir, name)] = PARTS.get(folder, folder)
        # Roots an include is looked up in, after the including file's own folder: its own folder's
        # include/ and src/, then every folder's include/, then every folder's src/ (a private header
        # reached from outside is still found, and so still judged).
        self.include_roots = {}
        for folder in self.folders + list(PARTS):
            for kind in ("include", "src"):
                path = os.path.join(folder, kind)
                if os.path.isdir(os.path.join(root, path)):
                    self.include_roots.setdefault(kind, []).append(path)
            if os.path.isdir(os.path.join(root, folder)) and not os.path.isdir(os.path.join(root, folder, "src")):
                self.include_roots.setdefault("flat", []).append(folder)

    def _owner_of_dir(self, rel_dir):
        best = None
        for folder in self.folders + list(PARTS):
            if rel_dir == folder or rel_dir.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return PARTS.get(best, best) if best else None

    def owner(self, rel_path):
        return self.files.get(rel_path) or self._owner_of_dir(os.path.dirname(rel_path))

    def includes(self, rel_path):
        with open(os.path.join(self.root, rel_path), encoding="utf-8", errors="replace") as f:
            return INCLUDE.findall(f.read())

    def resolve(self, rel_path, inc):
        own = self.owner(rel_path)
        own_roots = [os.path.join(p, k) for p in [own] + [q for q, o in PARTS.items() if o == own]
                     for k in ("include", "src")]
        candidates = [os.path.dirname(rel_path)] + own_roots + self.include_roots.get("include", []) + \
            self.include_roots.get("src", []) + self.include_roots.get("flat", [])
        for base in candidates[:1 + len(own_roots)]:
            target = os.path.normpath(os.path.join(base, inc))
            if target in self.files:
                return target
        # A header in another folder of the same component (its own include directories) comes before a
        # header of the same name elsewhere.
        if own is not None:
            mine = [f for f in self.files if f.startswith(own + "/") and f.endswith("/" + inc)]
            if len(mine) == 1:
                return mine[0]
        for base in candidates[1 + len(own_roots):]:
            target = os.path.normpath(os.path.join(base, inc))
            if target in self.files:
                return target
        return None


def concern_of(library, rel_path):
    """The folder by concern of a file of a library in FOLDER_ORDERS; None for a file outside them."""
    for root in (f"{library}/src/", f"{library}/include/"):
        if rel_path.startswith(root):
            rest = rel_path[len(root):].split("/")
            if root.endswith("include/"):
                rest = rest[1:]  # the include prefix
            return rest[0] if len(rest) > 1 else None
    return None


def part_of(rel_path):
    for part in PARTS:
        if rel_path.startswith(part + "/"):
            return part
    return None


def is_entry_point(rel_path):
    """The bundle's entry point joins processor and editor."""
    return os.path.basename(rel_path) == "PluginEntry.cpp"


def unit_of(tree, rel_path, stems):
    """A header and its source are one unit: a public header pairs with the one source of its name."""
    owner = tree.owner(rel_path)
    stem = os.path.splitext(os.path.basename(rel_path))[0]
    same_dir = os.path.join(os.path.dirname(rel_path), stem)
    sources = stems.get((owner, stem), [])
    if len(sources) == 1 and "/include/" in "/" + rel_path:
        return os.path.splitext(sources[0])[0]
    return same_dir


def check(tree):
    faults = []
    stems = {}
    for path, owner in tree.files.items():
        if path.endswith((".cpp", ".c")):
            stems.setdefault((owner, os.path.splitext(os.path.basename(path))[0]), []).append(path)

    folder_ranks = {lib: {name: i for i, names in enumerate(order)
                          for name in (names if isinstance(names, tuple) else (names,))}
                    for lib, order in FOLDER_ORDERS.items()}
    graph = {}
    unresolved = 0
    for path in sorted(tree.files):
        owner = tree.files[path]
        unit = unit_of(tree, path, stems)
        deps = graph.setdefault(unit, set())
        for inc in tree.includes(path):
            target = tree.resolve(path, inc)
            if target is None:
                unresolved += 1  # a system or third-party header
                continue
            target_owner = tree.files[target]
            if target_owner != owner:
                if tree.rank[target_owner] > tree.rank[owner]:
                    faults.append(f"{path}: includes {inc} ({target_owner}), a layer above {owner}")
                elif tree.rank[target_owner] == tree.rank[owner]:
                    faults.append(f"{path}: includes {inc} ({target_owner}), a sibling of {owner} on its layer")
            elif part_of(path) is None and part_of(target) is not None and not is_entry_point(path):
                faults.append(f"{path}: includes {inc}, from {part_of(target)} above it")
            elif owner in folder_ranks:
                ranks = folder_ranks[owner]
                folder, head = concern_of(owner, path), concern_of(owner, target)
                if folder is not None and folder not in ranks:
                    faults.append(f"{path}: not in a known folder of {owner}")
                elif folder in ranks and head in ranks and ranks[head] > ranks[folder]:
                    faults.append(f"{path}: includes {inc}, a folder above {folder}")
                elif folder in ranks and head in ranks and head != folder and ranks[head] == ranks[folder]:
                    faults.append(f"{path}: includes {inc}, a sibling folder of {folder}")
            target_unit = unit_of(tree, target, stems)
            if target_unit != unit:
                deps.add(target_unit)

    for comp in strongly_connected(graph):
        faults.append("cycle between units: " + ", ".join(sorted(comp)))
    return faults, len(graph)


def strongly_connected(graph):
    """Tarjan's algorithm, iterative; yields the components of more than one unit."""
    index, low, on, stack, comps, counter = {}, {}, set(), [], [], 0
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on.add(start)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    comps.append(comp)
    return comps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--table", action="store_true", help="print the layer table and exit")
    args = parser.parse_args()
    if args.table:
        for i, (name, folders) in enumerate(LAYERS):
            print(f"{i:2d}  {name:35s} {', '.join(folders)}")
        return 0
    tree = Tree(os.path.abspath(args.root))
    faults, units = check(tree)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s)")
        return 1
    present = sum(1 for f in tree.folders if os.path.isdir(os.path.join(tree.root, f)))
    concerns = sum(len(order) for order in FOLDER_ORDERS.values())
    print(f"includes: {present} folders on {len(LAYERS)} layers and {concerns} folders by concern layered, "
          f"{units} units without a cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
