"""Writes whose target ids, edge ends and reread columns the plan places
before it runs (after MATCH, through WITH, after UNWIND, in FOREACH, MERGE
of edges between bound nodes, a SET then a read) act on the same rows as
a lookup by name; check mode (on for the tests) compares every placed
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
