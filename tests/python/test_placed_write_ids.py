"""Writes whose target ids, edge ends and reread columns the plan places
before it runs (after MATCH, through WITH, after UNWIND, in FOREACH, MERGE
of edges between bound nodes, a SET then a read) act on the same rows as
a lookup by name; so do the reads after SET and MERGE and the rows they
record as written. Check mode (on for the tests) compares every placed
position with that lookup."""

import pytest

import tolv


@pytest.fixture
def conn():
    c = tolv.Connection(tolv.Database(":memory:"))
    c.execute("CREATE NODE TABLE V(id INT64, x INT64, name STRING, PRIMARY KEY(id))")
    c.execute("CREATE REL TABLE E(FROM V TO V, w INT64)")
    c.execute("UNWIND [{i: 1, n: 'v1'}, {i: 2, n: 'v2'}, {i: 3, n: 'v3'}] AS r "
              "CREATE (:V {id: r.i, x: r.i * 10, name: r.n})")
    c.execute("MATCH (a:V {id: 1}), (b:V {id: 2}) CREATE (a)-[:E {w: 12}]->(b)")
    return c


NODES = "MATCH (v:V) RETURN v.id, v.x, v.name ORDER BY v.id"
EDGES = "MATCH (a:V)-[e:E]->(b:V) RETURN a.id, b.id, e.w ORDER BY a.id, b.id"


@pytest.mark.parametrize(
    "statement, returned, check, rows",
    [
        ("MATCH (a:V {id: $k}) SET a.x = a.x + 1", [], NODES,
         [[1, 10, "v1"], [2, 21, "v2"], [3, 30, "v3"]]),
        ("MATCH (a:V) WHERE a.id > 1 SET a.name = 'w' RETURN a.id, a.name ORDER BY a.id",
         [[2, "w"], [3, "w"]], NODES, [[1, 10, "v1"], [2, 20, "w"], [3, 30, "w"]]),
        ("MATCH (a:V) WHERE a.id = 3 DETACH DELETE a", [], NODES, [[1, 10, "v1"], [2, 20, "v2"]]),
        ("MATCH (a:V)-[e:E]->(b:V) DELETE e", [], EDGES, []),
        # Through WITH: the node carried whole, then renamed.
        ("MATCH (a:V) WITH a, a.x AS x WHERE x >= 20 SET a.x = x * 2 RETURN a.id, a.x ORDER BY a.id",
         [[2, 40], [3, 60]], NODES, [[1, 10, "v1"], [2, 40, "v2"], [3, 60, "v3"]]),
        ("MATCH (a:V) WITH a AS b WHERE b.id = 1 CREATE (b)-[:E {w: 11}]->(b)", [], EDGES,
         [[1, 1, 11], [1, 2, 12]]),
        ("MATCH (a:V) WITH a ORDER BY a.id DESC LIMIT 1 DELETE a", [], NODES, [[1, 10, "v1"], [2, 20, "v2"]]),
        # After UNWIND.
        ("UNWIND [3, 1] AS i MATCH (a:V {id: i}) SET a.x = a.x + i", [], NODES,
         [[1, 11, "v1"], [2, 20, "v2"], [3, 33, "v3"]]),
        ("UNWIND [2, 3] AS i MATCH (a:V {id: 1}), (b:V {id: i}) CREATE (b)-[:E {w: i}]->(a)", [], EDGES,
         [[1, 2, 12], [2, 1, 2], [3, 1, 3]]),
        # In FOREACH: the rows after it read the values the body wrote.
        ("MATCH (a:V) WHERE a.id < 3 FOREACH (i IN [1, 2] | SET a.x = a.x + i) RETURN a.id, a.x ORDER BY a.id",
         [[1, 13], [2, 23]], NODES, [[1, 13, "v1"], [2, 23, "v2"], [3, 30, "v3"]]),
        # MERGE of edges between bound ends, its ON CREATE / ON MATCH items
        # on an end node.
        ("MATCH (a:V)-[:E]->(b:V) MERGE (b)-[e:E]->(a) ON CREATE SET a.name = 'back', e.w = 21", [], EDGES,
         [[1, 2, 12], [2, 1, 21]]),
        ("MATCH (a:V {id: 1}) WITH a MATCH (b:V) WHERE b.id <> 1 MERGE (a)-[:E]->(b) ON MATCH SET b.name = 'seen'",
         [], NODES, [[1, 10, "v1"], [2, 20, "seen"], [3, 30, "v3"]]),
        # A SET of a variable, then another write and a read of it.
        ("MATCH (a:V) SET a.x = a.x + 1 SET a.x = a.x * 2 RETURN a.id, a.x ORDER BY a.id",
         [[1, 22], [2, 42], [3, 62]], NODES, [[1, 22, "v1"], [2, 42, "v2"], [3, 62, "v3"]]),
        ("MATCH (a:V)-[e:E]->(b:V) SET e.w = e.w + a.x DELETE e RETURN b.id", [[2]], EDGES, []),
    ],
)
def test_placed_write_rows(conn, statement, returned, check, rows):
    parameters = {"k": 2} if "$k" in statement else {}
    assert conn.execute(statement, parameters).get_all() == returned
    assert conn.execute(check).get_all() == rows


START = [[1, 10, "v1"], [2, 20, "v2"], [3, 30, "v3"]]


@pytest.mark.parametrize(
    "statement, returned, check, rows",
    [
        # The target's columns, read and not written, and another variable's.
        ("MATCH (a:V) WHERE a.id < 3 SET a.x = a.x + 1 RETURN a.id, a.x, a.name ORDER BY a.id",
         [[1, 11, "v1"], [2, 21, "v2"]], NODES, [[1, 11, "v1"], [2, 21, "v2"], [3, 30, "v3"]]),
        ("MATCH (a:V)-[e:E]->(b:V) SET a.x = 0 RETURN a.x, b.name, e.w",
         [[0, "v2", 12]], NODES, [[1, 0, "v1"], [2, 20, "v2"], [3, 30, "v3"]]),
        ("MATCH (a:V) SET a.x = 5 RETURN a.name ORDER BY a.name",
         [["v1"], ["v2"], ["v3"]], NODES, [[1, 5, "v1"], [2, 5, "v2"], [3, 5, "v3"]]),
        # Several targets, in one SET and in two.
        ("MATCH (a:V)-[e:E]->(b:V) SET a.x = b.x, b.name = a.name RETURN a.x, b.name, a.id, b.id",
         [[20, "v1", 1, 2]], NODES, [[1, 20, "v1"], [2, 20, "v1"], [3, 30, "v3"]]),
        ("MATCH (a:V)-[e:E]->(b:V) SET a.x = 1 SET b.x = a.x + 1 RETURN a.x, b.x",
         [[1, 2]], NODES, [[1, 1, "v1"], [2, 2, "v2"], [3, 30, "v3"]]),
        # A relationship.
        ("MATCH (a:V)-[e:E]->(b:V) SET e.w = e.w + a.x RETURN e.w, a.id, b.name",
         [[22, 1, "v2"]], EDGES, [[1, 2, 22]]),
        # SET to NULL clears a property.
        ("MATCH (a:V {id: 2}) SET a.name = NULL RETURN a.id, a.name, a.x",
         [[2, None, 20]], NODES, [[1, 10, "v1"], [2, 20, None], [3, 30, "v3"]]),
        # MERGE: its node or edge, then the input's columns.
        ("MERGE (n:V {id: 4}) ON CREATE SET n.x = 40 ON MATCH SET n.x = n.x + 1 RETURN n.id, n.x, n.name",
         [[4, 40, None]], NODES, START + [[4, 40, None]]),
        ("MERGE (n:V {id: 1}) ON CREATE SET n.x = 0 ON MATCH SET n.x = n.x + 1 RETURN n.id, n.x, n.name",
         [[1, 11, "v1"]], NODES, [[1, 11, "v1"], [2, 20, "v2"], [3, 30, "v3"]]),
        ("MATCH (a:V {id: 1}) MERGE (b:V {id: 2}) ON MATCH SET b.x = a.x + 1 RETURN a.name, b.x, b.name",
         [["v1", 11, "v2"]], NODES, [[1, 10, "v1"], [2, 11, "v2"], [3, 30, "v3"]]),
        ("MATCH (a:V {id: 1}), (b:V {id: 3}) MERGE (a)-[e:E]->(b) ON CREATE SET e.w = 13 "
         "RETURN e.w, b.name, a.x", [[13, "v3", 10]], EDGES, [[1, 2, 12], [1, 3, 13]]),
        ("MATCH (a:V {id: 1}), (b:V {id: 2}) MERGE (a)-[e:E]->(b) ON MATCH SET e.w = e.w * 2 RETURN e.w, b.id",
         [[24, 2]], EDGES, [[1, 2, 24]]),
        # SET, then WITH, then more reads.
        ("MATCH (a:V) SET a.x = a.id WITH a, a.x * 2 AS y WHERE y > 2 RETURN a.name, a.x, y ORDER BY a.name",
         [["v2", 2, 4], ["v3", 3, 6]], NODES, [[1, 1, "v1"], [2, 2, "v2"], [3, 3, "v3"]]),
        ("MATCH (a:V)-[e:E]->(b:V) SET b.x = 7 WITH b, e MATCH (c:V) WHERE c.x > b.x RETURN c.id, e.w ORDER BY c.id",
         [[1, 12], [3, 12]], NODES, [[1, 10, "v1"], [2, 7, "v2"], [3, 30, "v3"]]),
        # FOREACH: the rows after it read the values its body wrote.
        ("MATCH (a:V) WHERE a.id > 1 FOREACH (i IN [1, 2] | SET a.x = a.x + i, a.name = 'f') "
         "RETURN a.id, a.x, a.name ORDER BY a.id",
         [[2, 23, "f"], [3, 33, "f"]], NODES, [[1, 10, "v1"], [2, 23, "f"], [3, 33, "f"]]),
    ],
)
def test_rows_after_placed_writes(conn, statement, returned, check, rows):
    assert conn.execute(statement).get_all() == returned
    assert conn.execute(check).get_all() == rows


@pytest.mark.parametrize(
    "write",
    [
        "MATCH (v:V {id: 2}) SET v.x = 1 RETURN v.x",
        "MERGE (v:V {id: 2}) ON MATCH SET v.x = 1 RETURN v.x",
        "MATCH (a:V {id: 1}), (b:V {id: 2}) MERGE (a)-[e:E]->(b) ON MATCH SET e.w = 1 RETURN e.w",
    ],
)
def test_rows_a_write_records_conflict_with_another_transaction(write):
    """The rows a SET or MERGE records as written, taken from its own output,
    are those another transaction then may not write."""
    db = tolv.Database(":memory:")
    first, second = tolv.Connection(db), tolv.Connection(db)
    first.execute("CREATE NODE TABLE V(id INT64, x INT64, PRIMARY KEY(id))")
    first.execute("CREATE REL TABLE E(FROM V TO V, w INT64)")
    first.execute("CREATE (:V {id: 1, x: 0}), (:V {id: 2, x: 0})")
    first.execute("MATCH (a:V {id: 1}), (b:V {id: 2}) CREATE (a)-[:E {w: 0}]->(b)")
    first.execute("BEGIN TRANSACTION")
    assert first.execute(write).get_all() == [[1]]
    other = ("MATCH (a:V)-[e:E]->(b:V) SET e.w = 2 RETURN e.w" if "MERGE (a)" in write
             else "MATCH (v:V) WHERE v.id = 2 SET v.x = 2 RETURN v.x")
    with pytest.raises(RuntimeError, match="write conflict"):
        second.execute(other)
    first.execute("COMMIT")
    assert second.execute(other).get_all() == [[2]]
