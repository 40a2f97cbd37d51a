"""Variable-length patterns and OPTIONAL MATCH end to end: the rows each
query returns over a small chain, and reachability within 1..3 hops on a
random graph against networkx."""
import random

import networkx as nx
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def make_graph(conn, nodes, edges, extra_tables=""):
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, w INT64)")
    for statement in filter(None, extra_tables.split(";")):
        conn.query(statement)
    for n in nodes:
        conn.query(f"CREATE (:P {{id: {n}, name: 'n{n}'}})")
    for i, (u, v) in enumerate(edges):
        conn.query(f"MATCH (a:P {{id: {u}}}), (b:P {{id: {v}}}) CREATE (a)-[:K {{w: {i}}}]->(b)")


@pytest.fixture
def chain():
    """P 0..3 with edges 0->1, 1->2, 2->3."""
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    make_graph(conn, range(4), [(0, 1), (1, 2), (2, 3)])
    yield conn
    db.close()


def rows(conn, query):
    return sorted((tuple(r) for r in conn.query(query).get_all()), key=repr)


def expected(pairs):
    return sorted((tuple(p) for p in pairs), key=repr)


N = None
CHAIN_CASES = [
    ("MATCH (a:P)-[:K*1..2]->(b:P) RETURN a.id, b.id", [(0, 1), (0, 2), (1, 2), (1, 3), (2, 3)]),
    ("MATCH (b:P)<-[:K*1..2]-(a:P) RETURN a.id, b.id", [(0, 1), (0, 2), (1, 2), (1, 3), (2, 3)]),
    ("MATCH (a:P {id: 1})-[:K*1..1]-(b:P) RETURN a.id, b.id", [(1, 0), (1, 2)]),
    ("MATCH (a:P {id: 1})-[:K*0..1]->(b:P) RETURN a.id, b.id", [(1, 1), (1, 2)]),
    ("MATCH (a:P)-[:K*2..1]->(b:P) RETURN a.id, b.id", []),
    ("MATCH (a:P {id: 0})-[:K*1..3]->(b:P) WHERE b.id > 1 RETURN b.id, b.name", [(2, "n2"), (3, "n3")]),
    # The relationship variable of a variable-length step: hops, node offsets, edge indices.
    ("MATCH (a:P {id: 0})-[r:K*2..2]->(b:P) RETURN b.id, r", [(2, 2, [0, 1, 2], [0, 1])]),
    ("MATCH (a:P {id: 0}), (b:P {id: 3}) MATCH (a)-[:K*1..3]->(b) RETURN a.id, b.id", [(0, 3)]),
    ("MATCH (a:P {id: 0}), (b:P {id: 3}) MATCH (a)-[:K*1..2]->(b) RETURN a.id, b.id", []),
    ("MATCH (a:P {id: 2}) MATCH (a)-[:K*1..2]->(b) RETURN b.id", [(3,)]),
    ("MATCH (a:P {id: 0}) WITH a MATCH (a)-[:K*1..3]->(b) RETURN b.id", [(1,), (2,), (3,)]),
    ("MATCH (a:P)-[:K*1..2]->(b:P)-[:K]->(c:P) RETURN a.id, c.id", [(0, 2), (0, 3), (1, 3)]),
    ("MATCH (a:P {id: 1}) MATCH (a)-[:K]->(b) RETURN b.id", [(2,)]),
    ("MATCH (a:P {id: 1}) MATCH (b)<-[:K]-(a) RETURN b.id", [(2,)]),
    ("MATCH (b:P {id: 2}) MATCH (a)-[:K]->(b) RETURN a.id", [(1,)]),
    ("MATCH (b:P)<-[:K]-(a:P) RETURN a.id, b.id", [(0, 1), (1, 2), (2, 3)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) RETURN a.id, b.id", [(0, 1), (1, 2), (2, 3), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b) RETURN a.id, b.id", [(0, 1), (1, 2), (2, 3), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (b:P)-[:K]->(a) RETURN a.id, b.id", [(0, N), (1, 0), (2, 1), (3, 2)]),
    # WHERE decides matching; it never drops a left row.
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) WHERE b.id > 2 RETURN a.id, b.id", [(0, N), (1, N), (2, 3), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) WHERE a.id = 1 RETURN a.id, b.id", [(0, N), (1, 2), (2, N), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) WHERE b.id > a.id + 0 AND b.name <> 'n2' RETURN a.id, b.id",
     [(0, 1), (1, N), (2, 3), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P {name: 'n3'}) RETURN a.id, b.id", [(0, N), (1, N), (2, 3), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(m:P)-[:K]->(b:P) RETURN a.id, m.id, b.id",
     [(0, 1, 2), (1, 2, 3), (2, N, N), (3, N, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K*1..2]->(b:P) RETURN a.id, b.id",
     [(0, 1), (0, 2), (1, 2), (1, 3), (2, 3), (3, N)]),
    # Both ends bound: only the rows whose pair is linked find a match.
    ("MATCH (a:P), (b:P) WHERE b.id = a.id + 1 OR b.id = a.id + 2 "
     "OPTIONAL MATCH (a)-[r:K]->(b) RETURN a.id, b.id, r.w",
     [(0, 1, 0), (0, 2, N), (1, 2, 1), (1, 3, N), (2, 3, 2)]),
    # A node repeated on the left keeps one row per left row.
    ("UNWIND [1, 1] AS x MATCH (a:P {id: x}) OPTIONAL MATCH (a)-[:K]->(b:P) RETURN a.id, b.id", [(1, 2), (1, 2)]),
    # A whole node of an unmatched row: each of its columns is null.
    ("MATCH (a:P {id: 3}) OPTIONAL MATCH (a)-[:K]->(b:P) RETURN a.id, b", [(3, N, N, N)]),
    ("OPTIONAL MATCH (b:P {name: 'none'}) RETURN b.id", [(N,)]),
    ("OPTIONAL MATCH (b:P {name: 'n2'}) RETURN b.id", [(2,)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[r:K]->(:P) RETURN a.id, r.w", [(0, 0), (1, 1), (2, 2), (3, N)]),
    ("MATCH (a:P) WITH a OPTIONAL MATCH (a)-[:K]->(b:P) RETURN a.id, b.id", [(0, 1), (1, 2), (2, 3), (3, N)]),
    # Conditions on what is bound before an expansion run before it; the answers stay those of the whole WHERE.
    ("MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = 1 RETURN b.id", [(2,), (3,)]),
    ("MATCH (a:P {id: 1})-[:K]->(b:P) RETURN count(*)", [(1,)]),
    ("MATCH (a:P)-[:K*1..3]->(b:P {name: 'n3'}) WHERE a.id < 2 RETURN a.id", [(0,), (1,)]),
    ("MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = 0 OR b.id = 2 RETURN a.id, b.id", [(0, 1), (0, 2), (0, 3), (1, 2)]),
    ("MATCH (a:P)-[:K*1..2]->(b:P) WHERE a.name = NULL RETURN b.id", []),
    ("MATCH (a:P)-[:K*1..2]->(b:P) WHERE NOT (a.id = NULL) RETURN b.id", []),
    ("MATCH (a:P)-[:K]->(b:P) WHERE a.id IS NOT NULL AND a.id IN [0, 2] RETURN b.id", [(1,), (3,)]),
    ("MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = 0 AND rand() < 2.0 RETURN b.id", [(1,), (2,), (3,)]),
    ("MATCH (a:P)-[:K*1..2]->(b:P) WHERE CASE WHEN a.id > 1 THEN true ELSE false END RETURN a.id, b.id", [(2, 3)]),
    ("MATCH (a:P), (b:P) WHERE CASE WHEN a.id > 2 THEN true ELSE false END AND b.id = 0 RETURN a.id, b.id", [(3, 0)]),
    ("MATCH (a:P) WITH a MATCH (a)-[:K*1..2]->(b:P) WHERE a.id = 2 RETURN b.id", [(3,)]),
    ("UNWIND [1, 2] AS x MATCH (a:P {id: x})-[:K*1..2]->(b:P) WHERE x > 1 RETURN x, b.id", [(2, 3)]),
    ("MATCH (a:P)-[:K]->(c:P), (b:P) WHERE a.id = 0 AND b.id = 2 RETURN c.id, b.id", [(1, 2)]),
    ("MATCH (a:P {id: 0}) MATCH (b:P)-[:K*1..2]->(c:P) WHERE b.id = a.id + 1 AND c.name <> 'n2' RETURN a.id, c.id",
     [(0, 3)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K*1..2]->(b:P) WHERE a.id = 1 RETURN a.id, b.id",
     [(0, N), (1, 2), (1, 3), (2, N), (3, N)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:K*1..2]->(b:P {name: 'n2'}) RETURN a.id, b.id", [(0, 2), (1, 2), (2, N), (3, N)]),
    # A whole node read after the hash join that ties a WITH output to a later MATCH.
    ("MATCH (a:P) WITH a.id AS k MATCH (b:P) WHERE b.id = k RETURN id(b)", [((0, 0),), ((0, 1),), ((0, 2),), ((0, 3),)]),
    ("MATCH (a:P) WITH a.id + 1 AS k MATCH (b:P) WHERE b.id = k RETURN k, id(b), b.name",
     [(1, (0, 1), "n1"), (2, (0, 2), "n2"), (3, (0, 3), "n3")]),
    ("MATCH (a:P) WITH a.id AS k MATCH (b:P)-[:K]->(c) WHERE b.id = k AND k > 1 RETURN id(b), id(c)",
     [((0, 2), (0, 3))]),
]


@pytest.mark.parametrize("query,want", CHAIN_CASES, ids=[c[0] for c in CHAIN_CASES])
def test_pattern_rows(chain, query, want):
    assert rows(chain, query) == expected(want)


def test_reachability_within_three_hops_matches_networkx():
    rng = random.Random(11)
    nodes = 300
    edges = [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(600)] + [(5, 5), (5, 6), (5, 6)]
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(nodes))
    g.add_edges_from(edges)
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P)")
    conn.query(f"UNWIND range(0, {nodes - 1}) AS i CREATE (:P {{id: i}})")
    for u, v in edges:
        conn.query(f"MATCH (a:P {{id: {u}}}), (b:P {{id: {v}}}) CREATE (a)-[:K]->(b)")
    try:
        for s in [0, 5, 17, 299] + rng.sample(range(nodes), 12):
            got = {r[0] for r in conn.execute("MATCH (a:P {id: $s})-[:K*1..3]->(b:P) RETURN DISTINCT b.id",
                                              {"s": s}).get_all()}
            lengths = nx.single_source_shortest_path_length(g, s, cutoff=3)
            assert got == {v for v, d in lengths.items() if 1 <= d <= 3}, f"source {s}"
    finally:
        db.close()


@pytest.fixture
def looped():
    """P 0..3 with edges 0->1, 1->2, 2->3, 3->1 and a self-loop 2->2."""
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    make_graph(conn, range(4), [(0, 1), (1, 2), (2, 3), (3, 1), (2, 2)])
    yield conn
    db.close()


# The same variable at both ends of a pattern: the rows whose node comes back to itself.
CYCLE_CASES = [
    ("MATCH (a:P)-[:K]->(a) RETURN a.id", [(2,)]),
    ("MATCH (a:P)-[r:K]->(a) RETURN a.id, r.w", [(2, 4)]),
    ("MATCH (a:P) MATCH (a)-[:K]->(a) RETURN a.id", [(2,)]),
    ("MATCH (a:P)<-[:K]-(a) RETURN a.id", [(2,)]),
    # Walks back to the start: one row per first edge that comes back (2 through its loop and through 3).
    ("MATCH (a:P)-[:K*1..3]->(a) RETURN a.id", [(1,), (2,), (2,), (3,)]),
    ("MATCH (a:P)<-[:K*1..3]-(a) RETURN a.id", [(1,), (2,), (2,), (3,)]),
    ("MATCH (a:P) MATCH (a)-[:K*1..3]->(a) RETURN a.id", [(1,), (2,), (2,), (3,)]),
    ("MATCH (a:P)-[:K*1..1]->(a) RETURN a.id", [(2,)]),
    ("MATCH (a:P)-[:K*2..3]->(a) RETURN a.id", [(1,), (2,), (3,)]),
    ("MATCH (a:P)-[:K*1..2]->(a) RETURN a.id", [(2,)]),
    ("MATCH (a:P)-[:K*0..1]->(a) RETURN a.id", [(0,), (1,), (2,), (3,)]),
]


@pytest.mark.parametrize("query,want", CYCLE_CASES, ids=[c[0] for c in CYCLE_CASES])
def test_cycle_rows(looped, query, want):
    assert rows(looped, query) == expected(want)


@pytest.fixture
def two_tables():
    """The chain P 0..3 (0->1->2->3 over K) and L edges P 0 -> Q 10, P 1 -> Q 11."""
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    make_graph(conn, range(4), [(0, 1), (1, 2), (2, 3)],
               "CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id)); CREATE REL TABLE L(FROM P TO Q)")
    for q in (10, 11, 12):
        conn.query(f"CREATE (:Q {{id: {q}}})")
    for p, q in ((0, 10), (1, 11)):
        conn.query(f"MATCH (a:P {{id: {p}}}), (b:Q {{id: {q}}}) CREATE (a)-[:L]->(b)")
    yield conn
    db.close()


# A variable-length step's unlabelled end reads the table the rel table gives it, directed or not.
UNLABELLED_TARGET_CASES = [
    ("MATCH (a:P {id: 0})-[:K*1..2]-(x) RETURN x.id, x.name", [(1, "n1"), (2, "n2")]),
    ("MATCH (a:P {id: 1})-[:K*1..2]->(x) RETURN x.id", [(2,), (3,)]),
    ("MATCH (a:P {id: 2}) MATCH (a)-[:K*1..2]-(x) RETURN x.id", [(0,), (1,), (3,)]),
    ("MATCH (a:P {id: 0}) WITH a MATCH (a)-[:K*1..3]-(x) WHERE x.name <> 'n2' RETURN x.id", [(1,), (3,)]),
    ("MATCH (x)-[:K*1..2]->(a:P {id: 3}) RETURN x.id", [(1,), (2,)]),
    ("MATCH (a:P)-[:L*1..2]->(q) RETURN a.id, q.id", [(0, 10), (1, 11)]),
    # Between two tables an undirected walk of exactly one hop ends on the other table.
    ("MATCH (a:P)-[:L*1..1]-(q) RETURN a.id, q.id", [(0, 10), (1, 11)]),
    ("MATCH (q:Q)-[:L*1..1]-(p) RETURN q.id, p.name", [(10, "n0"), (11, "n1")]),
]


@pytest.mark.parametrize("query,want", UNLABELLED_TARGET_CASES, ids=[c[0] for c in UNLABELLED_TARGET_CASES])
def test_unlabelled_target_rows(two_tables, query, want):
    assert rows(two_tables, query) == expected(want)
