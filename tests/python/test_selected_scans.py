"""Node scans whose filter the stored cells decide, across several node groups.

A table of 9,000 rows (three node groups) with nulls and deleted rows; each
filter's count and rows are checked against the same filter worked out in
Python. Filters made of plain comparisons take the scan's own path, the
others the expression evaluator's: both must agree with Python, and a
snapshot that reads older cell values must still see them.
"""

import math

import pytest

import tolv

ROWS = 9000
SCHEMA = ("CREATE NODE TABLE T(id INT64, a INT32, b INT16, g INT64, d DOUBLE, s STRING, f BOOL, "
          "l INT64[], PRIMARY KEY(id))")


def make_row(i):
    return {
        "id": i,
        "a": None if i % 7 == 0 else (i * 37) % 1000 - 100,
        "b": i % 20,
        "g": i % 5,
        "d": None if i % 11 == 0 else i * 0.25,
        "s": None if i % 13 == 0 else f"name_{i % 97}",
        "f": i % 3 == 0,
        "l": [i, i + 1],
    }


def csv_field(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, list):
        return '"[' + ",".join(map(str, v)) + ']"'
    return str(v)


def deleted(i):
    return i % 10 == 3 or 5000 <= i < 5100


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    path = tmp_path_factory.mktemp("scan") / "t.csv"
    rows = [make_row(i) for i in range(ROWS)]
    with open(path, "w") as f:
        f.write("id,a,b,g,d,s,f,l\n")
        for r in rows:
            f.write(",".join(csv_field(v) for v in r.values()) + "\n")
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute(SCHEMA)
    conn.execute(f"COPY T FROM '{path}'")
    conn.execute("MATCH (n:T) WHERE n.id % 10 = 3 OR (n.id >= 5000 AND n.id < 5100) DELETE n")
    # Longer text written over a few cells moves them out of row order in
    # their chunk's text buffer.
    conn.execute("MATCH (n:T) WHERE n.id IN [1, 4100, 8999] SET n.s = 'a much longer text than before'")
    for i in (1, 4100, 8999):
        rows[i]["s"] = "a much longer text than before"
    live = [r for r in rows if not deleted(r["id"])]
    yield db, conn, live
    conn.close()
    db.close()


def gt(x, c):
    return x is not None and x > c


def lt(x, c):
    return x is not None and x < c


FILTERS = [
    # Plain comparisons: decided on the stored cells.
    ("n.a < 50", lambda r: lt(r["a"], 50)),
    ("500 > n.a", lambda r: lt(r["a"], 500)),
    ("n.a >= 100 AND n.g <> 3", lambda r: gt(r["a"], 99) and r["g"] != 3),
    ("n.b = 7 AND n.id <= 8000", lambda r: r["b"] == 7 and r["id"] <= 8000),
    ("n.d > 100.5 AND n.d <= 2000.25", lambda r: gt(r["d"], 100.5) and r["d"] <= 2000.25),
    ("n.d = 250.0", lambda r: r["d"] == 250.0),
    ("n.s = 'name_5'", lambda r: r["s"] == "name_5"),
    ("n.s >= 'name_9'", lambda r: r["s"] is not None and r["s"] >= "name_9"),
    ("n.s <> 'a much longer text than before'",
     lambda r: r["s"] is not None and r["s"] != "a much longer text than before"),
    ("n.id > 100000", lambda r: False),
    # Other filters: the evaluator's path.
    ("n.a > 100.5", lambda r: gt(r["a"], 100.5)),
    ("n.d > 100", lambda r: gt(r["d"], 100)),
    ("n.a < 50 OR n.b = 3", lambda r: lt(r["a"], 50) or r["b"] == 3),
    ("n.f = true AND n.a < 0", lambda r: r["f"] and lt(r["a"], 0)),
]


@pytest.mark.parametrize("where,keep", FILTERS, ids=[f[0] for f in FILTERS])
def test_filtered_scan_matches_python(table, where, keep):
    _, conn, live = table
    want = [r for r in live if keep(r)]
    assert conn.execute(f"MATCH (n:T) WHERE {where} RETURN count(*)").get_all() == [[len(want)]]
    got = conn.execute(f"MATCH (n:T) WHERE {where} RETURN n.id, n.a, n.b, n.d, n.s, n.f, n.l").get_all()
    assert got == [[r["id"], r["a"], r["b"], r["d"], r["s"], r["f"], r["l"]] for r in want]
    # The whole node (its columns, then its offset), with its internal id.
    whole = conn.execute(f"MATCH (n:T) WHERE {where} RETURN n, id(n)").get_all()
    assert [(row[0], row[-3], row[-2], row[-1]) for row in whole] == [
        (r["id"], r["l"], r["id"], (0, r["id"])) for r in want]


def test_grouped_scan_matches_python(table):
    _, conn, live = table
    got = conn.execute("MATCH (n:T) WHERE n.a >= 0 RETURN n.g, count(*), sum(n.a), min(n.s)").get_all()
    want = {}
    for r in live:
        if gt(r["a"], -1):
            count, total, low = want.get(r["g"], (0, 0, None))
            s = r["s"]
            want[r["g"]] = (count + 1, total + r["a"], s if low is None or (s is not None and s < low) else low)
    assert sorted(map(tuple, got)) == sorted((g, *v) for g, v in want.items())


def test_nan_cells_keep_the_evaluators_order():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, d DOUBLE, PRIMARY KEY(id))")
    conn.execute("UNWIND range(0, 9) AS i CREATE (:N {id: i, d: i * 1.5})")
    conn.execute("MATCH (n:N) WHERE n.id = 2 SET n.d = 0.0 / 0.0")
    for where, want in (("n.d > 1.0", 9), ("n.d <> 1.5", 9), ("n.d < 4.0", 2), ("n.d = 3.0", 0)):
        assert conn.execute(f"MATCH (n:N) WHERE {where} RETURN count(*)").get_all() == [[want]], where
    got = conn.execute("MATCH (n:N) WHERE n.d > 13.0 RETURN n.id, n.d").get_all()
    assert [row[0] for row in got] == [2, 9] and math.isnan(got[0][1])
    conn.close()
    db.close()


def test_snapshot_reads_older_cells_beside_groups_without_them(tmp_path):
    # Enough groups for the scan to decide them on the worker pool.
    rows = 70_000
    db = tolv.Database(str(tmp_path / "db"))
    writer = tolv.Connection(db)
    reader = tolv.Connection(db)
    writer.execute("CREATE NODE TABLE V(id INT64, a INT64, PRIMARY KEY(id))")
    writer.execute(f"UNWIND range(0, {rows - 1}) AS i CREATE (:V {{id: i, a: i % 100}})")
    query = "MATCH (n:V) WHERE n.a >= 98 RETURN n.id, n.a"
    before = [[i, i % 100] for i in range(rows) if i % 100 >= 98]
    writer.execute("BEGIN TRANSACTION")
    # One update in the second group, one delete in a later one.
    writer.execute("MATCH (n:V) WHERE n.id = 4200 SET n.a = 99")
    writer.execute("MATCH (n:V) WHERE n.id = 60098 DELETE n")
    after = sorted(before + [[4200, 99]])
    after.remove([60098, 98])
    assert reader.execute(query).get_all() == before
    assert reader.execute("MATCH (n:V) WHERE n.a >= 98 RETURN count(*)").get_all() == [[len(before)]]
    assert writer.execute(query).get_all() == after
    writer.execute("COMMIT")
    assert reader.execute(query).get_all() == after
    reader.close()
    writer.close()
    db.close()
