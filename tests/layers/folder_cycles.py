#!/usr/bin/env python3
"""Fails when the folders' includes form a cycle: a folder that reaches itself again through
the folders it includes. Prints each folder's includes, so a failure shows where the edge is."""
import os
import re
import sys

root = sys.argv[1]
skip = {"tests", "bench", "fuzz", "build", "docs", "packaging", "contrib", "scripts", "cmake"}
folders = sorted(d for d in os.listdir(root)
                 if os.path.isdir(os.path.join(root, d)) and not d.startswith(".") and d not in skip)
include = re.compile(r'\s*#\s*include\s+"([A-Za-z0-9_-]+)/')
edges = {d: set() for d in folders}
for folder in folders:
    for base, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(base, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = include.match(line)
                    if m and m.group(1) in edges and m.group(1) != folder:
                        edges[folder].add(m.group(1))


def path_back(start):
    """A chain of folders from start back to start, or None."""
    stack = [(start, [start])]
    seen = set()
    while stack:
        node, path = stack.pop()
        for nxt in sorted(edges[node]):
            if nxt == start:
                return path + [start]
            if nxt not in seen:
                seen.add(nxt)
                stack.append((nxt, path + [nxt]))
    return None


cycles = [c for c in (path_back(d) for d in folders) if c]
for folder in folders:
    print(f"{folder} -> {' '.join(sorted(edges[folder])) or '(none)'}")
for cycle in cycles:
    print("cycle: " + " -> ".join(cycle))
sys.exit(1 if cycles else 0)
