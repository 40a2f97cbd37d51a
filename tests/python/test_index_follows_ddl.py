"""Vector and full-text indexes follow their table through DROP TABLE,
renames and DROP COLUMN, and keep doing so after a reopen."""
import pytest

import tolv



def scan_ids(conn, table, column):
    return [row[0] for row in conn.query(f"CALL vector_similarity_scan('{table}', '{column}', [1.0, 1.0], 10)")
            .get_all()]


def table_names(conn):
    return sorted(row[0] for row in conn.query("CALL show_tables()").get_all())


@pytest.fixture
def db_path(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], body STRING, PRIMARY KEY(id))")
    conn.query("CREATE (:Doc {id: 0, emb: [0.0, 0.0], body: 'the cat sat'})")
    conn.query("CREATE (:Doc {id: 1, emb: [5.0, 5.0], body: 'dogs and cats'})")
    conn.query("CREATE VECTOR INDEX vi ON (Doc.emb) WITH (metric=l2, dims=2)")
    conn.query("CREATE FTS INDEX fi ON (Doc.body)")
    db.close()
    return path


def reopened(path):
    db = tolv.Database(path)
    return db, tolv.Connection(db)


def test_rename_table_and_columns_keep_both_indexes(db_path):
    db, conn = reopened(db_path)
    conn.query("ALTER TABLE Doc RENAME TO Paper")
    conn.query("ALTER TABLE Paper RENAME emb TO vec")
    conn.query("ALTER TABLE Paper RENAME body TO text")
    with pytest.raises(RuntimeError, match="No vector index found on table 'Doc'"):
        scan_ids(conn, "Doc", "emb")
    with pytest.raises(RuntimeError, match="No vector index found on table 'Paper'"):
        scan_ids(conn, "Paper", "emb")
    # Writes after the renames reach both indexes.
    conn.query("CREATE (:Paper {id: 2, vec: [1.0, 1.0], text: 'a cat and a cat'})")
    conn.query("MATCH (p:Paper) WHERE p.id = 1 SET p.vec = [1.5, 1.5]")
    fts = "MATCH (p:Paper) USING FTS INDEX fi ('cat') RETURN p.id"
    for _ in range(2):
        assert scan_ids(conn, "Paper", "vec") == [2, 1, 0]
        assert conn.query(fts).get_all() == [[2], [0], [1]]
        db.close()
        db, conn = reopened(db_path)
    db.close()


def test_drop_table_drops_both_indexes_and_frees_their_names(db_path):
    db, conn = reopened(db_path)
    conn.query("DROP TABLE Doc")
    assert table_names(conn) == []
    conn.query("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], body STRING, PRIMARY KEY(id))")
    conn.query("CREATE (:Doc {id: 7, emb: [1.0, 1.0], body: 'cat'})")
    with pytest.raises(RuntimeError, match="No vector index found on table 'Doc'"):
        scan_ids(conn, "Doc", "emb")
    db.close()
    db, conn = reopened(db_path)
    with pytest.raises(RuntimeError, match="No vector index found on table 'Doc'"):
        scan_ids(conn, "Doc", "emb")
    conn.query("CREATE VECTOR INDEX vi ON (Doc.emb) WITH (metric=l2, dims=2)")
    conn.query("CREATE FTS INDEX fi ON (Doc.body)")
    assert scan_ids(conn, "Doc", "emb") == [7]
    assert conn.query("MATCH (d:Doc) USING FTS INDEX fi ('cat') RETURN d.id").get_all() == [[7]]
    db.close()


def test_drop_column_drops_the_indexes_over_it(db_path):
    db, conn = reopened(db_path)
    conn.query("ALTER TABLE Doc DROP emb")
    conn.query("ALTER TABLE Doc DROP body")
    for _ in range(2):
        with pytest.raises(RuntimeError, match="No vector index found on table 'Doc'"):
            scan_ids(conn, "Doc", "emb")
        assert table_names(conn) == ["Doc"]
        db.close()
        db, conn = reopened(db_path)
    # The names are free again.
    conn.query("ALTER TABLE Doc ADD emb DOUBLE[]")
    conn.query("CREATE VECTOR INDEX vi ON (Doc.emb) WITH (metric=l2, dims=2)")
    db.close()


def test_both_indexes_follow_set_rollback_checkpoint_and_reopen(db_path):
    db, conn = reopened(db_path)
    fts = "MATCH (d:Doc) USING FTS INDEX fi ('{}') RETURN d.id"
    conn.query("MATCH (d:Doc) WHERE d.id = 0 SET d.body = 'zebra alpha', d.emb = [9.0, 9.0]")
    assert conn.query(fts.format("zebra")).get_all() == [[0]]
    assert conn.query(fts.format("cat")).get_all() == [[1]]
    assert scan_ids(conn, "Doc", "emb") == [1, 0]
    # A rolled-back SET leaves the indexed text as it was.
    conn.query("BEGIN TRANSACTION")
    conn.query("MATCH (d:Doc) WHERE d.id = 0 SET d.body = 'yak', d.emb = [0.0, 0.0]")
    conn.query("ROLLBACK")
    assert conn.query(fts.format("yak")).get_all() == []
    assert scan_ids(conn, "Doc", "emb") == [1, 0]
    conn.query("MATCH (d:Doc) WHERE d.id = 1 SET d.body = 'zebra'")
    conn.query("CHECKPOINT")
    conn.query("MATCH (d:Doc) WHERE d.id = 0 SET d.body = 'cat again'")
    for _ in range(2):
        assert conn.query(fts.format("zebra")).get_all() == [[1]]
        assert conn.query(fts.format("cat")).get_all() == [[0]]
        assert conn.query(fts.format("alpha")).get_all() == []
        assert scan_ids(conn, "Doc", "emb") == [1, 0]
        db.close()
        db, conn = reopened(db_path)
    db.close()
