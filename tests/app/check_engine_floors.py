"""Checks that the parts of a folder stand in floors: no include runs back up.

A unit is the header and the source of one name (sale_files.h and
sale_files.cpp); a source with no header of its name is a unit of its own.
A unit includes another when any of its files includes the other's header.
The includes between units must form no cycle, so that the folder reads
bottom-up: each unit needs only the ones below it.

Usage: check_engine_floors.py ROOT FOLDER, FOLDER below ROOT (the include
paths name it from ROOT: "app/register/engine"). Exit 1 naming the units of
each cycle and the includes that tie them.
"""
import os
import re
import sys


def units_of(root, folder):
    graph = {}
    where = os.path.join(root, folder)
    include = re.compile(r'^\s*#\s*include\s*"' + re.escape(folder) + r'/([^"/]+)\.h"', re.M)
    for name in sorted(os.listdir(where)):
        unit, ext = os.path.splitext(name)
        if ext not in ('.h', '.cpp'):
            continue
        with open(os.path.join(where, name), encoding='utf-8') as f:
            text = f.read()
        edges = graph.setdefault(unit, set())
        for other in include.findall(text):
            if other != unit:
                edges.add(other)
    for targets in list(graph.values()):
        for other in targets:
            graph.setdefault(other, set())
    return graph


def cycles_of(graph):
    """The strongly connected parts of more than one unit (Tarjan)."""
    index, low, on_stack, stack, parts = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                parts.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return parts


def main():
    root, folder = sys.argv[1], sys.argv[2].strip('/')
    graph = units_of(root, folder)
    parts = cycles_of(graph)
    if not parts:
        return 0
    print(f'includes in {folder} run back up: these units include each other in a ring')
    for part in parts:
        members = set(part)
        print('  units: ' + ', '.join(part))
        for v in part:
            for w in sorted(graph[v] & members):
                print(f'    {v} includes {w}.h')
    return 1


if __name__ == '__main__':
    sys.exit(main())
