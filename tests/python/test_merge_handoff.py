"""MERGE hands its node on under the names a scan gives it, so SET, RETURN
and a second MERGE after it read the merged node, new or existing; CREATE
and MERGE inside queries draw SERIAL keys as the standalone ones do."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, born DATE, PRIMARY KEY(id))")
    c.query("CREATE REL TABLE Knows(FROM Person TO Person, since INT64, w DOUBLE)")
    c.query("CREATE (:Person {id: 1, age: 10})")
    c.query("CREATE (:Person {id: 2, age: 20})")
    yield c
    db.close()


def rows(conn, query):
    return [tuple(r) for r in conn.query(query).get_all()]


def test_merge_then_set_and_later_clauses_read_the_merged_node(conn):
    cases = [
        ("MERGE (i:Person {id: 1}) SET i.age = 5", "MATCH (p:Person {id: 1}) RETURN p.age", [(5,)]),
        ("MERGE (i:Person {id: 7}) SET i.age = 5", "MATCH (p:Person {id: 7}) RETURN p.age", [(5,)]),
        ("MERGE (i:Person {id: 2}) ON MATCH SET i.age = 21 SET i.name = 'b'",
         "MATCH (p:Person {id: 2}) RETURN p.age, p.name", [(21, "b")]),
        ("MERGE (p:Person {id: 3}) MERGE (p)-[:Knows]->(q:Person {id: 1})",
         "MATCH (a:Person)-[:Knows]->(b:Person) RETURN a.id, b.id", [(3, 1)]),
        ("MERGE (p:Person {id: 4}) MERGE (p)-[:Knows]->(q:Person {id: 8})",
         "MATCH (a:Person {id: 4})-[:Knows]->(b:Person) RETURN b.id", [(8,)]),
    ]
    for write, check, expected in cases:
        conn.query(write)
        assert rows(conn, check) == expected, write
    assert rows(conn, "MERGE (i:Person {id: 1}) SET i.age = i.age + 1 RETURN i.id, i.age") == [(1, 6)]
    assert rows(conn, "MATCH (x:Person {id: 2}) MERGE (i:Person {id: 9}) RETURN x.id, i.id") == [(2, 9)]
    # The node MERGE made is merged again, not made twice.
    conn.query("MERGE (p:Person {id: 3}) MERGE (p)-[:Knows]->(q:Person {id: 1})")
    assert rows(conn, "MATCH (p:Person) RETURN count(*)") == [(7,)]
    assert rows(conn, "MATCH (:Person {id: 3})-[k:Knows]->(:Person {id: 1}) RETURN count(*)") == [(1,)]


def test_create_and_merge_in_a_query_draw_serial_keys():
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE P(id SERIAL, name STRING, PRIMARY KEY(id))")
    c.query("UNWIND [1, 2] AS x CREATE (:P {name: 'a'})")
    c.query("CREATE (:P {name: 'b'})")
    assert rows(c, "UNWIND [1] AS x MERGE (p:P {name: 'new'}) RETURN p.id") == [(3,)]
    assert rows(c, "UNWIND [1] AS x MERGE (p:P {name: 'b'}) RETURN p.id") == [(2,)]
    assert rows(c, "MATCH (p:P) RETURN p.id, p.name ORDER BY p.id") == [(0, "a"), (1, "a"), (2, "b"), (3, "new")]
    db.close()
