"""Query paths end to end over a small graph: correlated EXISTS, whole node
and relationship variables as values, and what a writing query without
RETURN gives back."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

PEOPLE = [(1, "ann", 30), (2, "bob", 40), (3, "cy", 25), (4, "dee", None)]
KNOWS = [(1, 2, 2010), (2, 3, 2015), (1, 3, 2020)]


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, since INT64)")
    for pid, name, age in PEOPLE:
        conn.execute("CREATE (:P {id: $id, name: $name, age: $age})", {"id": pid, "name": name, "age": age})
    for src, dst, since in KNOWS:
        conn.execute("MATCH (a:P), (b:P) WHERE a.id = $a AND b.id = $b CREATE (a)-[:K {since: $s}]->(b)",
                     {"a": src, "b": dst, "s": since})
    yield conn
    db.close()


@pytest.mark.parametrize("query, expected", [
    # the outer node as the body's anchor, with and without RETURN
    ("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(:P) } RETURN a.id ORDER BY a.id", [[1], [2]]),
    ("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) RETURN b } RETURN a.id ORDER BY a.id", [[1], [2]]),
    ("MATCH (a:P) WHERE NOT EXISTS { MATCH (a)-[:K]->(:P) } RETURN a.id ORDER BY a.id", [[3], [4]]),
    # beside a condition the optimizer would push into the scan
    ("MATCH (a:P) WHERE a.id > 1 AND EXISTS { MATCH (a)-[:K]->(:P) } RETURN a.id", [[2]]),
    # a condition inside the body, over the body's own variable
    ("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) WHERE b.age > 35 } RETURN a.id", [[1]]),
    # as a value, per row
    ("MATCH (a:P) RETURN a.id, EXISTS { MATCH (a)<-[:K]-(:P) } ORDER BY a.id",
     [[1, False], [2, True], [3, True], [4, False]]),
    # an outer property read inside the body (a null age matches nothing)
    ("MATCH (a:P) WHERE EXISTS { MATCH (b:P) WHERE b.age > a.age } RETURN a.id ORDER BY a.id", [[1], [3]]),
    # an outer scalar, list or map
    ("UNWIND [1, 9] AS x RETURN x, EXISTS { MATCH (p:P) WHERE p.id = x RETURN p }", [[1, True], [9, False]]),
    ("UNWIND [[1, 2], [9]] AS ids RETURN EXISTS { MATCH (p:P) WHERE p.id IN ids RETURN p }", [[True], [False]]),
    ("UNWIND [{k: 2}, {k: 9}] AS m RETURN EXISTS { MATCH (p:P) WHERE p.id = m.k RETURN p }", [[True], [False]]),
    # a relationship row, correlated through its end node
    ("MATCH (a:P)-[r:K]->(b:P) WHERE EXISTS { MATCH (b)-[:K]->(c:P) WHERE c.id = 3 } RETURN a.id, b.id",
     [[1, 2]]),
    # a WITH inside the body groups per enclosing node
    ("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) WITH count(b) AS n WHERE n > 1 RETURN n } RETURN a.id",
     [[1]]),
    ("MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b:P) WITH b WHERE b.age > 30 RETURN b } RETURN a.id", [[1]]),
    # outer rows after an aggregation (the node is one value there) and an outer WITH alias
    ("MATCH (a:P)-[:K]->(b:P) WITH a, count(b) AS n WHERE EXISTS { MATCH (a)<-[:K]-(:P) } RETURN a.id, n",
     [[2, 1]]),
    ("MATCH (a:P) WITH a, a.age AS g WHERE EXISTS { MATCH (b:P) WHERE b.age > g } RETURN a.id ORDER BY a.id",
     [[1], [3]]),
    # uncorrelated bodies still answer once for every row
    ("MATCH (a:P) WHERE EXISTS { MATCH (p:P) WHERE p.id = 9 RETURN p } RETURN a.id", []),
    ("RETURN EXISTS { RETURN 1 }", [[True]]),
])
def test_exists_correlates_with_the_enclosing_row(conn, query, expected):
    assert conn.query(query).get_all() == expected


def test_whole_variables_are_values(conn):
    ids = conn.query("MATCH (a:P) RETURN a.id, id(a) ORDER BY a.id").get_all()
    tables = {row[1][0] for row in ids}
    assert len(tables) == 1 and [row[1][1] for row in ids] == [0, 1, 2, 3]
    table = tables.pop()
    assert conn.query("MATCH (a:P) WHERE a.id = 2 RETURN label(a), properties(a)").get_all() == [
        ["P", {"_id": (table, 1), "_label": "P", "id": 2, "name": "bob", "age": 40}]]
    # in a condition, and after WITH
    assert conn.query("MATCH (a:P) WHERE id(a) = id(a) AND label(a) = 'P' RETURN count(*)").get_all() == [[4]]
    assert conn.query("MATCH (a:P) WITH a WHERE a.id = 3 RETURN id(a)").get_all() == [[(table, 2)]]
    assert conn.query("MATCH (a:P) WHERE a.id = 3 WITH a AS x RETURN label(x), id(x)").get_all() == [
        ["P", (table, 2)]]
    # one name, two tables: each side of a UNION knows its own
    conn.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE (:T {id: 1})")
    assert conn.query("MATCH (a:P) WHERE a.id = 1 RETURN label(a) AS l UNION MATCH (a:T) RETURN label(a) AS l") \
        .get_all() == [["P"], ["T"]]
    collected = conn.query("MATCH (a:P) WHERE a.id < 3 RETURN collect(a)").get_all()[0][0]
    assert sorted((n["id"], n["name"], n["_label"]) for n in collected) == [(1, "ann", "P"), (2, "bob", "P")]
    rel = conn.query("MATCH (a:P)-[r:K]->(b:P) WHERE a.id = 2 RETURN label(r), id(r), r.since").get_all()
    assert rel[0][0] == "K" and rel[0][1][1] == 1 and rel[0][2] == 2015


def test_writing_query_without_return_gives_no_rows(conn):
    assert conn.query("UNWIND [7, 8, 9] AS x CREATE (:P {id: x})").get_all() == []
    assert conn.query("CREATE (:P {id: 10})").get_all() == []
    assert conn.query("MATCH (p:P) WHERE p.id >= 7 SET p.age = 1").get_all() == []
    assert conn.query("MATCH (p:P) WHERE p.age = 1 RETURN count(*)").get_all() == [[4]]
    # with RETURN the rows come back as before
    assert conn.query("MATCH (p:P) WHERE p.id >= 9 SET p.age = 2 RETURN p.id ORDER BY p.id").get_all() == [[9], [10]]


def test_created_nodes_are_visible_to_later_clauses(conn):
    assert conn.query("UNWIND [20, 21] AS x CREATE (p:P {id: x, name: 'n'}) RETURN p.id, p.name, x").get_all() == [
        [20, "n", 20], [21, "n", 21]]
    # a path of two new nodes, and an edge from a matched node to a new one
    assert conn.query("UNWIND [1] AS x CREATE (p:P {id: 30})-[:K {since: 5}]->(q:P {id: 31})").get_all() == []
    assert conn.query("MATCH (a:P) WHERE a.id = 1 CREATE (a)-[:K {since: 7}]->(n:P {id: 32})").get_all() == []
    assert conn.query("MATCH (a:P)-[k:K]->(b:P) WHERE k.since < 100 RETURN a.id, b.id ORDER BY a.id").get_all() == [
        [1, 32], [30, 31]]


@pytest.mark.parametrize("query, expected", [
    # grouped aggregates over no rows give no rows, not a missing column
    ("MATCH (p:P) WHERE p.age > 100 RETURN p.name, count(*)", []),
    ("UNWIND [] AS x RETURN x, count(*)", []),
    ("MATCH (p:P) WHERE p.age > 100 WITH p.name AS n, count(*) AS c RETURN n, c ORDER BY n", []),
    # ORDER BY written like a computed RETURN item sorts by that item
    ("UNWIND [1, 2, 3] AS x UNWIND [10, 20] AS y RETURN x * y ORDER BY x * y DESC LIMIT 3", [[60], [40], [30]]),
    ("MATCH (p:P) RETURN p.age IS NULL, count(*) ORDER BY p.age IS NULL DESC", [[True, 1], [False, 3]]),
    ("MATCH (p:P) RETURN upper(p.name) ORDER BY upper(p.name) DESC LIMIT 1", [["DEE"]]),
    # a WITH alias beside a whole node names its column
    ("MATCH (a:P) WITH a, a.age AS g WHERE g > 26 RETURN a.id, g ORDER BY g", [[1, 30], [2, 40]]),
    ("MATCH (a:P) WITH a AS b RETURN b.name ORDER BY b.name LIMIT 1", [["ann"]]),
    # a WITH that aggregates before a later MATCH
    ("MATCH (a:P) WITH max(a.age) AS m MATCH (b:P) WHERE b.age = m RETURN b.name", [["bob"]]),
    ("MATCH (a:P) WITH collect(a.id) AS ids MATCH (b:P) RETURN size(ids), count(*)", [[4, 4]]),
    # UNION keeps values of either side's kind in one column
    ("RETURN 'x' AS a UNION RETURN 1 AS a", [["x"], [1]]),
    ("RETURN 1 AS a UNION RETURN 2.5 AS a", [[1.0], [2.5]]),
    ("MATCH (p:P) WHERE p.id < 3 RETURN p.id AS v UNION MATCH (p:P) WHERE p.id = 1 RETURN p.name AS v",
     [[1], [2], ["ann"]]),
])
def test_query_surface_mends(conn, query, expected):
    assert conn.query(query).get_all() == expected
