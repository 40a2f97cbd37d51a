"""WITH and RETURN over whole nodes and relationships: an alias carries the
element's columns through WITH, so later patterns, property reads and sort
keys reach it by the new name; RETURN keeps the element's own column names."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    """P 1..4 with K edges 1->2 (w 5) and 2->3 (w 6)."""
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    c.query("CREATE REL TABLE K(FROM P TO P, w INT64)")
    for i in range(1, 5):
        c.query(f"CREATE (:P {{id: {i}, name: 'n{i}'}})")
    for u, v, w in [(1, 2, 5), (2, 3, 6)]:
        c.query(f"MATCH (a:P {{id: {u}}}), (b:P {{id: {v}}}) CREATE (a)-[:K {{w: {w}}}]->(b)")
    yield c
    db.close()


def result(conn, query):
    r = conn.query(query)
    return r.get_column_names(), [tuple(row) for row in r.get_all()]


@pytest.mark.parametrize(
    "query, names, rows",
    [
        ("MATCH (a:P) WITH a AS x MATCH (x)-[:K]->(b) RETURN x.id, b.id ORDER BY x.id",
         ["x.id", "b.id"], [(1, 2), (2, 3)]),
        ("MATCH (a:P) WITH a, a AS y RETURN a.id, y.name ORDER BY a.id LIMIT 2",
         ["a.id", "y.name"], [(1, "n1"), (2, "n2")]),
        ("MATCH (a:P) WITH a AS x ORDER BY x.id DESC LIMIT 2 RETURN x.id, x.name",
         ["x.id", "x.name"], [(4, "n4"), (3, "n3")]),
        ("MATCH (a:P) WITH a AS x ORDER BY a.id LIMIT 2 RETURN x.id", ["x.id"], [(1,), (2,)]),
        ("MATCH (a:P) WITH a AS x WHERE x.id > 3 RETURN x", ["x.id", "x.name", "x._id"], [(4, "n4", 3)]),
        ("MATCH (a:P) WITH a AS x, a.id * 10 AS k WHERE k > 30 RETURN x.name, k", ["x.name", "k"], [("n4", 40)]),
        ("MATCH (a:P)-[r:K]->(b) WITH r AS e, b AS c RETURN e.w, c.id ORDER BY e.w",
         ["e.w", "c.id"], [(5, 2), (6, 3)]),
        ("MATCH (a:P) WITH a AS x OPTIONAL MATCH (x)-[:K]->(b) RETURN x.id, b.id ORDER BY x.id",
         ["x.id", "b.id"], [(1, 2), (2, 3), (3, None), (4, None)]),
        ("MATCH (a:P) WITH a AS x MATCH (x)-[:K]->(b) WITH x AS y, b RETURN y.id, b.id ORDER BY y.id",
         ["y.id", "b.id"], [(1, 2), (2, 3)]),
        # RETURN keeps the element's own column names; the sort key may
        # still name it through the alias.
        ("MATCH (a:P) RETURN a AS x ORDER BY x.id DESC LIMIT 1", ["a.id", "a.name", "a._id"], [(4, "n4", 3)]),
        ("MATCH (a:P) RETURN a.id AS i ORDER BY a.id DESC LIMIT 2", ["i"], [(4,), (3,)]),
    ],
)
def test_whole_variables_through_projections(conn, query, names, rows):
    assert result(conn, query) == (names, rows)
