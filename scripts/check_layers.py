#!/usr/bin/env python3
"""Checks the layers of the code by its includes.

Every `#include "..."` of the library (internal/, pkg/), the tools (tools/, python/src/), the
self-check (selfcheck/, harness/) and the benchmarks (bench/, pkg/**/*_bench.*, pkg/**/*_test.*)
is read. An include fails when it runs up the layers, or when it closes a cycle of files or of
components; a library file fails when it includes test support (harness/, tests/), which only
benchmarks and self-checks may use.

    scripts/check_layers.py [REPOSITORY]
"""

import re
import sys
from pathlib import Path

# Bottom to top: a file may include its own layer and those below.
LAYERS = [
    ("platform", ["internal/"]),
    ("security, types", ["pkg/security/", "pkg/types/"]),
    ("pools, math", ["pkg/pools/", "pkg/math/"]),
    ("arbitrage", ["pkg/arbitrage/"]),
    ("chain", ["pkg/chain/"]),
    ("tools, python, self-check, benchmarks", ["tools/", "python/src/", "selfcheck/", "bench/"]),
]
# Read by benchmarks and self-checks only; includes nothing of the layers above platform.
TEST_SUPPORT = ["harness/", "tests/"]
SCANNED = ["internal/", "pkg/", "tools/", "python/src/", "selfcheck/", "harness/", "bench/"]
SOURCES = (".cpp", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def component(path):
    """The component of a path: its layer's prefix that matches, e.g. pkg/pools/."""
    for _, prefixes in LAYERS:
        for prefix in prefixes:
            if path.startswith(prefix):
                return prefix
    for prefix in TEST_SUPPORT:
        if path.startswith(prefix):
            return prefix
    return None


def level(path):
    for index, (_, prefixes) in enumerate(LAYERS):
        if any(path.startswith(prefix) for prefix in prefixes):
            return index
    if path.startswith("harness/"):
        return 0
    return None


def is_bench(path):
    name = Path(path).stem
    return path.startswith(("bench/", "selfcheck/", "harness/")) or name.endswith(("_bench", "_test"))


def find_cycle(graph):
    """One cycle of the directed graph as a list of its nodes, or None."""
    state = {}
    for start in sorted(graph):
        if start in state:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        state[start] = "open"
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[node] = "done"
                stack.pop()
                path.pop()
                continue
            if state.get(child) == "open":
                return path[path.index(child):] + [child]
            if child not in state:
                state[child] = "open"
                stack.append((child, iter(sorted(graph.get(child, ())))))
                path.append(child)
    return None


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    files = sorted(
        str(p.relative_to(root))
        for prefix in SCANNED
        if (root / prefix).is_dir()
        for p in (root / prefix).rglob("*")
        if p.suffix in SOURCES and p.is_file()
    )
    faults = []
    file_graph = {}
    component_graph = {}
    for path in files:
        file_graph.setdefault(path, set())
        lines = (root / path).read_text(encoding="utf-8", errors="replace").splitlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            if not (root / included).is_file():
                continue  # a system or generated header, or one beside the file
            where = f"{path}:{number}: includes {included}"
            if any(included.startswith(prefix) for prefix in TEST_SUPPORT) and not is_bench(path):
                faults.append(f"{where}: test support, outside a benchmark or self-check")
            source_level = level(path)
            target_level = level(included)
            if source_level is not None and target_level is not None and target_level > source_level:
                faults.append(
                    f"{where}: runs up from layer {source_level} ({LAYERS[source_level][0]}) "
                    f"to layer {target_level} ({LAYERS[target_level][0]})"
                )
            if included in file_graph or included.startswith(tuple(SCANNED)):
                file_graph[path].add(included)
            source_component = component(path)
            target_component = component(included)
            if source_component and target_component and source_component != target_component:
                component_graph.setdefault(source_component, set()).add(target_component)
    for graph, kind in ((file_graph, "files"), (component_graph, "components")):
        cycle = find_cycle(graph)
        if cycle:
            faults.append(f"a cycle of {kind}: {' -> '.join(cycle)}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layering fault(s); the layers, bottom to top:")
        for index, (name, prefixes) in enumerate(LAYERS):
            print(f"  {index} {name}: {' '.join(prefixes)}")
        return 1
    print(f"{len(files)} files, their includes in layer order, no cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
