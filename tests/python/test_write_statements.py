"""Writing statements end to end through the Python API: MERGE of a
relationship returns the merged edge after its SET items with the bound
nodes, parameters of every kind reach the stored graph exactly, and
explicit transactions keep or drop their writes across a reopen."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def make_schema(conn):
    conn.query("CREATE NODE TABLE P(id INT64, name STRING, tags STRING[], PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, since INT64)")


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    make_schema(c)
    c.query("UNWIND [1, 2, 3] AS i CREATE (:P {id: i, name: 'p' + CAST(i, 'STRING')})")
    yield c
    db.close()


def rows(conn, query, params=None):
    result = conn.execute(query, params) if params is not None else conn.query(query)
    return [tuple(r) for r in result.get_all()]


def test_merge_of_a_relationship_returns_the_edge_after_its_set_items(conn):
    merge = ("MATCH (a:P {id: 1}), (b:P {id: 3}) MERGE (a)-[r:K]->(b) "
             "ON CREATE SET r.since = 1 ON MATCH SET r.since = r.since + 10 RETURN a.id, r.since, b.name")
    assert rows(conn, merge) == [(1, 1, "p3")]
    assert rows(conn, merge) == [(1, 11, "p3")]
    # One edge per distinct pair; each row sees its own.
    assert rows(conn, "MATCH (a:P), (b:P {id: 3}) WHERE a.id < 3 MERGE (a)-[r:K]->(b) "
                      "RETURN a.id, r.since ORDER BY a.id") == [(1, 11), (2, None)]
    assert rows(conn, "MATCH (a:P)-[r:K]->(b:P) RETURN a.id, b.id, r.since ORDER BY a.id") == [(1, 3, 11), (2, 3, None)]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (p:P) WHERE p.id = 100 SET p.name = 'x' RETURN p.id ORDER BY p.id", []),
        ("MATCH (p:P) WHERE p.id = 100 SET p.name = 'x' RETURN p.id ORDER BY p.id LIMIT 2", []),
        ("MATCH (p:P) WHERE p.id = 100 SET p.name = 'x' RETURN count(*)", [(0,)]),
        ("MATCH (p:P) WHERE p.id > 1 SET p.name = 'q' RETURN p.id, p.name ORDER BY p.id DESC LIMIT 1", [(3, "q")]),
    ],
)
def test_set_returns_the_changed_rows_also_when_there_are_none(conn, query, expected):
    assert rows(conn, query) == expected


def test_delete_hands_its_rows_on(conn):
    conn.query("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:K {since: 4}]->(b)")
    # A RETURN after DELETE reads the other variables; each row once.
    assert rows(conn, "MATCH (a:P)-[r:K]->(b:P) DELETE r RETURN a.id, b.id, r.since") == [(1, 2, 4)]
    assert rows(conn, "MATCH ()-[r:K]->() RETURN count(*)") == [(0,)]
    # Several targets in one DELETE: each finds its own column.
    conn.query("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:K {since: 5}]->(b)")
    conn.query("MATCH (a:P {id: 1}), (b:P {id: 2}) DETACH DELETE a, b")
    assert rows(conn, "MATCH (p:P) RETURN p.id") == [(3,)]
    assert rows(conn, "MATCH (p:P {id: 3}) DELETE p RETURN count(*)") == [(1,)]


def test_set_keeps_every_variable_readable(conn):
    # Before: the target's bare columns shadowed a.id, and a second SET of
    # another variable lost its ids.
    assert rows(conn, "MATCH (a:P {id: 1}), (b:P {id: 2}) SET b.name = 'x' RETURN a.id, a.name, b.id, b.name") \
        == [(1, "p1", 2, "x")]
    assert rows(conn, "MATCH (a:P {id: 1}), (b:P {id: 2}) SET a.name = b.name, b.name = 'y' SET a.tags = ['t'] "
                      "RETURN a.name, a.tags, b.name") == [("x", ["t"], "y")]
    # ON CREATE / ON MATCH values read the row's other variables.
    assert rows(conn, "UNWIND [5, 1] AS i MERGE (p:P {id: i}) ON CREATE SET p.name = 'new' + CAST(i, 'STRING') "
                      "ON MATCH SET p.name = 'old' + CAST(i, 'STRING') RETURN p.id, p.name") == [(5, "new5"), (1, "old1")]
    assert rows(conn, "MATCH (a:P {id: 1}), (b:P {id: 3}) MERGE (a)-[r:K]->(b) ON CREATE SET r.since = a.id + b.id "
                      "RETURN r.since") == [(4,)]


TRICKY = "O'Br\\ien \"q\" \n end \\' $x"


def test_parameters_are_stored_and_compared_exactly(conn):
    conn.execute("CREATE (:P {id: $id, name: $name, tags: $tags})", {"id": 9, "name": TRICKY, "tags": ["a'b", "c\\"]})
    assert rows(conn, "MATCH (p:P {id: 9}) RETURN p.name, p.tags") == [(TRICKY, ["a'b", "c\\"])]
    assert rows(conn, "MATCH (p:P) WHERE p.name = $name RETURN p.id", {"name": TRICKY}) == [(9,)]
    # A value never becomes statement text, also after an escaped quote.
    assert rows(conn, "RETURN 'it\\'s $x', $y", {"x": 1, "y": "' RETURN 1 //"}) == [("it's $x", "' RETURN 1 //")]
    # Integers at both ends of the 64-bit range.
    assert rows(conn, "RETURN $lo, $hi, $lo + 1", {"lo": -2**63, "hi": 2**63 - 1}) == [(-2**63, 2**63 - 1, 1 - 2**63)]
    conn.execute("MATCH (p:P {id: $id}) SET p.name = $name", {"id": 9, "name": None})
    assert rows(conn, "MATCH (p:P {id: 9}) RETURN p.name") == [(None,)]
    with pytest.raises(RuntimeError, match=r"Missing parameter \$nope"):
        conn.execute("RETURN $nope", {"x": 1})


def test_transactions_keep_or_drop_their_writes_across_a_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    c = tolv.Connection(db)
    make_schema(c)
    c.query("CREATE (:P {id: 1, name: 'kept'})")
    c.query("BEGIN TRANSACTION")
    c.query("CREATE (:P {id: 2, name: 'dropped'})")
    c.query("MATCH (p:P {id: 1}) SET p.name = 'changed'")
    assert rows(c, "MATCH (p:P) RETURN p.id, p.name ORDER BY p.id") == [(1, "changed"), (2, "dropped")]
    c.query("ROLLBACK")
    c.query("BEGIN TRANSACTION")
    c.query("CREATE (:P {id: 3, name: 'committed'})")
    c.query("MATCH (a:P {id: 1}), (b:P {id: 3}) MERGE (a)-[r:K]->(b) ON CREATE SET r.since = 5")
    c.query("COMMIT")
    with pytest.raises(RuntimeError, match="No active transaction to commit"):
        c.query("COMMIT")
    c.close()
    db.close()
    db = tolv.Database(path)
    c = tolv.Connection(db)
    assert rows(c, "MATCH (p:P) RETURN p.id, p.name ORDER BY p.id") == [(1, "kept"), (3, "committed")]
    assert rows(c, "MATCH (a:P)-[r:K]->(b:P) RETURN a.id, b.id, r.since") == [(1, 3, 5)]
    db.close()


@pytest.mark.parametrize(
    "query, expected, edges",
    [
        ("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[r:K {since: 2020}]->(b) RETURN r.since", [(2020,)], 1),
        ("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[r:K {since: 2020}]->(b) RETURN a.id, b.id, r.since",
         [(1, 2, 2020)], 1),
        # Each row reads the edge made for it, also over several rows.
        ("MATCH (a:P), (b:P {id: 3}) WHERE a.id < 3 CREATE (a)-[r:K {since: a.id * 10}]->(b) "
         "RETURN a.id, r.since ORDER BY a.id", [(1, 10), (2, 20)], 2),
        ("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[r:K]->(b) RETURN r.since", [(None,)], 1),
        ("MATCH (a:P {id: 1}) CREATE (a)<-[r:K {since: 7}]-(n:P {id: 40})-[s:K {since: 8}]->(m:P {id: 41}) "
         "RETURN n.id, r.since, s.since, m.id", [(40, 7, 8, 41)], 2),
    ],
)
def test_create_of_a_relationship_hands_the_new_edge_on(conn, query, expected, edges):
    assert rows(conn, query) == expected
    assert rows(conn, "MATCH ()-[r:K]->() RETURN count(*)") == [(edges,)]
