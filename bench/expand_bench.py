"""Variable-length expansion against networkx: targets within 1..3 hops of
100 sources on a random directed graph of 100,000 nodes and 1,000,000
edges. Prints both times and their ratio (networkx / tolv). The tolv time
covers building the search graph from the stored tables and the searches,
as measured inside the expand_tool driver.

Usage: python bench/expand_bench.py [build-dir]"""

import os
import pathlib
import random
import subprocess
import sys
import time

import networkx as nx

NODES, EDGES, SOURCES = 100_000, 1_000_000, 100


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    rng = random.Random(3)
    edges = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(EDGES)]
    sources = rng.sample(range(NODES), SOURCES)
    text = "\n".join([str(NODES)] + [f"{u} {v}" for u, v in edges] + ["sources"] + [str(s) for s in sources])
    result = subprocess.run(
        [str(build / "expand_tool"), "1", "3"],
        input=text.encode(),
        capture_output=True,
        env={**os.environ, "EXPAND_TOOL_TIMING": "1"},
        check=True,
    )
    tolv_ms = float(result.stderr.decode().split()[1])

    g = nx.DiGraph()
    g.add_nodes_from(range(NODES))
    g.add_edges_from(edges)
    started = time.perf_counter()
    for s in sources:
        nx.single_source_shortest_path_length(g, s, cutoff=3)
    nx_ms = (time.perf_counter() - started) * 1000
    print(f"tolv {tolv_ms:.1f} ms, networkx {nx_ms:.1f} ms, networkx/tolv {nx_ms / tolv_ms:.2f}")


if __name__ == "__main__":
    main()
