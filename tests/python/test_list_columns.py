"""List columns of numbers written by COPY, CREATE and SET read back whole.

Two node groups of DOUBLE[], FLOAT[] and INT64[] lists (nulls, empty lists,
and one list with a null element among them) loaded from Parquet; each
read (whole scans, filtered scans, key lookups, vector queries) must give
the lists as written, doubles bit for bit, before and after a checkpoint and
a reopen.
"""

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

ROWS = 5000


def emb(i):
    return None if i % 17 == 0 else [i + 0.1, -i / 3, float(i % 7)]


def flt(i):
    return [] if i % 19 == 0 else [i * 0.5, -0.25]


def ints(i):
    if i == 4321:
        return [1, None, 3]  # a null element: this row's group holds its lists boxed
    return None if i % 23 == 0 else list(range(i % 5))


def expected(i):
    return (i, emb(i), flt(i), ints(i))


@pytest.fixture
def db_path(tmp_path):
    table = pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "emb": pa.array([emb(i) for i in range(ROWS)], pa.list_(pa.float64())),
        "f": pa.array([flt(i) for i in range(ROWS)], pa.list_(pa.float32())),
        "n": pa.array([ints(i) for i in range(ROWS)], pa.list_(pa.int64())),
    })
    pq.write_table(table, tmp_path / "v.parquet")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE V(id INT64, emb DOUBLE[], f FLOAT[], n INT64[], PRIMARY KEY(id))")
    conn.execute(f"COPY V FROM '{tmp_path / 'v.parquet'}'")
    db.close()
    return path


def rows(conn, query, params=None):
    return [tuple(r) for r in conn.execute(query, params).get_all()]


READS = [
    ("MATCH (v:V) RETURN v.id, v.emb, v.f, v.n ORDER BY v.id", lambda i: True),
    ("MATCH (v:V) WHERE v.id % 3 = 1 RETURN v.id, v.emb, v.f, v.n ORDER BY v.id", lambda i: i % 3 == 1),
    ("MATCH (v:V) WHERE v.id >= 4000 RETURN v.id, v.emb, v.f, v.n ORDER BY v.id", lambda i: i >= 4000),
    ("MATCH (v:V) WHERE v.id IN [0, 19, 23, 4321, 4999] RETURN v.id, v.emb, v.f, v.n ORDER BY v.id",
     lambda i: i in (0, 19, 23, 4321, 4999)),
]


def test_lists_read_back_as_written_across_writes_and_reopen(db_path):
    db = tolv.Database(db_path)
    conn = tolv.Connection(db)
    want = {i: expected(i) for i in range(ROWS)}
    for query, keep in READS:
        assert rows(conn, query) == [want[i] for i in range(ROWS) if keep(i)], query
    assert rows(conn, "MATCH (v:V) WHERE v.id = 4321 RETURN v.n") == [([1, None, 3],)]

    # Writes: a longer list, a shorter one, a null, an empty list, integers
    # into a DOUBLE[] column, and a null element into a typed group.
    writes = [(10, "emb", [1.0, 2.0, 3.0, 4.0, 5.0]), (11, "emb", [7.25]), (12, "emb", None), (13, "f", []),
              (14, "emb", [1, 2]), (15, "n", [None]), (4100, "f", [3.5, 4.5, 5.5])]
    for row, column, value in writes:
        conn.execute(f"MATCH (v:V) WHERE v.id = $id SET v.{column} = $x", {"id": row, "x": value})
        changed = list(want[row])
        changed[("id", "emb", "f", "n").index(column)] = [float(x) for x in value] if column == "emb" and value \
            else value
        want[row] = tuple(changed)
    conn.execute("CREATE (:V {id: 5000, emb: [0.5, 0.25, 0.125], f: [1.0], n: []})")
    want[5000] = (5000, [0.5, 0.25, 0.125], [1.0], [])
    everything = "MATCH (v:V) RETURN v.id, v.emb, v.f, v.n ORDER BY v.id"
    assert rows(conn, everything) == [want[i] for i in sorted(want)]

    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(db_path)
    conn = tolv.Connection(db)
    assert rows(conn, everything) == [want[i] for i in sorted(want)]
    for query, keep in READS[1:]:
        assert rows(conn, query) == [want[i] for i in sorted(want) if keep(i)], query

    # A vector query returns each hit's stored vector exactly.
    conn.execute("CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims=3)")
    q = [100.1, -33.3, 2.0]
    hits = rows(conn, "CALL vector_similarity_scan('V', 'emb', $q, 5)", {"q": q})
    assert len(hits) == 5 and hits[0][0] == 100
    for hit in hits:
        assert hit[1] == want[hit[0]][1]
        assert hit[4] == pytest.approx(sum((a - b) ** 2 for a, b in zip(hit[1], q)))
    db.close()


def test_rel_list_properties_read_back_as_written():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE R(FROM N TO N, emb DOUBLE[], tags INT64[])")
    for i in range(10):
        conn.execute("CREATE (:N {id: $id})", {"id": i})
    written = {}
    for i in range(9):
        e = None if i == 3 else [] if i == 4 else [i + 0.5, -1.0]
        t = [i, None] if i == 6 else [i]
        written[i] = (e, t)
        conn.execute("MATCH (a:N {id: $a}), (b:N {id: $b}) CREATE (a)-[:R {emb: $e, tags: $t}]->(b)",
                     {"a": i, "b": i + 1, "e": e, "t": t})
    assert sorted(rows(conn, "MATCH (a:N)-[r:R]->(b:N) RETURN a.id, r.emb, r.tags")) == \
        [(i, *written[i]) for i in range(9)]
    [(embs,)] = rows(conn, "MATCH ()-[r:R]->() RETURN collect(r.emb)")
    assert sorted(embs) == sorted(e for e, _ in written.values() if e is not None)
    db.close()
