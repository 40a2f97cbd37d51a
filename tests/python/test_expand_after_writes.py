"""Variable-length expansion reads the relationship tables as they are at
each statement: edges written, rolled back or deleted since the last query
show (or vanish) at once."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

REACH = "MATCH (a:P {id: 0})-[:K*1..3]->(b:P) RETURN b.id"


def reach(conn):
    return sorted(r[0] for r in conn.query(REACH).get_all())


def link(conn, u, v):
    conn.query(f"MATCH (a:P {{id: {u}}}), (b:P {{id: {v}}}) CREATE (a)-[:K]->(b)")


def test_expansion_follows_writes_rollbacks_and_deletes():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    try:
        conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        conn.query("CREATE REL TABLE K(FROM P TO P)")
        conn.query("UNWIND range(0, 3) AS i CREATE (:P {id: i})")
        link(conn, 0, 1)
        assert reach(conn) == [1]

        conn.query("BEGIN TRANSACTION")
        link(conn, 1, 2)
        assert reach(conn) == [1, 2]  # the transaction sees its own edge
        conn.query("ROLLBACK")
        assert reach(conn) == [1]

        link(conn, 1, 2)
        link(conn, 2, 3)
        assert reach(conn) == [1, 2, 3]
        conn.query("MATCH (a:P {id: 1})-[k:K]->(b:P {id: 2}) DELETE k")
        assert reach(conn) == [1]
    finally:
        db.close()
