"""catalog.json is rewritten when the schema or a sequence changed, and
only then."""

import os

import tolv


def catalog_state(path):
    """Bytes, inode and mtime of catalog.json: a rewrite (temporary file and
    rename) gives a new inode even within the clock's resolution."""
    file = os.path.join(path, "catalog.json")
    st = os.stat(file)
    with open(file, "rb") as f:
        return f.read(), st.st_ino, st.st_mtime_ns


def test_row_writes_leave_catalog_json_alone(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P)")
    before = catalog_state(path)
    conn.execute("CREATE (:P {id: 1, name: 'a'})")
    conn.execute("BEGIN TRANSACTION")
    conn.execute("CREATE (:P {id: 2, name: 'b'})")
    conn.execute("MERGE (:P {id: 3})")
    conn.execute("MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:K]->(b)")
    conn.execute("COMMIT")
    conn.execute("BEGIN TRANSACTION")
    conn.execute("CREATE (:P {id: 4, name: 'd'})")
    conn.execute("ROLLBACK")
    conn.execute("CREATE NODE TABLE IF NOT EXISTS P(id INT64, PRIMARY KEY(id))")
    assert catalog_state(path) == before
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (p:P) RETURN p.id").get_all() == [[1], [2], [3]]
    assert conn.execute("MATCH (:P)-[:K]->(b:P) RETURN b.id").get_all() == [[2]]
    db.close()


def test_schema_and_sequence_changes_still_reach_catalog_json(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE Q(id SERIAL, name STRING, PRIMARY KEY(id))")
    first = catalog_state(path)
    conn.execute("ALTER TABLE Q ADD note STRING")
    altered = catalog_state(path)
    assert b"note" in altered[0] and altered[0] != first[0]
    # A SERIAL value drawn by CREATE advances the sequence in the catalog.
    conn.execute("CREATE (:Q {name: 'a'})")
    assert catalog_state(path)[0] != altered[0]
    conn.execute("CREATE SEQUENCE s")
    conn.execute("RETURN nextval('s')")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE (:Q {name: 'b', note: 'n'})")
    assert conn.execute("MATCH (q:Q) RETURN q.id, q.name, q.note").get_all() == [[0, "a", None], [1, "b", "n"]]
    assert conn.execute("RETURN nextval('s')").get_all() == [[2]]
    db.close()
