"""Transactions: every acknowledged commit survives a reopen whatever the
commit order, the first committer of a row wins, indexes follow SET, and a
checkpoint never stalls other connections."""
import pytest

import tolv


def ids(conn, table="R"):
    return sorted(r[0] for r in conn.execute(f"MATCH (x:{table}) RETURN x.id").get_all())


def reopen(path):
    return tolv.Connection(tolv.Database(str(path)))


def test_out_of_order_commits_survive_reopen(tmp_path):
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    a, b, c = (tolv.Connection(db) for _ in range(3))
    a.execute("CREATE NODE TABLE R(id INT64, PRIMARY KEY(id))")
    a.execute("CREATE REL TABLE E(FROM R TO R, w INT64)")
    c.execute("BEGIN TRANSACTION")  # keeps commits from checkpointing
    a.execute("BEGIN TRANSACTION")
    a.execute("CREATE (:R {id: 1})")
    b.execute("CREATE (:R {id: 2})")
    a.execute("CREATE (:R {id: 3})")
    a.execute("MATCH (x:R), (y:R) WHERE x.id = 1 AND y.id = 3 CREATE (x)-[:E {w: 13}]->(y)")
    b.execute("MATCH (x:R), (y:R) WHERE x.id = 2 AND y.id = 2 CREATE (x)-[:E {w: 22}]->(y)")
    a.execute("COMMIT")
    b.execute("MATCH (x:R) WHERE x.id = 1 SET x.id = 10")
    c.execute("ROLLBACK")
    expected = ids(a)
    edges = sorted(map(tuple, a.execute("MATCH (x:R)-[e:E]->(y:R) RETURN x.id, e.w, y.id").get_all()))
    db.close()
    again = reopen(path)
    assert expected == [2, 3, 10]
    assert ids(again) == expected
    assert sorted(map(tuple, again.execute("MATCH (x:R)-[e:E]->(y:R) RETURN x.id, e.w, y.id").get_all())) == edges
    assert edges == [(2, 22, 2), (10, 13, 3)]


def test_rolled_back_rows_between_committed_ones_stay_deleted(tmp_path):
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    a, b, c = (tolv.Connection(db) for _ in range(3))
    a.execute("CREATE NODE TABLE R(id INT64, PRIMARY KEY(id))")
    c.execute("BEGIN TRANSACTION")
    a.execute("BEGIN TRANSACTION")
    b.execute("BEGIN TRANSACTION")
    a.execute("CREATE (:R {id: 1})")
    b.execute("CREATE (:R {id: 2})")
    a.execute("CREATE (:R {id: 3})")
    b.execute("COMMIT")
    a.execute("ROLLBACK")
    b.execute("CREATE (:R {id: 4})")
    c.execute("ROLLBACK")
    db.close()
    again = reopen(path)
    assert ids(again) == [2, 4]
    again.execute("CREATE (:R {id: 1})")
    assert ids(again) == [1, 2, 4]


def increment(conn, key):
    conn.execute("BEGIN TRANSACTION")
    v = conn.execute(f"MATCH (p:P) WHERE p.id = {key} RETURN p.v").get_all()[0][0]
    return v


def test_first_committer_wins(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    a, b = tolv.Connection(db), tolv.Connection(db)
    a.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    a.execute("CREATE (:P {id: 0, v: 0})")
    va = increment(a, 0)
    vb = increment(b, 0)
    a.execute(f"MATCH (p:P) WHERE p.id = 0 SET p.v = {va + 1}")
    a.execute("COMMIT")
    with pytest.raises(RuntimeError, match=r"write conflict on table \d+ row 0: txn#\d+ also modified this row"):
        b.execute(f"MATCH (p:P) WHERE p.id = 0 SET p.v = {vb + 1}")
    # The statement was undone; the transaction goes on and can end.
    b.execute("ROLLBACK")
    assert a.execute("MATCH (p:P) RETURN p.v").get_all() == [[1]]
    # A transaction begun after the commit writes freely.
    b.execute("BEGIN TRANSACTION")
    b.execute("MATCH (p:P) WHERE p.id = 0 SET p.v = p.v + 1")
    b.execute("COMMIT")
    assert a.execute("MATCH (p:P) RETURN p.v").get_all() == [[2]]


def test_first_committer_wins_for_deletes_and_edges(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    a, b = tolv.Connection(db), tolv.Connection(db)
    a.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    a.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    a.execute("CREATE (x:P {id: 0, v: 0})-[:K {w: 1}]->(y:P {id: 1, v: 0})")
    b.execute("BEGIN TRANSACTION")
    a.execute("MATCH (:P)-[k:K]->(:P) SET k.w = 2")
    with pytest.raises(RuntimeError, match="write conflict"):
        b.execute("MATCH (:P)-[k:K]->(:P) SET k.w = 3")
    b.execute("ROLLBACK")
    b.execute("BEGIN TRANSACTION")
    a.execute("MATCH (p:P) WHERE p.id = 1 SET p.v = 5")
    with pytest.raises(RuntimeError, match="write conflict"):
        b.execute("MATCH (p:P) WHERE p.id = 1 DETACH DELETE p")
    b.execute("ROLLBACK")
    assert a.execute("MATCH (p:P) RETURN p.id, p.v ORDER BY p.id").get_all() == [[0, 0], [1, 5]]
    assert a.execute("MATCH ()-[k:K]->() RETURN k.w").get_all() == [[2]]


def test_checkpoint_beside_an_open_transaction_runs_at_its_end(tmp_path):
    import threading
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    a, b = tolv.Connection(db), tolv.Connection(db)
    a.execute("CREATE NODE TABLE R(id INT64, PRIMARY KEY(id))")
    a.execute("CREATE (:R {id: 1})")
    a.execute("BEGIN TRANSACTION")
    a.execute("CREATE (:R {id: 2})")
    # A CHECKPOINT that waited for the open transaction would never return:
    # nothing ends it while this thread waits. The join only keeps such a
    # fault from hanging the suite.
    checkpoint = threading.Thread(target=b.execute, args=("CHECKPOINT",))
    checkpoint.start()
    checkpoint.join(timeout=300)
    assert not checkpoint.is_alive(), "CHECKPOINT waited for the open transaction"
    # Other connections go on meanwhile.
    b.execute("CREATE (:R {id: 3})")
    assert (path / "wal.log").stat().st_size > 11
    a.execute("COMMIT")
    # The commit that left no transaction active ran the checkpoint.
    assert (path / "wal.log").stat().st_size == 11
    db.close()
    assert ids(reopen(path)) == [1, 2, 3]


def test_readers_see_their_snapshot_of_node_updates_and_deletes(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    w.execute("CREATE (:P {id: 0, v: 0})")
    w.execute("CREATE (:P {id: 1, v: 1})")
    r.execute("BEGIN TRANSACTION")  # a snapshot from before the writer's commit
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (p:P) WHERE p.id = 0 SET p.v = 999")
    w.execute("MATCH (p:P) WHERE p.id = 0 SET p.v = p.v + 1")
    w.execute("MATCH (p:P) WHERE p.id = 1 DELETE p")
    query = "MATCH (p:P) RETURN p.id, p.v ORDER BY p.id"
    outside = tolv.Connection(db)
    assert outside.execute(query).get_all() == [[0, 0], [1, 1]]
    assert outside.execute("MATCH (p:P) WHERE p.v = 1 RETURN p.id").get_all() == [[1]]
    assert r.execute(query).get_all() == [[0, 0], [1, 1]]
    # The writer sees its own changes.
    assert w.execute(query).get_all() == [[0, 1000]]
    w.execute("COMMIT")
    assert outside.execute(query).get_all() == [[0, 1000]]
    # The older snapshot keeps what it saw.
    assert r.execute(query).get_all() == [[0, 0], [1, 1]]
    r.execute("COMMIT")
    assert r.execute(query).get_all() == [[0, 1000]]
    # A rolled-back change was never seen by anyone else.
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (p:P) SET p.v = -5")
    assert r.execute(query).get_all() == [[0, 1000]]
    w.execute("ROLLBACK")
    assert r.execute(query).get_all() == [[0, 1000]]


def test_readers_see_their_snapshot_of_relationships(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    w.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    for i in range(4):
        w.execute(f"CREATE (:P {{id: {i}, v: {i}}})")
    w.execute("MATCH (a:P), (b:P) WHERE a.id = 0 AND b.id = 1 CREATE (a)-[:K {w: 1}]->(b)")
    w.execute("MATCH (a:P), (b:P) WHERE a.id = 0 AND b.id = 2 CREATE (a)-[:K {w: 2}]->(b)")
    query = "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, k.w, b.id, b.v ORDER BY b.id"
    before = [[0, 1, 1, 1], [0, 2, 2, 2]]
    r.execute("BEGIN TRANSACTION")
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE b.id = 1 SET k.w = 10, b.v = 100")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE b.id = 2 DELETE k")
    w.execute("MATCH (a:P), (b:P) WHERE a.id = 0 AND b.id = 3 CREATE (a)-[:K {w: 3}]->(b)")
    outside = tolv.Connection(db)
    assert outside.execute(query).get_all() == before
    assert outside.execute("MATCH (b:P)<-[k:K]-(a:P) RETURN b.id ORDER BY b.id").get_all() == [[1], [2]]
    assert outside.execute("MATCH (a:P) WHERE a.id = 0 OPTIONAL MATCH (a)-[k:K]->(b:P) "
                           "RETURN k.w ORDER BY k.w").get_all() == [[1], [2]]
    after = [[0, 10, 1, 100], [0, 3, 3, 3]]
    assert w.execute(query).get_all() == after
    w.execute("COMMIT")
    assert outside.execute(query).get_all() == after
    assert r.execute(query).get_all() == before
    r.execute("COMMIT")
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (a:P)-[k:K]->(b:P) DELETE k")
    assert r.execute(query).get_all() == after
    w.execute("ROLLBACK")
    assert r.execute(query).get_all() == after
