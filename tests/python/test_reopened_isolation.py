"""Another connection's open transaction stays invisible whether the tables
were made in this process or loaded from the files of an earlier one: each
write (node and edge, CREATE, SET, DELETE, DETACH DELETE, a key moved onto
another node) is held open while
a second connection reads through a count, a scan, a key lookup and an
expansion, then rolled back or committed."""
import pytest

import tolv

WRITES = {
    "delete": "MATCH (p:P) WHERE p.id <= 2 DELETE p",
    "detach-delete": "MATCH (p:P) WHERE p.id = 3 DETACH DELETE p",
    "set-node": "MATCH (p:P) SET p.v = p.v + 100",
    "set-key": "MATCH (p:P) WHERE p.id = 1 SET p.id = 10",
    # Key 3 moves to the node of key 1, so that the key map names that
    # node while readers still see key 3 on the node with the edge.
    "move-key": ("MATCH (p:P) WHERE p.id = 3 SET p.id = 10", "MATCH (p:P) WHERE p.id = 1 SET p.id = 3"),
    "create-node": "CREATE (:P {id: 9, v: 9})",
    "create-edge": "MATCH (a:P {id: 1}), (b:P {id: 5}) CREATE (a)-[:R {w: 15}]->(b)",
    "set-edge": "MATCH ()-[r:R]->() SET r.w = 0",
    "delete-edge": "MATCH (a:P)-[r:R]->(b:P) WHERE a.id = 3 DELETE r",
}


def open_graph(path, how):
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE R(FROM P TO P, w INT64)")
    conn.execute("UNWIND range(1, 5) AS i CREATE (:P {id: i, v: i})")
    conn.execute("MATCH (a:P), (b:P) WHERE a.id >= 3 AND b.id = a.id + 1 CREATE (a)-[:R {w: a.id}]->(b)")
    if how == "reopened":
        db.close()
        db = tolv.Database(str(path))
    return db


def reads(conn):
    def q(text):
        return conn.execute(text).get_all()

    return {
        "count": q("MATCH (p:P) RETURN count(*)"),
        "scan": q("MATCH (p:P) RETURN p.id, p.v ORDER BY p.id"),
        "key": [q(f"MATCH (p:P {{id: {k}}}) RETURN p.v") for k in (1, 3, 9, 10)],
        "filter": q("MATCH (p:P) WHERE p.v >= 2 RETURN p.id ORDER BY p.id"),
        "edges": q("MATCH (a:P)-[r:R]->(b:P) RETURN a.id, r.w, b.id ORDER BY a.id"),
        "edge-count": q("MATCH ()-[r:R]->() RETURN count(*)"),
        "expand": q("MATCH (a:P {id: 3})-[r:R]->(b:P) RETURN b.id, b.v, r.w"),
    }


@pytest.mark.parametrize("ending", ["rollback", "commit"])
@pytest.mark.parametrize("write", WRITES)
@pytest.mark.parametrize("how", ["fresh", "reopened"])
def test_open_write_is_invisible_to_another_connection(tmp_path, how, write, ending):
    db = open_graph(tmp_path / "d", how)
    writer, reader = tolv.Connection(db), tolv.Connection(db)
    before = reads(reader)
    writer.execute("BEGIN TRANSACTION")
    for statement in (WRITES[write],) if isinstance(WRITES[write], str) else WRITES[write]:
        writer.execute(statement)
    written = reads(writer)
    assert written != before
    assert reads(reader) == before
    # A transaction of the reader's own, begun while the write is open,
    # keeps that snapshot past the writer's end.
    reader.execute("BEGIN TRANSACTION")
    assert reads(reader) == before
    writer.execute(ending.upper())
    assert reads(reader) == before
    reader.execute("COMMIT")
    assert reads(reader) == (before if ending == "rollback" else written)
    db.close()


@pytest.mark.parametrize("how", ["fresh", "reopened"])
def test_refused_write_leaves_nothing_when_the_first_writer_rolls_back(tmp_path, how):
    """A second transaction's write of a row an open one wrote is refused and
    undone; after the first one rolls back, readers see the row as it was,
    not the first writer's value (which the refused write had replaced)."""
    db = open_graph(tmp_path / "d", how)
    first, second, reader = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    before = reads(reader)
    first.execute("BEGIN TRANSACTION")
    first.execute("MATCH (p:P) WHERE p.id = 3 SET p.v = -1")
    first.execute("MATCH ()-[r:R]->() SET r.w = -1")
    second.execute("BEGIN TRANSACTION")
    for write in ("MATCH (p:P) WHERE p.id = 3 SET p.v = 7", "MATCH ()-[r:R]->() SET r.w = 7"):
        with pytest.raises(RuntimeError, match="write conflict"):
            second.execute(write)
    assert reads(reader) == before
    first.execute("ROLLBACK")
    assert reads(reader) == before
    second.execute("COMMIT")
    assert reads(reader) == before
    db.close()
