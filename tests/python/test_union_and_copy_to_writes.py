"""A UNION side or a COPY TO query that writes runs in a transaction of its
own, like any write: its rows are logged and found again after a reopen,
a failing side takes back what the other side wrote, and ROLLBACK of an
explicit transaction takes them back too."""
import tolv


def ids(conn):
    return [row[0] for row in conn.execute("MATCH (a:A) RETURN a.id ORDER BY a.id").get_all()]


def test_writes_in_unions_and_copy_to_are_kept_and_undone_like_other_writes(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))")
    assert sorted(conn.execute("CREATE (:A {id: 1}) RETURN 1 AS x UNION RETURN 2 AS x").get_all()) == [[1], [2]]
    conn.execute("RETURN 2 AS x UNION ALL CREATE (:A {id: 2}) RETURN 1 AS x")
    conn.execute(f"COPY (CREATE (:A {{id: 3}}) RETURN 3) TO '{tmp_path / 'out.csv'}'")
    # The right side's key is taken: the left side's row goes with it.
    try:
        conn.execute("CREATE (:A {id: 5}) RETURN 1 AS x UNION CREATE (:A {id: 1}) RETURN 2 AS x")
        raise AssertionError("a duplicate key was written")
    except RuntimeError:
        pass
    conn.execute("BEGIN TRANSACTION")
    conn.execute("CREATE (:A {id: 4}) RETURN 1 AS x UNION RETURN 2 AS x")
    conn.execute("ROLLBACK")
    assert ids(conn) == [1, 2, 3]
    db.close()

    db = tolv.Database(path)
    assert ids(tolv.Connection(db)) == [1, 2, 3]
    db.close()
