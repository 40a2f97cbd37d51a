"""Reachability of the variable-length expansion against networkx, through
the expand_tool driver: targets within 1..3 hops of a source on a random
directed graph of 10,000 nodes."""

import os
import pathlib
import random
import subprocess

import networkx as nx
import pytest

BUILD = os.environ.get("TOLV_BUILD_DIR")
TOOL = pathlib.Path(BUILD) / "expand_tool" if BUILD else None
pytestmark = pytest.mark.skipif(TOOL is None or not TOOL.is_file(), reason="expand_tool driver not built")

NODES = 10_000


def random_graph(edges, seed):
    rng = random.Random(seed)
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(NODES))
    for _ in range(edges):
        g.add_edge(rng.randrange(NODES), rng.randrange(NODES))
    return g


def expand(g, sources, lower, upper, direction):
    lines = [str(NODES)] + [f"{u} {v}" for u, v in g.edges()] + ["sources"] + [str(s) for s in sources]
    result = subprocess.run(
        [str(TOOL), str(lower), str(upper), direction], input="\n".join(lines).encode(), capture_output=True
    )
    assert result.returncode == 0, result.stderr.decode()
    reached = {}
    for line in result.stdout.decode().splitlines():
        source, _, targets = line.partition(":")
        reached[int(source)] = {int(t) for t in targets.split()}
    return reached


@pytest.mark.parametrize("direction", ["fwd", "bwd", "both"])
def test_reachability_within_three_hops_matches_networkx(direction):
    g = random_graph(30_000, seed=7)
    # Self-loops and parallel edges are part of the graph.
    g.add_edge(5, 5)
    g.add_edge(5, 6)
    g.add_edge(5, 6)
    sources = [0, 5, 17, 4242, 9999] + random.Random(1).sample(range(NODES), 20)
    reached = expand(g, sources, 1, 3, direction)
    ref = {"fwd": g, "bwd": g.reverse(copy=False), "both": g.to_undirected(as_view=True)}[direction]
    for s in sources:
        lengths = nx.single_source_shortest_path_length(ref, s, cutoff=3)
        want = {v for v, d in lengths.items() if 1 <= d <= 3}
        assert reached[s] == want, f"source {s}"
