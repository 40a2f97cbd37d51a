"""Lists of texts, booleans, dates and timestamps loaded by COPY from
Parquet and CSV read back as written, before and after a checkpoint and a
reopen; the checkpointed column files are the bytes recorded from the
format as released (the digests below), before and after the reopened
database is extended and checkpointed again.

Two node groups per table; one row holds a list with a null element, so its
group keeps its lists one value per cell beside groups kept in columns."""
import datetime
import hashlib
import os

import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

ROWS = 5000
D0 = datetime.date(2000, 1, 1)
T0 = datetime.datetime(2020, 1, 1)


def words(i):
    if i == 4321:
        return ["a", None]
    if i % 13 == 0:
        return None
    if i % 11 == 0:
        return []
    return [f"w{i}", "" if i % 3 == 0 else "z\u00e9", "\u65e5\u672c"][: 1 + i % 3]


def flags(i):
    return None if i % 17 == 0 else [i % 2 == 0, i % 3 == 0][: i % 3]


def days(i):
    return None if i % 19 == 0 else [D0 + datetime.timedelta(days=i), datetime.date(1969, 12, 31)][: 1 + i % 2]


def times(i):
    return None if i % 23 == 0 else [T0 + datetime.timedelta(seconds=37 * i, microseconds=i)] * (i % 3)


def epoch(items):
    # Dates and timestamps inside lists come back as their day and
    # microsecond counts.
    if items is None:
        return None
    return [(x - datetime.date(1970, 1, 1)).days if isinstance(x, datetime.date) and not isinstance(x, datetime.datetime)
            else (x - datetime.datetime(1970, 1, 1)) // datetime.timedelta(microseconds=1) for x in items]


def parquet_row(i):
    return (i, words(i), flags(i), epoch(days(i)), epoch(times(i)))


def csv_row(i):
    # The CSV reader's lists: no empty texts, no null elements.
    w = words(i)
    return (i, None if w is None else [x for x in w if x], flags(i), epoch(days(i)))


def write_inputs(tmp_path):
    table = pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "s": pa.array([words(i) for i in range(ROWS)], pa.list_(pa.string())),
        "b": pa.array([flags(i) for i in range(ROWS)], pa.list_(pa.bool_())),
        "d": pa.array([days(i) for i in range(ROWS)], pa.list_(pa.date32())),
        "t": pa.array([times(i) for i in range(ROWS)], pa.list_(pa.timestamp("us"))),
    })
    pq.write_table(table, tmp_path / "p.parquet")

    def field(items, text):
        return "" if items is None else '"[' + ",".join(text(x) for x in items) + ']"'

    lines = ["id,s,b,d"]
    for i in range(ROWS):
        lines.append(",".join([str(i), field(csv_row(i)[1], str), field(flags(i), lambda x: "true" if x else "false"),
                               field(days(i), lambda x: x.isoformat())]))
    (tmp_path / "c.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")


def build(tmp_path):
    """Writes the inputs and a database loaded from them, checkpointed."""
    write_inputs(tmp_path)
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, s STRING[], b BOOLEAN[], d DATE[], t TIMESTAMP[], PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE C(id INT64, s STRING[], b BOOLEAN[], d DATE[], PRIMARY KEY(id))")
    conn.execute(f"COPY P FROM '{tmp_path / 'p.parquet'}'")
    conn.execute(f"COPY C FROM '{tmp_path / 'c.csv'}'")
    conn.execute("CHECKPOINT")
    db.close()
    return path


def extend(path):
    """Reopens, appends rows, overwrites lists and checkpoints again."""
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("UNWIND range(5000, 5009) AS k CREATE (:P {id: k, s: ['n', ''], b: [true], "
                 "d: [date('2001-02-03')]})")
    conn.execute("MATCH (p:P) WHERE p.id = 7 SET p.s = ['longer', 'list', 'of', 'words']")
    conn.execute("MATCH (p:P) WHERE p.id = 4100 SET p.s = []")
    conn.execute("MATCH (c:C) WHERE c.id = 8 SET c.b = NULL")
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


P_ALL = "MATCH (p:P) RETURN p.id, p.s, p.b, p.d, p.t ORDER BY p.id"
READS = [
    (P_ALL, lambda i: True, parquet_row),
    ("MATCH (p:P) WHERE p.id % 3 = 1 RETURN p.id, p.s, p.b, p.d, p.t ORDER BY p.id", lambda i: i % 3 == 1,
     parquet_row),
    ("MATCH (p:P) WHERE p.id IN [0, 11, 13, 4321, 4999] RETURN p.id, p.s, p.b, p.d, p.t ORDER BY p.id",
     lambda i: i in (0, 11, 13, 4321, 4999), parquet_row),
    ("MATCH (c:C) RETURN c.id, c.s, c.b, c.d ORDER BY c.id", lambda i: True, csv_row),
    ("MATCH (c:C) WHERE c.id >= 4090 RETURN c.id, c.s, c.b, c.d ORDER BY c.id", lambda i: i >= 4090, csv_row),
]

# Recorded from the format as released: the same database written by a
# build that held these lists one value per cell.
WRITTEN = {
    "col_0_0": "da5821f8e34b34ff", "col_0_0.meta": "994d003fdd916343", "col_0_1": "40c448d35fca7003",
    "col_0_1.meta": "182367d776cc6403", "col_0_2": "a9524e5e4c130dfc", "col_0_2.meta": "a89ce28f98d0ad21",
    "col_0_3": "6bcef7512ffb311f", "col_0_3.meta": "dad1596d204a0788", "col_0_4": "ab24a52459eab2de",
    "col_0_4.meta": "bd51293cdf04c837", "col_1_0": "da5821f8e34b34ff", "col_1_0.meta": "078776622360ba1e",
    "col_1_1": "ff4a4d576e215533", "col_1_1.meta": "d2a7f1190a818679", "col_1_2": "a9524e5e4c130dfc",
    "col_1_2.meta": "ad36d2f845d3ae04", "col_1_3": "6bcef7512ffb311f", "col_1_3.meta": "8cc2809a1e7b0db7",
}
EXTENDED = {
    "col_0_0": "7ec49c8e54ef149b", "col_0_0.meta": "fb4a7726decf29a7", "col_0_1": "9a391b2e175302d0",
    "col_0_1.meta": "2f77b20b13f17610", "col_0_2": "f86568e875b0dce3", "col_0_2.meta": "3d678626a3115a2e",
    "col_0_3": "34e939bc556db11c", "col_0_3.meta": "bf5b39ac4871c9e3", "col_0_4": "837e685762d550b3",
    "col_0_4.meta": "0281d6441af7f50d", "col_1_0": "da5821f8e34b34ff", "col_1_0.meta": "078776622360ba1e",
    "col_1_1": "ff4a4d576e215533", "col_1_1.meta": "d2a7f1190a818679", "col_1_2": "47f037e649943f71",
    "col_1_2.meta": "ad36d2f845d3ae04", "col_1_3": "6bcef7512ffb311f", "col_1_3.meta": "8cc2809a1e7b0db7",
}


def test_copied_lists_read_back_and_keep_their_file_bytes(tmp_path):
    path = build(tmp_path)
    for reopen in range(2):
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        for query, keep, row in READS:
            assert rows(conn, query) == [row(i) for i in range(ROWS) if keep(i)], (reopen, query)
        assert rows(conn, "MATCH (p:P) WHERE size(p.s) = 3 RETURN count(*)") == [
            (sum(1 for i in range(ROWS) if words(i) is not None and len(words(i)) == 3),)]
        db.close()
    assert digests(path) == WRITTEN
    extend(path)
    assert digests(path) == EXTENDED
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    got = {r[0]: r for r in rows(conn, P_ALL)}
    assert got[7][1] == ["longer", "list", "of", "words"] and got[4100][1] == []
    assert got[5003] == (5003, ["n", ""], [True], [11356], None)
    assert rows(conn, "MATCH (c:C) WHERE c.id = 8 RETURN c.b") == [(None,)]
    db.close()
