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
