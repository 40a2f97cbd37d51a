"""Undirected steps over a relationship between two node tables: each match
once, unlabelled ends take the table opposite the known one, and a node
whose table cannot be known is refused before anything reads it."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    """P 0..2 and Q 10, 11 (Q rows share offsets with P rows); L 0->10, 2->11;
    K 0->1."""
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    c.query("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    c.query("CREATE REL TABLE L(FROM P TO Q)")
    c.query("CREATE REL TABLE K(FROM P TO P)")
    for i in range(3):
        c.query(f"CREATE (:P {{id: {i}}})")
    for i in (10, 11):
        c.query(f"CREATE (:Q {{id: {i}}})")
    c.query("MATCH (a:P {id: 0}), (b:Q {id: 10}) CREATE (a)-[:L]->(b)")
    c.query("MATCH (a:P {id: 2}), (b:Q {id: 11}) CREATE (a)-[:L]->(b)")
    c.query("MATCH (a:P {id: 0}), (b:P {id: 1}) CREATE (a)-[:K]->(b)")
    yield c
    db.close()


def rows(conn, query):
    return sorted((tuple(r) for r in conn.query(query).get_all()), key=repr)


N = None


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (a:P)-[:L]-(x:Q) RETURN a.id, x.id", [(0, 10), (2, 11)]),
        ("MATCH (x:Q)-[:L]-(a:P) RETURN a.id, x.id", [(0, 10), (2, 11)]),
        ("MATCH (a:P)-[:L]-(x) RETURN a.id, x.id", [(0, 10), (2, 11)]),
        ("MATCH (x:Q)-[:L]-(a) RETURN a.id, x.id", [(0, 10), (2, 11)]),
        ("MATCH (x)-[:L]->(q:Q) RETURN x.id, q.id", [(0, 10), (2, 11)]),
        ("MATCH (a:P) OPTIONAL MATCH (a)-[:L]-(x) RETURN a.id, x.id", [(0, 10), (1, N), (2, 11)]),
        ("MATCH (q:Q) OPTIONAL MATCH (x)-[:L]-(q) RETURN q.id, x.id", [(10, 0), (11, 2)]),
        # The reached node is bound for the clauses after it.
        ("MATCH (q:Q)-[:L]-(x) OPTIONAL MATCH (x)-[:K]->(y) RETURN q.id, y.id", [(10, 1), (11, N)]),
    ],
)
def test_undirected_steps_between_two_tables(conn, query, expected):
    assert rows(conn, query) == expected


def test_optional_step_to_an_anonymous_node_meets_each_edge_once(conn):
    got = rows(conn, "MATCH (a:P) OPTIONAL MATCH (a)-[r:L]-(:Q) RETURN a.id, r")
    assert [(a, r is None) for a, r in got] == [(0, False), (1, True), (2, False)]


def test_optional_match_from_a_node_of_unknown_table_names_the_limit(conn):
    with pytest.raises(RuntimeError, match="Node 'x' may be a node of 'P' or of 'Q' .*: give it a label"):
        conn.query("MATCH (a:P)-[:L*1..2]-(x) OPTIONAL MATCH (x)-[:K]->(y) RETURN y.id")
