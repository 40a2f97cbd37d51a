"""Rows deleted amid live ones are taken again by later inserts, once no
snapshot can still see them: the table keeps to the room its live rows
need, and edges and keys follow the new rows."""

import os
import random

import pytest

import tolv


def rows(conn, query):
    return conn.query(query).get_all()


def row_of(conn, table, key):
    found = rows(conn, f"MATCH (n:{table}) WHERE n.id = {key} RETURN id(n)")
    return found[0][0][1] if found else None


def dir_bytes(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)
               if os.path.isfile(os.path.join(path, f)) and f not in ("wal.log", "catalog.json", "tolv.lock"))


def test_churn_amid_live_rows_reuses_their_room(tmp_path):
    # Random live rows are deleted and as many new ones created, round after
    # round: the new rows take the deleted rows' numbers, so the table never
    # grows past its first 3,000 rows (it grew by 500 rows a round before).
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE C(id INT64, v INT64, name STRING, PRIMARY KEY(id))")
    conn.query("UNWIND range(0, 2999) AS i CREATE (:C {id: i, v: i * 2, name: 'n' + string(i)})")
    conn.query("CHECKPOINT")
    start_bytes = dir_bytes(path)
    live = set(range(3000))
    gone = []
    rng = random.Random(68)
    next_id = 3000
    for _ in range(30):
        doomed = rng.sample(sorted(live), 500)
        conn.query(f"MATCH (c:C) WHERE c.id IN {doomed} DELETE c")
        live -= set(doomed)
        gone += doomed[:5]
        conn.query(f"UNWIND range({next_id}, {next_id + 499}) AS i "
                   "CREATE (:C {id: i, v: i * 2, name: 'n' + string(i)})")
        live |= set(range(next_id, next_id + 500))
        next_id += 500
    conn.query("CHECKPOINT")
    assert dir_bytes(path) < 2 * start_bytes + (256 << 10)
    for reopen in (False, True):
        if reopen:
            db.close()
            db = tolv.Database(path)
            conn = tolv.Connection(db)
        numbers = [r[0][1] for r in rows(conn, "MATCH (c:C) RETURN id(c)")]
        assert len(numbers) == 3000 and max(numbers) == 2999
        assert rows(conn, "MATCH (c:C) RETURN count(*), sum(c.id), sum(c.v)") == [
            [3000, sum(live), 2 * sum(live)]]
        assert rows(conn, "MATCH (c:C) WHERE c.name <> 'n' + string(c.id) OR c.v <> c.id * 2 RETURN count(*)") == [[0]]
        for key in sorted(live)[::300]:
            assert rows(conn, f"MATCH (c:C) WHERE c.id = {key} RETURN c.v, c.name") == [[2 * key, f"n{key}"]]
        assert rows(conn, f"MATCH (c:C) WHERE c.id IN {gone} RETURN count(*)") == [[0]]
    db.close()


def test_a_snapshot_that_sees_the_deleted_row_keeps_it_from_reuse(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    old = tolv.Connection(db)
    writer = tolv.Connection(db)
    writer.query("CREATE NODE TABLE T(id INT64, s STRING, PRIMARY KEY(id))")
    for i in range(4):
        writer.query(f"CREATE (:T {{id: {i}, s: 's{i}'}})")
    deleted_row = row_of(writer, "T", 1)
    old.query("BEGIN TRANSACTION")
    assert rows(old, "MATCH (t:T) RETURN count(*)") == [[4]]
    writer.query("MATCH (t:T) WHERE t.id = 1 DELETE t")
    writer.query("CREATE (:T {id: 10, s: 'new'})")
    assert row_of(writer, "T", 10) != deleted_row
    # The open transaction still reads the deleted row as it was.
    assert rows(old, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [
        [0, "s0"], [1, "s1"], [2, "s2"], [3, "s3"]]
    assert rows(old, "MATCH (t:T) WHERE t.id = 1 RETURN t.s") == [["s1"]]
    old.query("COMMIT")
    # Once no snapshot can see it, an insert takes it (the visibility floor
    # passes a commit at a transaction's end, so possibly the second one).
    writer.query("CREATE (:T {id: 11, s: 'again'})")
    writer.query("CREATE (:T {id: 12, s: 'twelve'})")
    assert deleted_row in (row_of(writer, "T", 11), row_of(writer, "T", 12))
    assert rows(writer, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [
        [0, "s0"], [2, "s2"], [3, "s3"], [10, "new"], [11, "again"], [12, "twelve"]]
    db.close()


def test_an_insert_takes_no_row_its_own_transaction_deleted(tmp_path):
    # Deleted and inserted in one transaction: the delete is not committed
    # yet, so the row keeps its number, and a rollback puts it back whole.
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE T(id INT64, s STRING, PRIMARY KEY(id))")
    for i in range(3):
        conn.query(f"CREATE (:T {{id: {i}, s: 's{i}'}})")
    conn.query("BEGIN TRANSACTION")
    conn.query("MATCH (t:T) WHERE t.id = 1 DELETE t")
    conn.query("CREATE (:T {id: 5, s: 'five'})")
    assert row_of(conn, "T", 5) == 3
    conn.query("ROLLBACK")
    assert rows(conn, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [[0, "s0"], [1, "s1"], [2, "s2"]]
    assert row_of(conn, "T", 1) == 1
    # The rolled-back row is taken by the next insert, and reads as its own.
    conn.query("CREATE (:T {id: 6, s: 'six'})")
    assert row_of(conn, "T", 6) == 3
    assert rows(conn, "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id") == [[0, "s0"], [1, "s1"], [2, "s2"], [6, "six"]]
    db.close()


def test_reused_rows_start_without_edges_and_with_their_own_keys(tmp_path):
    # Node 3 goes with DETACH DELETE, node 5 had no edge, node 6's edge was
    # deleted by another connection's transaction first: the new nodes take
    # rows 3, 5 and 6 and start without any of those edges.
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    other = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.query("UNWIND range(0, 9) AS i CREATE (:P {id: i})")
    for a, b, w in [(1, 2, 12), (3, 4, 34), (4, 3, 43), (6, 7, 67), (8, 6, 86)]:
        conn.query(f"MATCH (a:P), (b:P) WHERE a.id = {a} AND b.id = {b} CREATE (a)-[:K {{w: {w}}}]->(b)")
    conn.query("MATCH (p:P) WHERE p.id = 3 DETACH DELETE p")
    conn.query("MATCH (p:P) WHERE p.id = 5 DELETE p")
    other.query("BEGIN TRANSACTION")
    other.query("MATCH (:P)-[k:K]-(:P {id: 6}) DELETE k")
    other.query("COMMIT")
    conn.query("MATCH (p:P) WHERE p.id = 6 DELETE p")
    conn.query("UNWIND [100, 101, 102] AS i CREATE (:P {id: i})")
    assert [row_of(conn, "P", k) for k in (100, 101, 102)] == [3, 5, 6]
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 101 AND b.id = 1 CREATE (a)-[:K {w: 1011}]->(b)")
    for reopen in (False, True):
        if reopen:
            db.close()
            db = tolv.Database(path)
            conn = tolv.Connection(db)
        assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w ORDER BY k.w") == [
            [1, 2, 12], [101, 1, 1011]]
        for key in (100, 102):
            assert rows(conn, f"MATCH (:P {{id: {key}}})-[k:K]-(x) RETURN count(*)") == [[0]]
        assert rows(conn, "MATCH (p:P) WHERE p.id IN [3, 5, 6] RETURN count(*)") == [[0]]
        assert [row_of(conn, "P", k) for k in (100, 101, 102)] == [3, 5, 6]
        assert rows(conn, "MATCH (p:P) RETURN count(*)") == [[10]]
    db.close()


def test_a_node_keeps_an_edge_whose_delete_is_not_committed(tmp_path):
    # Another transaction deleted the node's only edge and may still roll
    # back, which puts the edge back: the node cannot go meanwhile (it used
    # to, leaving an edge to a deleted node, and a later node taking that
    # row would have inherited the edge).
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    other = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.query("UNWIND range(0, 9) AS i CREATE (:P {id: i})")
    conn.query("MATCH (a:P), (b:P) WHERE a.id = 6 AND b.id = 7 CREATE (a)-[:K {w: 67}]->(b)")
    other.query("BEGIN TRANSACTION")
    other.query("MATCH (:P)-[k:K]->(:P) DELETE k")
    for target in (6, 7):
        with pytest.raises(RuntimeError, match="because it has incident edges"):
            conn.query(f"MATCH (p:P) WHERE p.id = {target} DELETE p")
        with pytest.raises(RuntimeError, match=r"write conflict on table \d+ row 0: txn#\d+ also modified this row"):
            conn.query(f"MATCH (p:P) WHERE p.id = {target} DETACH DELETE p")
    other.query("ROLLBACK")
    conn.query("CREATE (:P {id: 100})")
    assert rows(conn, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w") == [[6, 7, 67]]
    assert rows(conn, "MATCH (p:P) RETURN count(*)") == [[11]]
    # Once the edge's delete is committed, the node goes.
    other.query("MATCH (:P)-[k:K]->(:P) DELETE k")
    conn.query("MATCH (p:P) WHERE p.id = 6 DELETE p")
    assert rows(conn, "MATCH (p:P) WHERE p.id = 6 RETURN count(*)") == [[0]]
    db.close()
