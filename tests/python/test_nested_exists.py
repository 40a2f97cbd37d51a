"""EXISTS bodies inside EXISTS bodies that name a node of the outermost query,
over a few hundred nodes: the answers match the ones counted here, and the
middle body runs only for the enclosing rows' nodes (matching it against
every node of the label took tens of seconds and gigabytes here)."""
import random

import pytest

import people_graph

pytestmark = pytest.mark.needs_execution

P_NODES = 500
Q_NODES = 160

SCHEMA = [
    "CREATE NODE TABLE P(id INT64, a INT64, PRIMARY KEY(id))",
    "CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM P TO P, w INT64)",
    "CREATE REL TABLE F(FROM P TO Q)",
]


@pytest.fixture(scope="module")
def graph():
    rng = random.Random(11)
    a = {i: rng.randrange(8) for i in range(P_NODES)}
    edges = [(u, v, rng.choice([1, 2, 3])) for u, v in
             ((rng.randrange(P_NODES), rng.randrange(P_NODES)) for _ in range(2 * P_NODES)) if u != v]
    shares = sorted({(rng.randrange(P_NODES), rng.randrange(Q_NODES)) for _ in range(4 * P_NODES)})
    db, conn = people_graph.open_with(SCHEMA)
    conn.execute("UNWIND $rows AS r CREATE (:P {id: r[0], a: r[1]})", {"rows": [[i, a[i]] for i in range(P_NODES)]})
    conn.execute("UNWIND range(0, $n - 1) AS i CREATE (:Q {id: i})", {"n": Q_NODES})
    conn.execute("UNWIND $rows AS r MATCH (u:P {id: r[0]}) WITH r, u MATCH (v:P {id: r[1]}) CREATE (u)-[:E {w: r[2]}]->(v)",
                 {"rows": [list(e) for e in edges]})
    conn.execute("UNWIND $rows AS r MATCH (p:P {id: r[0]}) WITH r, p MATCH (q:Q {id: r[1]}) CREATE (p)-[:F]->(q)",
                 {"rows": [list(s) for s in shares]})
    yield conn, a, edges, shares
    db.close()


def peers(shares):
    """For each P node, the other P nodes that share a Q with it."""
    by_q = {}
    for p, q in shares:
        by_q.setdefault(q, set()).add(p)
    out = {}
    for p, q in shares:
        out.setdefault(p, set()).update(by_q[q] - {p})
    return out


def outer_rows(edges):
    """(n1, n3) of MATCH (n1:P)-[:E {w: 2}]-(n3:P), a row per edge and direction."""
    return [row for u, v, w in edges if w == 2 for row in ((u, v), (v, u))]


def test_inner_body_naming_the_outermost_node(graph):
    conn, a, edges, shares = graph
    near = peers(shares)
    query = ("MATCH (n1:P)-[:E {w: 2}]-(n3:P) WHERE EXISTS { MATCH (n1)-[:F]-(n5:Q)<-[:F]-(n7:P) "
             "WHERE n7.id <> n1.id AND {inner} EXISTS { MATCH (n3)-[:F]-(n9:Q)<-[:F]-(n11:P) "
             "WHERE n11.id <> n3.id AND n11.a > 5 } } RETURN count(*)")
    for negated in (False, True):
        want = sum(1 for n1, n3 in outer_rows(edges)
                   if near.get(n1) and any(a[x] > 5 for x in near.get(n3, ())) != negated)
        got = conn.execute(query.replace("{inner}", "NOT" if negated else "")).get_all()
        assert got == [[want]], negated


def test_inner_body_naming_nodes_of_both_enclosing_levels(graph):
    conn, a, edges, shares = graph
    near = peers(shares)
    query = ("MATCH (n1:P)-[:E {w: 2}]-(n3:P) WHERE EXISTS { MATCH (n1)-[:F]-(n5:Q)<-[:F]-(n7:P) "
             "WHERE n7.id <> n1.id AND EXISTS { MATCH (n3)-[:F]->(:Q)<-[:F]-(n7) WHERE n7.a > n3.a } } "
             "RETURN n1.id, n3.id")
    want = sorted((n1, n3) for n1, n3 in outer_rows(edges)
                  if any(a[n7] > a[n3] for n7 in near.get(n1, set()) & near.get(n3, set())))
    got = sorted(tuple(r) for r in conn.execute(query).get_all())
    assert got == want
    assert want, "the graph leaves rows to find"
