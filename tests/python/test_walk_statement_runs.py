"""One cached walk statement run again and again on one connection, from
many sources and pairs, each answer against networkx: a run must carry
nothing over from the runs before it (search arrays and node numbering are
reused between runs)."""

import random

import networkx as nx
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

NODES = 300


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(11)
    edges = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(700)]
    # A self-loop, parallel edges and a hub that reaches much of the graph.
    edges += [(3, 3), (3, 4), (3, 4)] + [(0, v) for v in range(1, NODES, 7)]
    db = tolv.Database(str(tmp_path_factory.mktemp("walks") / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM N TO N)")
    conn.execute("UNWIND range(0, $n - 1) AS i CREATE (:N {id: i})", {"n": NODES})
    conn.execute(
        "UNWIND $e AS e MATCH (a:N), (b:N) WHERE a.id = e[0] AND b.id = e[1] CREATE (a)-[:E]->(b)",
        {"e": [list(e) for e in edges]},
    )
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(NODES))
    g.add_edges_from(edges)
    yield conn, g
    conn.close()


PAIR = {
    "fwd": "MATCH (a:N)-[r:E*1..6]->(b:N) WHERE a.id = $s AND b.id = $t RETURN r",
    "bwd": "MATCH (a:N)<-[r:E*1..6]-(b:N) WHERE a.id = $s AND b.id = $t RETURN r",
}
REACH = "MATCH (a:N)-[:E*1..3]->(b:N) WHERE a.id = $s RETURN DISTINCT b.id"
# Two walks open at once: the second search cannot take the first's arrays.
TWO_WALKS = "MATCH (a:N)-[:E*1..2]->(b:N)-[:E*1..2]->(c:N) WHERE a.id = $s RETURN count(*)"


def want_length(ref, s, t):
    if s == t:  # the source is met at no hops and never again
        return []
    try:
        d = nx.shortest_path_length(ref, s, t)
    except nx.NetworkXNoPath:
        return []
    return [d] if d <= 6 else []


def test_pairs_and_reaches_interleaved_match_networkx(graph):
    conn, g = graph
    refs = {"fwd": g, "bwd": g.reverse(copy=True)}
    rng = random.Random(5)
    # Pairs at every distance, unreachable ones, self pairs; reaches from
    # the hub (many nodes numbered) between point searches (few).
    pairs = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(150)] + [(3, 3), (3, 4), (0, 0)]
    for i, (s, t) in enumerate(pairs):
        for direction, query in PAIR.items():
            rows = conn.execute(query, {"s": s, "t": t}).get_all()
            assert [r[0] for r in rows] == want_length(refs[direction], s, t), (direction, s, t)
            for hops, nodes, rels in rows:
                # A path of that many steps from s to t over edges of the graph.
                assert len(nodes) == hops + 1 and len(rels) == hops
                assert nodes[0] == s and nodes[-1] == t
                assert all(refs[direction].has_edge(u, v) for u, v in zip(nodes, nodes[1:])), (direction, nodes)
        if i % 10 == 0:
            source = 0 if i % 20 == 0 else s
            got = sorted(r[0] for r in conn.execute(REACH, {"s": source}).get_all())
            lengths = nx.single_source_shortest_path_length(g, source, cutoff=3)
            assert got == sorted(v for v, d in lengths.items() if 1 <= d <= 3), source

            def reach2(v):
                return [u for u, d in nx.single_source_shortest_path_length(g, v, cutoff=2).items() if d >= 1]

            want = sum(len(reach2(b)) for b in reach2(source))
            assert conn.execute(TWO_WALKS, {"s": source}).get_all() == [[want]], source
