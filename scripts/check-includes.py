#!/usr/bin/env python3
"""Fails when an include points up a layer or closes a cycle.

Three checks over the engine's libraries:
- libraries: a library includes only itself and the libraries below it;
- the rendering engine's private folders (renderer/src/<folder>/): a folder includes only itself and the
  folders below it;
- units (a header and its source, by file name) within one library: no cycle.
Prints each fault and exits 1; prints a summary and exits 0 when there is none.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Lowest first. Each library's public headers are included as "<prefix>/<Name>.h".
LIBRARIES = [
    ("platform", "platform"),
    ("geometry", "geometry"),
    ("utils", "utils"),
    ("dsp", "dsp"),
    ("renderer", "renderer"),
    ("engine", "engine"),
]

# The rendering engine's private folders, lowest first.
RENDERER_FOLDERS = ["core", "data", "blocks", "hrtf", "ambisonics", "panners", "source", "rooms",
                    "binaural", "metering"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def sources(folder):
    for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
        if "/tests" in dirpath[len(ROOT):] or os.path.basename(dirpath) == "tests":
            continue
        for name in files:
            if name.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return INCLUDE.findall(f.read())


def check_libraries(faults):
    rank = {prefix: i for i, (_, prefix) in enumerate(LIBRARIES)}
    for i, (folder, _) in enumerate(LIBRARIES):
        for path in sources(folder):
            for inc in includes(path):
                prefix = inc.split("/")[0]
                if prefix in rank and rank[prefix] > i:
                    faults.append(f"{os.path.relpath(path, ROOT)}: includes {inc} from a library above it")


def check_renderer_folders(faults):
    rank = {f: i for i, f in enumerate(RENDERER_FOLDERS)}
    src = os.path.join(ROOT, "renderer", "src")
    for path in sources("renderer/src"):
        rel = os.path.relpath(path, src)
        folder = rel.split("/")[0]
        if folder not in rank:
            faults.append(f"renderer/src/{rel}: not in a known folder")
            continue
        for inc in includes(path):
            head = inc.split("/")[0]
            if "/" not in inc:
                faults.append(f"renderer/src/{rel}: include {inc} without its folder")
            elif head in rank and rank[head] > rank[folder]:
                faults.append(f"renderer/src/{rel}: includes {inc}, a folder above {folder}")


def unit_of(path):
    return os.path.splitext(path)[0]


def check_unit_cycles(faults, folder, include_roots):
    units = {}
    for path in sources(folder):
        deps = units.setdefault(unit_of(path), set())
        for inc in includes(path):
            for base in include_roots + [os.path.dirname(path)]:
                target = os.path.join(ROOT, base, inc) if not os.path.isabs(base) else os.path.join(base, inc)
                if os.path.exists(target):
                    dep = unit_of(os.path.normpath(target))
                    if dep != unit_of(path):
                        deps.add(dep)
                    break
    # Tarjan's strongly connected components.
    index, low, stack, on, comps, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in units.get(v, ()):
            if w not in units:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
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

    sys.setrecursionlimit(10000)
    for v in list(units):
        if v not in index:
            visit(v)
    for comp in comps:
        names = ", ".join(sorted(os.path.relpath(c, ROOT) for c in comp))
        faults.append(f"cycle between units: {names}")
    return len(units)


def main():
    faults = []
    check_libraries(faults)
    check_renderer_folders(faults)
    counted = 0
    for folder, _ in LIBRARIES:
        counted += check_unit_cycles(faults, folder, [f"{folder}/src", f"{folder}/include"])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s)")
        return 1
    print(f"includes: {len(LIBRARIES)} libraries and {len(RENDERER_FOLDERS)} renderer folders layered, "
          f"{counted} units without a cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
