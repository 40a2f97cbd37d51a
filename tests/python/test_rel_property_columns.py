"""Rel properties of every kind of column (fixed-width, text, blob, and the
kinds kept one value per cell) read back as written through COPY and
CREATE, through a writer's open transaction (a reader sees the committed
cells, the writer its own), after ROLLBACK, after COMMIT, and after a
checkpoint and a reopen."""

import tolv

COLUMNS = ("i8 INT8, i32 INT32, f FLOAT, d DOUBLE, b BOOLEAN, s STRING, dt DATE, ts TIMESTAMP, "
           "bl BLOB, l INT64[], u UINT64")
READ = ("MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.i8, k.i32, k.f, k.d, k.b, k.s, k.dt, k.ts, k.bl, k.l, k.u "
        "ORDER BY a.id, b.id")
CSV = ("from,to,i8,i32,f,d,b,s,dt,ts,bl,l,u\n"
       "0,1,1,2,1.5,2.5,true,ab,2020-01-02,2020-01-02 03:04:05,\\x01,\"[1,2]\",7\n"
       "1,2,,,,,,,,,,,\n"
       "2,3,-1,-2,-1.5,-2.5,false,a text longer than fifteen bytes,1970-01-01,1999-12-31 23:59:59,,[],0\n")

COMMITTED = [
    [0, 1, 1, 2, 1.5, 2.5, True, "ab", 18263, 1577934245000000, b"\x01", [1, 2], 7],
    [1, 2, None, None, None, None, None, None, None, None, None, None, None],
    [2, 3, -1, -2, -1.5, -2.5, False, "a text longer than fifteen bytes", 0, 946684799000000, None, [], 0],
    [3, 4, 3, None, None, 1.0, None, "created", None, None, None, [3], None],
]

# The writer's changes: every kind of cell set to a value and to null,
# and one edge deleted.
WRITES = [
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 0 SET k.i8 = NULL, k.s = 'changed to a longer text', k.d = NULL, "
    "k.b = false, k.l = [9], k.bl = NULL, k.u = 8",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 1 SET k.i32 = 5, k.f = 0.25, k.s = 'x', k.dt = date('2000-01-01'), "
    "k.bl = BLOB('\\\\x02\\\\x03'), k.l = []",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 2 DELETE k",
]
CHANGED = [
    [0, 1, None, 2, 1.5, None, False, "changed to a longer text", 18263, 1577934245000000, None, [9], 8],
    [1, 2, None, 5, 0.25, None, None, "x", 10957, None, b"\x02\x03", [], None],
    [3, 4, 3, None, None, 1.0, None, "created", None, None, None, [3], None],
]


def make_graph(path):
    db = tolv.Database(str(path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.execute(f"CREATE REL TABLE K(FROM P TO P, {COLUMNS})")
    conn.execute("UNWIND range(0, 9) AS i CREATE (:P {id: i})")
    (path / "k.csv").write_text(CSV)
    conn.execute(f"COPY K FROM '{path / 'k.csv'}'")
    conn.execute("MATCH (a:P {id: 3}), (b:P {id: 4}) CREATE (a)-[:K {i8: 3, s: 'created', d: 1.0, l: [3]}]->(b)")
    return db, conn


def test_rel_properties_read_back_through_transactions_and_reopen(tmp_path):
    db, w = make_graph(tmp_path)
    r = tolv.Connection(db)
    assert w.execute(READ).get_all() == COMMITTED
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    assert w.execute(READ).get_all() == CHANGED
    assert r.execute(READ).get_all() == COMMITTED
    w.execute("ROLLBACK")
    assert w.execute(READ).get_all() == COMMITTED
    assert r.execute(READ).get_all() == COMMITTED
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    w.execute("COMMIT")
    assert r.execute(READ).get_all() == CHANGED
    w.execute("CHECKPOINT")
    r.close()
    w.close()
    db.close()
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    assert conn.execute(READ).get_all() == CHANGED
