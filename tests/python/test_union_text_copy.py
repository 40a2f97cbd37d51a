"""UNION columns copied from texts (CSV fields, Parquet string columns) of
many shapes: every member kind read from text, quoted items, white space,
null words, members first seen in a later block, columns of nulls only,
and texts no member reads. The rows, the log the COPY writes, the column
files a CHECKPOINT writes and the error texts are the ones recorded from
the cell-by-cell conversion."""
import hashlib

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

TEXTS = [
    "7", "-12", " +5 ", "-0", "3.5", "1e3", "nan", "-inf", "1e40", "true", "T", "yes", "No", "0", "1", "tRuE",
    "truee", "\u00c4", "200", "-129", "70000", "-40000", "2147483648", "4294967296", "9223372036854775808",
    "18446744073709551615", "18446744073709551616", "0x10", "word", "\u00fcn\u00ef", '"5"', '" 6 "', '""',
    '"null"', '"NULL "', '" "', '"a""b"', '"', '"x', 'x"', '"true"', '"  \u00e9 "', "\u00a0 42\u00a0", "",
    "null", "NULL", "2024-01-02", "2024-01-02 03:04:05.123456", "2024-02-30", "1969-12-31 23:59:59.5",
    "2300-06-01", "2300-06-01 01:02", "12:30:00", "a b", " spaced out ",
]

# Numbers, booleans and temporal texts only: every one reads as a member of
# the unions below that have no String member.
READABLE = ["7", "-12", " +5 ", "3.5", "1e40", "true", "No", "0", "nan", "", "null"]
TEMPORAL = ["2024-01-02", " 2024-01-02 03:04:05.123456 ", "1969-12-31 23:59:59.5", "", "NULL", '"2024-03-04"']

ROWS = 70_000  # more than one CSV block
LATE = 66_000  # rows of nulls before the late column's first value
EARLY = 4_000  # the same in the Parquet file's later row groups


def cell(column, i):
    if column in ("late", "early"):
        first = LATE if column == "late" else EARLY
        return None if i < first or i % 5 == 0 else TEXTS[i % len(TEXTS)]
    if column == "nulls":
        return None if i % 2 else ""
    if column == "readable":
        return READABLE[i % len(READABLE)]
    if column == "temporal":
        return TEMPORAL[(i // 3) % len(TEMPORAL)]
    stride = {"u1": 1, "u2": 7, "u3": 3, "u4": 11, "u5": 13, "u6": 5}[column]
    return TEXTS[(i * stride + i // len(TEXTS)) % len(TEXTS)]


CSV_COLUMNS = {
    "u1": "UNION(b BOOL, i INT64, d DOUBLE, s STRING)",
    "u2": "UNION(i8 INT8, u16 UINT16, i32 INT32, u UINT64, i INT64, f FLOAT, s STRING)",
    "u3": "UNION(d DATE, ts TIMESTAMP, s STRING)",
    "u4": "UNION(ts TIMESTAMP, d DATE, u8 UINT8, s STRING)",
    # Left to the cell-by-cell conversion.
    "u5": "UNION(iv INTERVAL, b BLOB, s STRING)",
    "u6": "UNION(s STRING, i INT64)",
    "late": "UNION(i INT64, s STRING)",
    "nulls": "UNION(i INT64, d DOUBLE)",
    "readable": "UNION(i SERIAL, d DOUBLE, b BOOL)",
    "temporal": "UNION(d DATE, ts TIMESTAMP)",
}

PARQUET_COLUMNS = {**{k: CSV_COLUMNS[k] for k in ("u1", "u2", "u4", "u5", "late", "readable", "temporal")},
                   "early": "UNION(i INT64, s STRING)"}


def csv_field(text):
    if text is None:
        return ""
    if any(c in text for c in ',"\n') or text != text.strip():
        return '"' + text.replace('"', '""') + '"'
    return text


def write_csv(columns, rows, override=None):
    def write(tmp):
        path = tmp / "u.csv"
        lines = ["id," + ",".join(columns)]
        for i in range(rows):
            texts = [cell(c, i) for c in columns]
            if override:
                texts = override(i, texts)
            lines.append(f"{i}," + ",".join(csv_field(t) for t in texts))
        path.write_text("\n".join(lines) + "\n", encoding="utf-8")
        return path
    return write


def write_parquet(columns, rows, override=None):
    def write(tmp):
        path = tmp / "u.parquet"
        data = {c: [cell(c, i) for i in range(rows)] for c in columns}
        if override:
            for i in range(rows):
                texts = override(i, [data[c][i] for c in columns])
                for c, t in zip(columns, texts):
                    data[c][i] = t
        table = pa.table({"id": pa.array(range(rows), pa.int64()),
                          **{c: pa.array(data[c], pa.string()) for c in columns}})
        pq.write_table(table, path, row_group_size=rows // 3 + 1)
        return path
    return write


def refuse_at(row, column, text):
    def override(i, texts):
        if i == row:
            texts[column] = text
        return texts
    return override


# (columns of T, file writer)
CASES = {
    "csv_shapes": (CSV_COLUMNS, write_csv(list(CSV_COLUMNS), ROWS)),
    "parquet_shapes": (PARQUET_COLUMNS, write_parquet(list(PARQUET_COLUMNS), 9000)),
    # A text no member reads, in the second block, after a good column.
    "csv_refused": ({"readable": CSV_COLUMNS["readable"], "temporal": CSV_COLUMNS["temporal"]},
                    write_csv(["readable", "temporal"], ROWS, refuse_at(ROWS - 3, 1, "word"))),
    "csv_refused_quoted_null": ({"readable": CSV_COLUMNS["readable"]},
                                write_csv(["readable"], 100, refuse_at(40, 0, '" null "'))),
    "parquet_refused": ({"readable": CSV_COLUMNS["readable"], "temporal": CSV_COLUMNS["temporal"]},
                        write_parquet(["readable", "temporal"], 5000, refuse_at(4000, 1, "2024-01-02 xx"))),
}


def digests(path, names):
    return {name: hashlib.sha256((path / name).read_bytes()).hexdigest()[:16] for name in names}


def rows_digest(conn, columns):
    rows = conn.execute("MATCH (t:T) RETURN t.id, " + ", ".join(f"t.{c}" for c in columns) +
                        " ORDER BY t.id").get_all()
    return hashlib.sha256(repr(rows).encode()).hexdigest()[:16]


def outcome(tmp_path, name):
    """The COPY's error, or the digests of the rows, the log and the files."""
    columns, write = CASES[name]
    path = tmp_path / "db"
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, " + ", ".join(f"{c} {t}" for c, t in columns.items()) +
                 ", PRIMARY KEY(id))")
    # An open transaction holds off the commit's checkpoint: the copy stays
    # in the log.
    idle = tolv.Connection(db)
    idle.execute("BEGIN TRANSACTION")
    try:
        conn.execute(f"COPY T FROM '{write(tmp_path)}'")
    except Exception as e:  # the engine's error, whatever its class
        idle.execute("ROLLBACK")
        db.close()
        return {"error": str(e)}
    got = digests(path, ["wal.log"])
    idle.execute("ROLLBACK")
    got["rows"] = rows_digest(conn, columns)
    conn.execute("CHECKPOINT")
    db.close()
    got.update(digests(path, sorted(p.name for p in path.iterdir() if p.name.startswith("col_"))))
    db = tolv.Database(str(path))
    got["reopened"] = rows_digest(tolv.Connection(db), columns)
    db.close()
    return got


RECORDED = {
    'csv_refused': {'error': "Execute error: CSV read error: Type coercion error at line 69999, column 2 ('temporal'): "
                             "cannot coerce 'word' to UNION(d DATE, ts TIMESTAMP): no member type reads the text"},
    'csv_refused_quoted_null': {'error': 'Execute error: CSV read error: Type coercion error at line 42, column 1 '
                                         '(\'readable\'): cannot coerce \'" null "\' to UNION(i SERIAL, d DOUBLE, b '
                                         'BOOL): no member type reads the text'},
    'csv_shapes': {'col_0_0': '252398d69f1a6952',
                   'col_0_0.meta': '2f0bd581ecbc40b9',
                   'col_0_1': '8666517df04e4ccf',
                   'col_0_1.meta': '0956be69f5558ae1',
                   'col_0_10': '27b1b244b829d752',
                   'col_0_10.meta': '91a5144133bf90da',
                   'col_0_2': 'c6d5f5e1c13cfa28',
                   'col_0_2.meta': '54a2d145cbcb6aa6',
                   'col_0_3': '255d56904032a738',
                   'col_0_3.meta': 'efedd946ed73d15e',
                   'col_0_4': '9109d58685c595e6',
                   'col_0_4.meta': 'b442aa5c58e0e0bb',
                   'col_0_5': '011dd9e5f802b043',
                   'col_0_5.meta': '24c701860f3c279a',
                   'col_0_6': '7b9d6998baf72f9e',
                   'col_0_6.meta': '47420613a03cd466',
                   'col_0_7': '3b960b899e1270a9',
                   'col_0_7.meta': '6bebbde744b14e41',
                   'col_0_8': 'e6f2013541313543',
                   'col_0_8.meta': 'ec8d25891f260f44',
                   'col_0_9': 'a3ac0a919e7ca6ad',
                   'col_0_9.meta': 'd8b8833edd5fb2bf',
                   'reopened': 'ca42b54bba863458',
                   'rows': 'ca42b54bba863458',
                   'wal.log': 'f95ba7772f217273'},
    'parquet_refused': {'error': 'Execute error: Cannot write String value String("2024-01-02 xx") into column '
                                 "'temporal' of type Union"},
    'parquet_shapes': {'col_0_0': '0143aaa7effa5b40',
                       'col_0_0.meta': '945f72893423972c',
                       'col_0_1': 'f962ae2168a1ddf7',
                       'col_0_1.meta': 'a34fb53b4fe33028',
                       'col_0_2': '23fe14916d1c281b',
                       'col_0_2.meta': '07996aa1244c1d76',
                       'col_0_3': '7e02eccbbb834d01',
                       'col_0_3.meta': 'f21b4da75d686644',
                       'col_0_4': 'bb50272981d10b96',
                       'col_0_4.meta': 'e6681d0f9003ba22',
                       'col_0_5': 'afb692047f205b6c',
                       'col_0_5.meta': 'a64dedfb4e60a1ca',
                       'col_0_6': '09b4378b4954448f',
                       'col_0_6.meta': '8b28d1d9125a4acb',
                       'col_0_7': 'c2903591097c742e',
                       'col_0_7.meta': 'b9373583df78d1a9',
                       'col_0_8': 'f7afd9bff967daab',
                       'col_0_8.meta': '52a26d4be8c4e509',
                       'reopened': 'fe7e4c01fae1542e',
                       'rows': 'fe7e4c01fae1542e',
                       'wal.log': '72d36edc0e9297a4'},
}



@pytest.mark.parametrize("name", CASES)
def test_union_texts_copy_as_the_cell_by_cell_conversion(tmp_path, name):
    assert outcome(tmp_path, name) == RECORDED[name]
