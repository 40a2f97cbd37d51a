"""Interval, struct and map columns loaded by COPY (structs and maps from
Parquet, intervals from CSV: Parquet has no type for them) read back as
written, before and after a checkpoint and a reopen; the checkpointed column
files are the bytes recorded from the format as released (the digests
below), before and after the reopened database is extended and
checkpointed again.

Two node groups per table. Intervals are compared through the CSV text
COPY TO writes, which shows their months, days and microseconds."""
import hashlib
import math
import os

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

ROWS = 5000


def pair(i):
    if i % 13 == 0:
        return None
    return {"a": None if i % 7 == 0 else i * 1_000_003 - 2**40, "b": None if i % 5 == 0 else f"s{i}\u00e9" * (i % 3)}


def mix(i):
    return None if i % 17 == 0 else {"d": i / 8 - 300, "f": None if i % 4 == 0 else i % 3 == 0}


def scores(i):
    if i % 19 == 0:
        return None
    return [(f"k{i}", i), ("", -i)][: i % 3]


def interval(i):
    # (months, days, microseconds) or None; CSV text the reader takes.
    if i % 11 == 0:
        return None
    return (i % 25 - 12, 7 * (i % 9) - 30, (i * 1_000_003) * (-1 if i % 2 else 1))


def interval_text(iv):
    return "" if iv is None else f"{iv[0]} months {iv[1]} days {iv[2]} us"


def write_inputs(tmp_path):
    table = pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "st": pa.array([pair(i) for i in range(ROWS)], pa.struct([("a", pa.int64()), ("b", pa.string())])),
        "mx": pa.array([mix(i) for i in range(ROWS)], pa.struct([("d", pa.float64()), ("f", pa.bool_())])),
        "m": pa.array([scores(i) for i in range(ROWS)], pa.map_(pa.string(), pa.int64())),
    })
    pq.write_table(table, tmp_path / "p.parquet")
    lines = ["id,iv"] + [f"{i},{interval_text(interval(i))}" for i in range(ROWS)]
    (tmp_path / "c.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")


def build(tmp_path):
    """Writes the inputs and a database loaded from them, checkpointed."""
    write_inputs(tmp_path)
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, st STRUCT(a INT64, b STRING), mx STRUCT(d DOUBLE, f BOOL), "
                 "m MAP(STRING, INT64), PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE C(id INT64, iv INTERVAL, PRIMARY KEY(id))")
    conn.execute(f"COPY P FROM '{tmp_path / 'p.parquet'}'")
    conn.execute(f"COPY C FROM '{tmp_path / 'c.csv'}'")
    conn.execute("CHECKPOINT")
    db.close()
    return path


def extend(path):
    """Reopens, appends rows, overwrites cells and checkpoints again."""
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("UNWIND range(5000, 5009) AS k CREATE (:P {id: k, st: {a: k, b: 'n'}, m: '{x=1}'})")
    conn.execute("UNWIND range(5000, 5009) AS k CREATE (:C {id: k, iv: '-1 months 2 days -3 us'})")
    conn.execute("MATCH (p:P) WHERE p.id = 7 SET p.st = {a: -1, b: 'longer text than before'}")
    conn.execute("MATCH (p:P) WHERE p.id = 4100 SET p.m = NULL")
    conn.execute("MATCH (c:C) WHERE c.id = 8 SET c.iv = NULL")
    conn.execute("MATCH (c:C) WHERE c.id = 11 SET c.iv = '178000000 years 9 days'")
    conn.execute("CHECKPOINT")
    db.close()


def digests(path):
    out = {}
    for name in sorted(os.listdir(path)):
        if name.startswith("col_"):
            data = open(os.path.join(path, name), "rb").read()
            out[name] = hashlib.sha256(data).hexdigest()[:16]
    return out


def rows(conn, query):
    return [tuple(r) for r in conn.execute(query).get_all()]


def python_map(items):
    return None if items is None else dict(items)


def p_row(i):
    return (i, pair(i), mix(i), python_map(scores(i)))


P_ALL = "MATCH (p:P) RETURN p.id, p.st, p.mx, p.m ORDER BY p.id"
READS = [
    (P_ALL, lambda i: True),
    ("MATCH (p:P) WHERE p.id % 3 = 1 RETURN p.id, p.st, p.mx, p.m ORDER BY p.id", lambda i: i % 3 == 1),
    ("MATCH (p:P) WHERE p.id IN [0, 13, 17, 4321, 4999] RETURN p.id, p.st, p.mx, p.m ORDER BY p.id",
     lambda i: i in (0, 13, 17, 4321, 4999)),
]


def interval_csv(conn, tmp_path, where):
    out = tmp_path / "iv_out.csv"
    conn.execute(f"COPY (MATCH (c:C) {where} RETURN c.id, c.iv ORDER BY c.id) TO '{out}'")
    return out.read_text()


def want_intervals(keep):
    return "".join(f"{i},{interval_text(interval(i))}\n" for i in range(ROWS) if keep(i))


# Recorded from the format as released: the same database written by a
# build that held these columns one value per cell.
WRITTEN = {
    "col_0_0": "da5821f8e34b34ff", "col_0_0.meta": "994d003fdd916343", "col_0_1": "84e771d93f75ebc7",
    "col_0_1.meta": "b01fca62a0b46c6b", "col_0_2": "126236633c2ab692", "col_0_2.meta": "df01b407028ac59b",
    "col_0_3": "28493b67c75fbb22", "col_0_3.meta": "82bf71bf986a6219", "col_1_0": "da5821f8e34b34ff",
    "col_1_0.meta": "078776622360ba1e", "col_1_1": "1eff3a9b6b72faba", "col_1_1.meta": "5c8a6c3154d0180c",
}
# In EXTENDED and CHANGED a struct grown past its page's room has that
# page keep its rows and its largest value go to the overflow file.
EXTENDED = {
    "col_0.ovf": "46682aeed2bb80c0",
    "col_0_0": "7ec49c8e54ef149b", "col_0_0.meta": "fb4a7726decf29a7", "col_0_1": "d6fed4d19c0fa593",
    "col_0_1.meta": "a24cabc69c6ccf7f", "col_0_2": "37660f3c75ed76a9", "col_0_2.meta": "38f7e8e88023008a",
    "col_0_3": "6e729fd4130cc516", "col_0_3.meta": "be60ac299e48b497", "col_1_0": "7ec49c8e54ef149b",
    "col_1_0.meta": "dde41fd5128ba522", "col_1_1": "8826132be7f1c07b", "col_1_1.meta": "5a62398e67182af1",
}


def test_copied_intervals_structs_and_maps_read_back_and_keep_their_file_bytes(tmp_path):
    path = build(tmp_path)
    for reopen in range(2):
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        for query, keep in READS:
            assert rows(conn, query) == [p_row(i) for i in range(ROWS) if keep(i)], (reopen, query)
        assert rows(conn, "MATCH (p:P) WHERE p.st.a IS NULL RETURN count(*)") == [
            (sum(1 for i in range(ROWS) if pair(i) is None or pair(i)["a"] is None),)]
        assert interval_csv(conn, tmp_path, "") == want_intervals(lambda i: True)
        assert interval_csv(conn, tmp_path, "WHERE c.id >= 4090") == want_intervals(lambda i: i >= 4090)
        db.close()
    assert digests(path) == WRITTEN
    extend(path)
    assert digests(path) == EXTENDED
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    got = {r[0]: r for r in rows(conn, P_ALL)}
    assert got[7][1] == {"a": -1, "b": "longer text than before"} and got[4100][3] is None
    assert got[5003] == (5003, {"a": 5003, "b": "n"}, None, {"x": 1})
    text = interval_csv(conn, tmp_path, "WHERE c.id IN [8, 11, 5009]")
    assert text == "8,\n11,2136000000 months 9 days 0 us\n5009,-1 months 2 days -3 us\n"
    db.close()


def test_intervals_beyond_arrows_nanoseconds_read_whole(tmp_path):
    """An interval whose nanoseconds overflow 64 bits reads back whole,
    whichever way its node or relationship column is read (node reads
    refused it, relationship reads showed it empty); the intervals beside
    it read as stored."""
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, iv INTERVAL, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE R(FROM N TO N, iv INTERVAL)")
    conn.execute("CREATE (:N {id: 1, iv: '1 days'})")
    conn.execute("CREATE (:N {id: 2, iv: '9223372036854775807 us'})")
    conn.execute("MATCH (a:N {id: 1}), (b:N {id: 1}) CREATE (a)-[:R {iv: '9223372036854775807 us'}]->(b)")
    conn.execute("MATCH (a:N {id: 1}), (b:N {id: 1}) CREATE (a)-[:R {iv: '2 days'}]->(b)")
    big = "0 months 0 days 9223372036854775807 us\n"
    out = tmp_path / "o.csv"
    for query, text in [("MATCH (n:N) RETURN n.iv", "0 months 1 days 0 us\n" + big),
                        ("MATCH (n:N) WHERE n.id = 2 RETURN n.iv", big),
                        ("MATCH (n:N) RETURN count(n.iv)", "2\n"),
                        ("MATCH (n:N) RETURN n.id, n.iv ORDER BY n.id DESC LIMIT 1", "2," + big),
                        ("MATCH (n:N) WHERE n.id < 2 RETURN n.iv", "0 months 1 days 0 us\n"),
                        ("MATCH (a)-[r:R]->(b) RETURN r.iv", big + "0 months 2 days 0 us\n")]:
        conn.execute(f"COPY ({query}) TO '{out}'")
        assert out.read_text() == text, query
    assert rows(conn, "MATCH (n:N) WHERE n.iv = to_microseconds(9223372036854775807) RETURN n.id") == [(2,)]
    assert rows(conn, "MATCH ()-[r:R]->() WHERE r.iv = to_microseconds(9223372036854775807) "
                      "RETURN count(*)") == [(1,)]
    # The text written reads back into a table whole.
    conn.execute(f"COPY (MATCH (n:N) RETURN n.id, n.iv) TO '{out}'")
    conn.execute("CREATE NODE TABLE M(id INT64, iv INTERVAL, PRIMARY KEY(id))")
    conn.execute(f"COPY M FROM '{out}' (HEADER false)")
    assert rows(conn, "MATCH (m:M) RETURN m.id, m.iv = to_microseconds(9223372036854775807), "
                      "m.iv = to_days(1) ORDER BY m.id") == [(1, False, True), (2, True, False)]
    db.close()


def triple(i):
    # `z` is null in every row the file holds.
    return None if i % 9 == 0 else {"x": i - 2500, "y": "" if i % 4 == 0 else f"y{i}", "z": None}


# Recorded from the format as released, as WRITTEN above.
CHANGED = {
    "col_0.del": "3b5ba416883ef097", "col_0.ovf": "3db566c20d3f5274", "col_0_0": "83bdeb00c256af96",
    "col_0_0.meta": "994d003fdd916343", "col_0_1": "1a812407b79ab134", "col_0_1.meta": "1dd2e051b2bdd0d0",
}


def test_struct_cells_through_set_delete_rollback_checkpoint_and_reopen(tmp_path):
    """A struct column with a field null in every row, two node groups:
    overwrites, a delete, a rolled-back overwrite and a null struct read
    back as written, before and after a checkpoint and a reopen, and the
    column files keep the recorded bytes."""
    pq.write_table(pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "s": pa.array([triple(i) for i in range(ROWS)],
                      pa.struct([("x", pa.int32()), ("y", pa.string()), ("z", pa.float64())])),
    }), tmp_path / "t.parquet")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, s STRUCT(x INT32, y STRING, z DOUBLE), PRIMARY KEY(id))")
    conn.execute(f"COPY T FROM '{tmp_path / 't.parquet'}'")
    want = {i: triple(i) for i in range(ROWS)}
    conn.execute("BEGIN TRANSACTION")
    conn.execute("MATCH (t:T) WHERE t.id = 3 SET t.s = {x: 1, y: 'rolled back', z: 2.5}")
    conn.execute("ROLLBACK")
    conn.execute("MATCH (t:T) WHERE t.id = 4 SET t.s = {x: -4, y: 'now longer than it was', z: 0.25}")
    want[4] = {"x": -4, "y": "now longer than it was", "z": 0.25}
    conn.execute("MATCH (t:T) WHERE t.id = 4200 SET t.s = NULL")
    want[4200] = None
    conn.execute("MATCH (t:T) WHERE t.id = 9 SET t.s = {x: 9, y: NULL, z: NULL}")
    want[9] = {"x": 9, "y": None, "z": None}
    conn.execute("MATCH (t:T) WHERE t.id = 5 DELETE t")
    del want[5]
    query = "MATCH (t:T) RETURN t.id, t.s ORDER BY t.id"
    expected = [(i, s) for i, s in sorted(want.items())]
    assert rows(conn, query) == expected
    assert rows(conn, "MATCH (t:T) WHERE t.id >= 4090 AND t.id < 4100 RETURN t.s.z, t.s.x") == [
        (None, None if want[i] is None else want[i]["x"]) for i in range(4090, 4100)]
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, query) == expected
    db.close()
    assert digests(path) == CHANGED


TEXTS = ["a, b", "{x}", "quote'", " spaced ", "null", "NULL", "", "x: y", "[1, 2]", '"q"', "\u00e9", "\t", "}"]
REALS = [0.1, -0.0, 1e300, 5e-324, float("inf"), 1 / 3, None]


def quad(i):
    if i % 11 == 10:
        return None
    return {"a": None if i % 5 == 4 else i * 7 - 3, "b": None if i % 6 == 5 else TEXTS[i % len(TEXTS)],
            "c": REALS[i % len(REALS)], "d": None if i % 4 == 3 else i % 2 == 0}


@pytest.mark.parametrize("declared, fields", [
    ("STRUCT(a INT64, b STRING, c DOUBLE, d BOOL)", ["a", "b", "c", "d"]),
    # Another field type or order than the file's: converted by name.
    ("STRUCT(a INT32, b STRING, c DOUBLE, d BOOL)", ["a", "b", "c", "d"]),
    ("STRUCT(d BOOL, c DOUBLE, b STRING, a INT64)", ["d", "c", "b", "a"]),
])
def test_copied_struct_fields_read_back_exactly(tmp_path, declared, fields):
    """Texts a reader could take apart (commas, braces, quotes, spaces,
    'null', the empty text), extreme and negative-zero reals, null fields
    and null structs read back as the file holds them."""
    n = 60
    struct = pa.struct([("a", pa.int64()), ("b", pa.string()), ("c", pa.float64()), ("d", pa.bool_())])
    pq.write_table(pa.table({"id": pa.array(range(n), pa.int64()), "s": pa.array([quad(i) for i in range(n)], struct)}),
                   tmp_path / "q.parquet")
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute(f"CREATE NODE TABLE Q(id INT64, s {declared}, PRIMARY KEY(id))")
    conn.execute(f"COPY Q FROM '{tmp_path / 'q.parquet'}'")
    got = [r[1] for r in rows(conn, "MATCH (q:Q) RETURN q.id, q.s ORDER BY q.id")]
    want = [None if quad(i) is None else {f: quad(i)[f] for f in fields} for i in range(n)]
    assert got == want
    assert [list(s) for s in got if s is not None][0] == fields
    assert str(got[1]["c"]) == "-0.0"
    db.close()


def test_copied_structs_with_nested_fields_read_back_exactly(tmp_path):
    """A Parquet struct whose fields are a list, a struct and a map (texts a
    reader could take apart among them) loads into the declared struct: its
    nested fields keep their values, null and empty ones included."""
    struct = pa.struct([("a", pa.int64()), ("l", pa.list_(pa.int64())),
                        ("t", pa.list_(pa.string())),
                        ("m", pa.struct([("x", pa.string()), ("y", pa.float64())])),
                        ("k", pa.map_(pa.string(), pa.int64()))])
    cells = [
        {"a": 1, "l": [1, None, -3], "t": ["p, q", "[x]", "", None], "m": {"x": "{a: b}", "y": 2.5},
         "k": [("u", 1), ("v", None)]},
        {"a": None, "l": [], "t": [], "m": None, "k": []},
        {"a": 3, "l": None, "t": None, "m": {"x": None, "y": -0.0}, "k": None},
        None,
    ]
    pq.write_table(pa.table({"id": pa.array(range(len(cells)), pa.int64()), "s": pa.array(cells, struct)}),
                   tmp_path / "n.parquet")
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, s STRUCT(a INT64, l INT64[], t STRING[], "
                 "m STRUCT(x STRING, y DOUBLE), k MAP(STRING, INT64)), PRIMARY KEY(id))")
    conn.execute(f"COPY N FROM '{tmp_path / 'n.parquet'}'")
    got = [r[0] for r in rows(conn, "MATCH (n:N) RETURN n.s ORDER BY n.id")]
    assert [None if g is None else {f: g[f] for f in ("a", "l", "t", "m")} for g in got] == [
        None if c is None else {f: c[f] for f in ("a", "l", "t", "m")} for c in cells]
    assert str(got[2]["m"]["y"]) == "-0.0"
    assert rows(conn, "MATCH (n:N) RETURN n.s.k.u, size(n.s.k) ORDER BY n.id") == [(1, 2), (None, 0), (None, None),
                                                                                  (None, None)]
    db.close()


def test_struct_fields_read_as_their_values(tmp_path):
    """Fields of stored structs over two node groups: null structs, null
    fields, a field null in every row, -0.0 and non-ASCII text, read alone,
    under a filter, aggregated and through WITH."""
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, s STRUCT(a INT64, b STRING, x DOUBLE, f BOOL, n INT32), "
                 "PRIMARY KEY(id))")

    def cell(i):
        if i % 11 == 3:
            return None
        return {"a": None if i % 7 == 2 else i - 2500, "b": f"é{i % 9}",
                "x": None if i % 5 == 1 else (-0.0 if i % 13 == 0 else i + 0.25), "f": i % 2 == 1, "n": None}

    cells = [cell(i) for i in range(5000)]
    table = pa.table({"id": pa.array(range(5000), pa.int64()),
                      "s": pa.array(cells, pa.struct([("a", pa.int64()), ("b", pa.string()), ("x", pa.float64()),
                                                      ("f", pa.bool_()), ("n", pa.int32())]))})
    pq.write_table(table, tmp_path / "t.parquet")
    conn.execute(f"COPY T FROM '{tmp_path / 't.parquet'}'")

    def field(c, name):
        return None if c is None else c[name]

    got = conn.execute("MATCH (t:T) RETURN t.s.a, t.s.b, t.s.x, t.s.f, t.s.n ORDER BY t.id").get_all()
    assert got == [[field(c, k) for k in "abxfn"] for c in cells]
    assert [math.copysign(1, r[2]) for r in got if r[2] == 0] == [-1.0] * sum(
        1 for c in cells if c and c["x"] == 0)
    assert conn.execute("MATCH (t:T) WHERE t.id % 7 = 2 RETURN t.s.a, t.s.b ORDER BY t.id").get_all() == [
        [field(c, "a"), field(c, "b")] for i, c in enumerate(cells) if i % 7 == 2]
    values = [c["a"] for c in cells if c and c["a"] is not None]
    assert conn.execute("MATCH (t:T) RETURN sum(t.s.a), count(t.s.x), t.s.n IS NULL").get_all() == [
        [sum(values), sum(1 for c in cells if c and c["x"] is not None), True]]
    assert conn.execute("MATCH (t:T) WHERE t.s.a > 100 RETURN count(*)").get_all() == [[sum(v > 100 for v in values)]]
    by_text = conn.execute("MATCH (t:T) WITH t.s AS s RETURN s.b, count(*) ORDER BY s.b").get_all()
    assert by_text == sorted(([b, sum(1 for c in cells if field(c, "b") == b)]
                              for b in {field(c, "b") for c in cells}), key=lambda r: (r[0] is None, r[0] or ""))
    assert conn.execute("MATCH (t:T) RETURN t.s.zz LIMIT 2").get_all() == [[None], [None]]


def scored(i):
    # Zero to three entries, every fifth value null.
    if i % 11 == 0:
        return None
    return [(f"k{i % 7}{chr(233) * (e % 2)}{e}", None if (i + e) % 5 == 0 else i * 1000 + e) for e in range(i % 4)]


def keyed(i):
    # Values null in every row the file holds.
    return None if i % 6 == 0 else [(i + e, None) for e in range(i % 3)]


# Recorded from the format as released, as WRITTEN above.
MAPS_CHANGED = {
    "col_0.del": "9456d939d33ba152", "col_0_0": "3f2406fcc2afc752", "col_0_0.meta": "994d003fdd916343",
    "col_0_1": "b62203e1f91a1625", "col_0_1.meta": "84ec9c9bc5c02625", "col_0_2": "aae5f8fa3cfb998a",
    "col_0_2.meta": "2f9fa2ae870102d6",
}


def test_map_cells_through_set_delete_rollback_checkpoint_and_reopen(tmp_path):
    """Map columns over two node groups, one with values null in every row:
    overwrites with more and with fewer entries, an empty map, null maps, a
    first value that is not null, a delete and a rolled-back overwrite read
    back as written, before and after a checkpoint and a reopen, and the
    column files keep the recorded bytes."""
    pq.write_table(pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "m": pa.array([scored(i) for i in range(ROWS)], pa.map_(pa.string(), pa.int64())),
        "n": pa.array([keyed(i) for i in range(ROWS)], pa.map_(pa.int32(), pa.string())),
    }), tmp_path / "m.parquet")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE M(id INT64, m MAP(STRING, INT64), n MAP(INT32, STRING), PRIMARY KEY(id))")
    conn.execute(f"COPY M FROM '{tmp_path / 'm.parquet'}'")
    want = {i: [python_map(scored(i)), python_map(keyed(i))] for i in range(ROWS)}
    conn.execute("BEGIN TRANSACTION")
    conn.execute("MATCH (t:M) WHERE t.id = 3 SET t.m = '{rolled=1, back=2}'")
    conn.execute("ROLLBACK")
    for i, column, text, value in [
            (5, "m", "{a=1, b=2, c=3, d=4, e=5}", {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5}),
            (7, "m", "{z=}", {"z": None}),
            (4200, "m", "NULL", None),
            (4301, "m", "{}", {}),
            (8, "n", "{1=one, 2=}", {1: "one", 2: None}),
            (4100, "n", "{-7=seven}", {-7: "seven"})]:
        literal = text if text == "NULL" else f"'{text}'"
        conn.execute(f"MATCH (t:M) WHERE t.id = {i} SET t.{column} = {literal}")
        want[i][0 if column == "m" else 1] = value
    conn.execute("MATCH (t:M) WHERE t.id = 9 DELETE t")
    del want[9]
    query = "MATCH (t:M) RETURN t.id, t.m, t.n ORDER BY t.id"
    expected = [(i, m, n) for i, (m, n) in sorted(want.items())]
    assert rows(conn, query) == expected
    assert rows(conn, "MATCH (t:M) WHERE t.id % 3 = 1 RETURN t.id, t.m, t.n ORDER BY t.id") == [
        r for r in expected if r[0] % 3 == 1]
    assert rows(conn, "MATCH (t:M) WHERE t.id >= 4090 AND t.id < 4100 RETURN t.n") == [
        (want[i][1],) for i in range(4090, 4100)]
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, query) == expected
    assert rows(conn, "MATCH (t:M) RETURN sum(size(t.m)), count(t.n)") == [
        (sum(len(m) for m, _ in want.values() if m is not None), sum(1 for _, n in want.values() if n is not None))]
    db.close()
    assert digests(path) == MAPS_CHANGED


def tagged(i):
    # An integer, a text or nothing, as the CSV holds it.
    return None if i % 9 == 0 else (i * 7 - 100 if i % 3 else f"w{i}\u00e9")


# Recorded from the format as released, as WRITTEN above.
UNIONS_CHANGED = {
    "col_0.del": "909b386747a391f9", "col_0_0": "f2fdf2be07696266", "col_0_0.meta": "994d003fdd916343",
    "col_0_1": "2d643b0e380d4967", "col_0_1.meta": "2318f62a3cabbf67",
}


def test_union_cells_through_set_delete_rollback_checkpoint_and_reopen(tmp_path):
    """A union column over two node groups: overwrites within a member and
    across members, a member first written by an overwrite, null cells, a
    delete and a rolled-back overwrite read back as written, before and
    after a checkpoint and a reopen, and the column files keep the
    recorded bytes."""
    lines = ["id,u"] + [f"{i}," + ("" if tagged(i) is None else str(tagged(i))) for i in range(ROWS)]
    (tmp_path / "u.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE U(id INT64, u UNION(i INT64, s STRING, d DOUBLE), PRIMARY KEY(id))")
    conn.execute(f"COPY U FROM '{tmp_path / 'u.csv'}'")
    want = {i: tagged(i) for i in range(ROWS)}
    conn.execute("BEGIN TRANSACTION")
    conn.execute("MATCH (t:U) WHERE t.id = 4 SET t.u = 'rolled back'")
    conn.execute("ROLLBACK")
    for i, literal, value in [(1, "2.5", 2.5), (2, "-1", -1), (3, "'now longer than it was'", "now longer than it was"),
                              (5, "'text'", "text"), (4200, "NULL", None), (4500, "9", 9), (4501, "-0.25", -0.25)]:
        conn.execute(f"MATCH (t:U) WHERE t.id = {i} SET t.u = {literal}")
        want[i] = value
    conn.execute("MATCH (t:U) WHERE t.id = 7 DELETE t")
    del want[7]
    query = "MATCH (t:U) RETURN t.id, t.u ORDER BY t.id"
    expected = sorted(want.items())
    assert rows(conn, query) == expected
    assert rows(conn, "MATCH (t:U) WHERE t.id % 3 = 1 RETURN t.id, t.u ORDER BY t.id") == [
        r for r in expected if r[0] % 3 == 1]
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert rows(conn, query) == expected
    db.close()
    assert digests(path) == UNIONS_CHANGED
