"""Deleted rows stay deleted after the database is closed and opened again."""

import pytest

import tolv


def rows(conn, query):
    return conn.query(query).get_all()


SCHEMA = "CREATE NODE TABLE T(x INT64, y STRING, PRIMARY KEY(x))"


@pytest.mark.parametrize("checkpoint", [True, False], ids=["checkpoint", "log-replay"])
def test_deleted_row_stays_deleted_after_reopen(tmp_path, checkpoint):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query(SCHEMA)
    for x in (1, 2, 3):
        conn.query(f"CREATE (:T {{x: {x}, y: 'v{x}'}})")
    conn.query("MATCH (n:T) WHERE n.x = 2 DELETE n")
    if checkpoint:
        conn.query("CHECKPOINT")
    db.close()

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, "MATCH (n:T) RETURN count(*)") == [[2]]
    assert sorted(rows(conn, "MATCH (n:T) RETURN n.x")) == [[1], [3]]
    assert rows(conn, "MATCH (n:T) WHERE n.y IS NULL RETURN count(*)") == [[0]]
    # New rows follow the old numbering; a checkpoint after the reopen keeps
    # the deletion.
    conn.query("CREATE (:T {x: 4})")
    conn.query("CHECKPOINT")
    db.close()

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert sorted(rows(conn, "MATCH (n:T) RETURN n.x")) == [[1], [3], [4]]
    db.close()


def test_rolled_back_insert_stays_hidden_after_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query(SCHEMA)
    conn.query("CREATE (:T {x: 1})")
    conn.query("BEGIN TRANSACTION")
    conn.query("CREATE (:T {x: 2})")
    conn.query("ROLLBACK")
    conn.query("CREATE (:T {x: 3})")
    db.close()

    for _ in range(2):  # from the log, then from the files it checkpointed
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        assert rows(conn, "MATCH (n:T) RETURN count(*)") == [[2]]
        assert sorted(rows(conn, "MATCH (n:T) RETURN n.x")) == [[1], [3]]
        conn.query("CHECKPOINT")
        db.close()


def test_delete_undone_by_a_failed_statement_keeps_the_row(tmp_path):
    # The failed statement's delete is undone, but its transaction commits:
    # the row used to stay hidden until a restart brought it back.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query(SCHEMA)
    conn.query("CREATE (:T {x: 1})")
    conn.query("CREATE (:T {x: 2})")
    conn.query("BEGIN TRANSACTION")
    with pytest.raises(RuntimeError, match="Duplicate primary key value: '2'"):
        conn.query("MATCH (n:T) WHERE n.x = 1 DELETE n CREATE (:T {x: 2})")
    assert sorted(rows(conn, "MATCH (n:T) RETURN n.x")) == [[1], [2]]
    conn.query("COMMIT")
    assert sorted(rows(conn, "MATCH (n:T) RETURN n.x")) == [[1], [2]]
    db.close()
    db = tolv.Database(path)
    assert sorted(rows(tolv.Connection(db), "MATCH (n:T) RETURN n.x")) == [[1], [2]]
    db.close()


def dir_bytes(path):
    import os
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)
               if os.path.isfile(os.path.join(path, f)) and f not in ("wal.log", "catalog.json", "tolv.lock"))


def test_churned_rows_give_their_space_back(tmp_path):
    # Rounds of "insert 5,000, delete them all": the node groups at the end
    # whose rows are all deleted are given back, so the files stay at the
    # size of what lives (here nothing) instead of growing by every round.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE C(id INT64, v INT64, PRIMARY KEY(id))")
    for r in range(30):
        conn.query(f"UNWIND range(0, 4999) AS i CREATE (:C {{id: {r * 5000} + i, v: i}})")
        conn.query("MATCH (c:C) DELETE c")
    conn.query("CHECKPOINT")
    assert dir_bytes(path) < 1 << 20
    conn.query("CREATE (:C {id: -1, v: 7})")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, "MATCH (c:C) RETURN c.id, c.v") == [[-1, 7]]


def test_rows_given_back_keep_edges_and_keys_right(tmp_path):
    # A node that stays (in the first node group) keeps its edges and key
    # while the deleted groups after it are given back and their rows
    # numbered again by new nodes; id() values of deleted nodes are taken
    # again.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.query("UNWIND range(0, 9999) AS i CREATE (:P {id: i})")
    gone = rows(conn, "MATCH (p:P) WHERE p.id = 9000 RETURN id(p)")[0][0]
    conn.query("MATCH (p:P) WHERE p.id >= 4096 DELETE p")
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:K {w: 12}]->(b)")
    conn.query("UNWIND range(0, 5000) AS i CREATE (:P {id: 100000 + i})")
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 2 AND b.id = 104904 CREATE (a)-[:K {w: 24}]->(b)")
    reused = rows(conn, "MATCH (p:P) WHERE p.id = 104904 RETURN id(p)")[0][0]
    assert reused == gone
    for reopen in (False, True):
        if reopen:
            db.close()
            db = tolv.Database(path)
            conn = tolv.Connection(db)
        assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w ORDER BY k.w") == [[1, 2, 12], [2, 104904, 24]]
        assert rows(conn, "MATCH (p:P) RETURN count(*), min(p.id), max(p.id)") == [[9097, 0, 105000]]
        assert rows(conn, "MATCH (p:P) WHERE p.id = 9000 RETURN count(*)") == [[0]]
        assert rows(conn, "MATCH (p:P) WHERE p.id = 104904 RETURN id(p)") == [[reused]]


def churn_edges(conn, rounds, checkpoint_every=5):
    for r in range(rounds):
        conn.query("UNWIND range(0, 4999) AS i WITH i, i % 100 AS x, (i * 7) % 100 AS y "
                   "MATCH (a:P {id: x}), (b:P {id: y}) CREATE (a)-[:K {w: i, note: 'abcdefghijabcdefghij'}]->(b)")
        conn.query("MATCH ()-[k:K]->() DELETE k")
        if r % checkpoint_every == checkpoint_every - 1:
            conn.query("CHECKPOINT")


EDGE_SCHEMA = ["CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))",
               "CREATE REL TABLE K(FROM P TO P, w INT64, note STRING)",
               "UNWIND range(0, 99) AS i CREATE (:P {id: i})"]


def test_churned_edges_give_their_space_back(tmp_path):
    # Rounds of "create 5,000 edges, delete them all": the deleted edges at
    # the end of the rel table are given back at a checkpoint, so its files
    # stay small instead of growing by every round, and the edges created
    # after it are numbered from 0 again, read, expanded and deleted right,
    # before and after a reopen.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    for statement in EDGE_SCHEMA:
        conn.query(statement)
    churn_edges(conn, 20)
    assert dir_bytes(path) < 1 << 20
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:K {w: 12, note: 'x'}]->(b)")
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 2 AND b.id = 3 CREATE (a)-[:K {w: 23, note: 'y'}]->(b)")
    assert sorted(r[0][1] for r in rows(conn, "MATCH ()-[k:K]->() RETURN id(k)")) == [0, 1]
    for reopen in (False, True):
        if reopen:
            db.close()
            db = tolv.Database(path)
            conn = tolv.Connection(db)
        assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, k.note ORDER BY k.w") == [
            [1, 2, 12, "x"], [2, 3, 23, "y"]]
        assert rows(conn, "MATCH (a:P)-[:K]->(:P)-[:K]->(c:P) RETURN a.id, c.id") == [[1, 3]]
        assert rows(conn, "MATCH (c:P)<-[k:K]-(b:P) WHERE c.id = 3 RETURN b.id, k.w") == [[2, 23]]
    conn.query("MATCH ()-[k:K]->() WHERE k.w = 12 DELETE k")
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 3 AND b.id = 4 CREATE (a)-[:K {w: 34, note: 'z'}]->(b)")
    assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, id(k) ORDER BY k.w") == [
        [2, 3, 23, (1, 1)], [3, 4, 34, (1, 2)]]
    conn.query("MATCH ()-[k:K]->() WHERE k.w = 34 DELETE k")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w") == [[2, 3, 23]]
    assert rows(conn, "MATCH (p:P) RETURN count(*)") == [[100]]


def test_edges_a_snapshot_reads_are_not_given_back(tmp_path):
    # A transaction that began before the edges were deleted still reads
    # them through a checkpoint run meanwhile; once it ends, the next
    # checkpoint gives their space back.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    for statement in EDGE_SCHEMA:
        conn.query(statement)
    conn.query("UNWIND range(0, 4999) AS i WITH i, i % 100 AS x MATCH (a:P {id: x}), (b:P {id: 0}) "
               "CREATE (a)-[:K {w: i, note: 'abcdefghijabcdefghij'}]->(b)")
    conn.query("CHECKPOINT")
    full = dir_bytes(path)
    reader = tolv.Connection(db)
    reader.query("BEGIN TRANSACTION")
    seen = "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 7 RETURN count(*), sum(k.w), min(k.note)"
    before = rows(reader, seen)
    assert before[0][0] == 50
    conn.query("MATCH ()-[k:K]->() DELETE k")
    conn.query("CHECKPOINT")
    assert rows(reader, seen) == before
    assert rows(reader, "MATCH (b:P)<-[k:K]-(:P) WHERE b.id = 0 RETURN count(*)") == [[5000]]
    reader.query("COMMIT")
    assert rows(conn, "MATCH ()-[k:K]->() RETURN count(*)") == [[0]]
    # The edge versions kept for the reader go with the next write of the
    # table that finds no transaction active.
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:K {w: 1}]->(b)")
    conn.query("MATCH ()-[k:K]->() DELETE k")
    conn.query("CHECKPOINT")
    assert dir_bytes(path) < full / 2
    db.close()
