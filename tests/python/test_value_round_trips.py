"""Every column kind, with its edge values, written by every write path and
read back by every read path.

Write paths: CREATE with literals, CREATE with parameters, SET of existing
rows inside a transaction, COPY FROM CSV (written by Python's csv module and
by DuckDB), COPY FROM Parquet (written by pyarrow and by DuckDB), IMPORT
DATABASE of a CSV and of a Parquet export. Read paths: RETURN to Python
(inside the writing transaction, after commit, after a reopen that replays
the log, after CHECKPOINT and a reopen), the export files read by DuckDB,
WHERE equality against a parameter, ORDER BY and primary-key lookups.

One table per path holds one column per kind; row r holds the r-th edge
value of every kind that has one (Null beyond). A CSV field is trimmed and
its empty text or the word null is Null, so a top-level text or byte string
that is empty, null or padded comes back changed through CSV (the user
guide says so); an item inside a list, map or struct keeps its quotes.
Paths that cannot carry a kind leave its column out and say why."""
import csv
import datetime
import math

import duckdb
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

I64_MIN, I64_MAX = -(2**63), 2**63 - 1
EPOCH_DAY = datetime.date(1970, 1, 1)
EPOCH = datetime.datetime(1970, 1, 1)

# (column, declared type, [(literal, parameter, value read back)]). The
# parameter is what Python passes: dates, timestamps, intervals, byte
# strings and maps travel as their text forms. INTERVAL reads back as None
# (the guide's type table); its value is checked through string().
KINDS = [
    ("b", "BOOL", [("true", True, True), ("false", False, False)]),
    ("i8", "INT8", [("-128", -128, -128), ("127", 127, 127)]),
    ("i16", "INT16", [("-32768", -32768, -32768), ("32767", 32767, 32767)]),
    ("i32", "INT32", [("-2147483648", -(2**31), -(2**31)), ("2147483647", 2**31 - 1, 2**31 - 1)]),
    # The literal -9223372036854775808 is minus a number too large for INT64.
    ("i64", "INT64", [("-9223372036854775807 - 1", I64_MIN, I64_MIN), ("9223372036854775807", I64_MAX, I64_MAX)]),
    ("u8", "UINT8", [("0", 0, 0), ("255", 255, 255)]),
    ("u16", "UINT16", [("0", 0, 0), ("65535", 65535, 65535)]),
    ("u32", "UINT32", [("0", 0, 0), ("4294967295", 2**32 - 1, 2**32 - 1)]),
    # Above INT64 only files reach (test_values_only_files_carry).
    ("u64", "UINT64", [("0", 0, 0), ("9223372036854775807", I64_MAX, I64_MAX)]),
    ("f", "FLOAT", [("3.4028234663852886e38", 3.4028234663852886e38, 3.4028234663852886e38), ("-0.0", -0.0, -0.0),
                    ("1.401298464324817e-45", 1.401298464324817e-45, 1.401298464324817e-45),
                    ("0.1", 0.1, 0.10000000149011612)]),
    ("d", "DOUBLE", [("1.7976931348623157e308", 1.7976931348623157e308, 1.7976931348623157e308), ("-0.0", -0.0, -0.0),
                     ("2.2250738585072014e-308", 2.2250738585072014e-308, 2.2250738585072014e-308),
                     ("0.1", 0.1, 0.1)]),
    ("dt", "DATE", [("date('1969-12-31')", "1969-12-31", -1), ("date('0001-01-01')", "0001-01-01", -719162),
                    ("date('9999-12-31')", "9999-12-31", 2932896), ("date('2000-02-29')", "2000-02-29", 11016)]),
    ("ts", "TIMESTAMP", [("timestamp('1969-12-31 23:59:59.999999')", "1969-12-31 23:59:59.999999", -1),
                         ("timestamp('0001-01-01 00:00:00')", "0001-01-01 00:00:00", -62135596800000000),
                         ("timestamp('9999-12-31 23:59:59.999999')", "9999-12-31 23:59:59.999999", 253402300799999999),
                         ("timestamp('1969-12-31 23:59:59.5')", "1969-12-31 23:59:59.5", -500000)]),
    ("iv", "INTERVAL", [("'1 year 2 days 3 seconds'", "1 year 2 days 3 seconds", None),
                        ("'-5 days'", "-5 days", None)]),
    ("s", "STRING", [("''", "", ""), ("'null'", "null", "null"), ("' a '", " a ", " a "),
                     ("'a,\"b\"\\nc'", 'a,"b"\nc', 'a,"b"\nc'), ("\"it's\"", "it's", "it's"),
                     ("'ü日本😀'", "ü日本😀", "ü日本😀"), ("'" + "x" * 300 + "'", "x" * 300, "x" * 300)]),
    ("bl", "BLOB", [("'\\\\x00\\\\xFFab'", "\\x00\\xFFab", b"\x00\xffab"),
                    ("'\\\\x22,\\\\x0A'", "\\x22,\\x0A", b'",\n'),
                    ("'\\\\x20null'", "\\x20null", b" null"),
                    ("'\\\\x6EULl'", "\\x6EULl", b"nULl"),
                    ("'a\\\\x20'", "a\\x20", b"a ")]),
    ("li", "INT64[]", [("[]", [], []), ("[1, NULL, -3]", [1, None, -3], [1, None, -3]),
                       ("[-9223372036854775807 - 1, 9223372036854775807]", [I64_MIN, I64_MAX], [I64_MIN, I64_MAX])]),
    ("ls", "STRING[]", [("['a', '', NULL, 'x,y', '[b]', 'q\"', 'null', ' p ']",
                         ["a", "", None, "x,y", "[b]", 'q"', "null", " p "],
                         ["a", "", None, "x,y", "[b]", 'q"', "null", " p "]),
                        ("['ü']", ["ü"], ["ü"])]),
    ("ld", "DOUBLE[]", [("[1.5, -0.0, NULL]", [1.5, -0.0, None], [1.5, -0.0, None])]),
    ("ll", "INT64[][]", [("[[1], [], NULL]", [[1], [], None], [[1], [], None])]),
    ("ar", "DOUBLE[3]", [("[1.0, -2.5, 3.0]", [1.0, -2.5, 3.0], [1.0, -2.5, 3.0])]),
    ("m", "MAP(STRING, INT64)", [("'{}'", "{}", {}), ("'{a=1, b=-2, c=NULL}'", "{a=1, b=-2, c=NULL}",
                                                      {"a": 1, "b": -2, "c": None})]),
    ("st", "STRUCT(a INT64, b STRING)", [("{a: 1, b: 'x, y: z'}", {"a": 1, "b": "x, y: z"}, {"a": 1, "b": "x, y: z"}),
                                         ("{a: NULL, b: NULL}", {"a": None, "b": None}, {"a": None, "b": None})]),
    ("sn", "STRUCT(a INT64[], b STRUCT(c DATE))",
     [("{a: [1, 2], b: {c: date('1969-12-31')}}", {"a": [1, 2], "b": {"c": "1969-12-31"}}, {"a": [1, 2], "b": {"c": -1}})]),
    # A text written into a union is read by the union's text form: the
    # first member that reads it takes it, so the text 007 is the number 7.
    ("un", "UNION(x INT64, y STRING)", [("5", 5, 5), ("'s'", "s", "s"), ("'007'", "007", 7)]),
]

COLUMNS = [name for name, _, _ in KINDS]
TYPES = {name: declared for name, declared, _ in KINDS}
ROWS = max(len(values) for _, _, values in KINDS)
SCHEMA = "CREATE NODE TABLE V(id INT64, " + ", ".join(f"{n} {t}" for n, t, _ in KINDS) + ", PRIMARY KEY(id))"


def cell(name, row):
    values = dict((n, v) for n, _, v in KINDS)[name]
    return values[row] if row < len(values) else None


def expected(name, row):
    entry = cell(name, row)
    return None if entry is None else entry[2]


def same(a, b):
    """Equality that tells -0.0 from 0.0, matches NaN with NaN and keeps
    bool apart from int."""
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) or math.isnan(b):
            return math.isnan(a) and math.isnan(b)
        return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


def interval_text(conn, table="V"):
    return [r[0] for r in conn.execute(f"MATCH (v:{table}) RETURN string(v.iv) ORDER BY v.id").get_all()]


INTERVALS = ["Interval(Interval { months: 12, days: 2, micros: 3000000 })",
             "Interval(Interval { months: 0, days: -5, micros: 0 })"] + [None] * (ROWS - 2)


def assert_table(conn, columns, want=expected, where=""):
    """The rows of V in key order hold want(column, row) in each column."""
    got = conn.execute(f"MATCH (v:V) RETURN v.id, {', '.join('v.' + c for c in columns)} ORDER BY v.id").get_all()
    assert [r[0] for r in got] == list(range(ROWS)), where
    wrong = [(c, r, got[r][k + 1], want(c, r)) for r in range(ROWS) for k, c in enumerate(columns)
             if not same(got[r][k + 1], want(c, r))]
    assert wrong == [], where


def export_both(conn, stem):
    """EXPORT DATABASE to "{stem}_csv" and "{stem}_parquet"."""
    conn.execute(f"EXPORT DATABASE '{stem}_csv'")
    conn.execute(f"EXPORT DATABASE '{stem}_parquet' (format = 'parquet')")


def reopen(path):
    db = tolv.Database(str(path))
    return db, tolv.Connection(db)


# ---- writers -----------------------------------------------------------


def write_literals(conn):
    for r in range(ROWS):
        props = [f"id: {r}"] + [f"{n}: {cell(n, r)[0]}" for n in COLUMNS if cell(n, r)]
        conn.execute("CREATE (:V {" + ", ".join(props) + "})")


def write_parameters(conn):
    for r in range(ROWS):
        names = [n for n in COLUMNS if cell(n, r)]
        conn.execute("CREATE (:V {id: $id, " + ", ".join(f"{n}: $p_{n}" for n in names) + "})",
                     {"id": r} | {f"p_{n}": cell(n, r)[1] for n in names})


def arrow_type(declared):
    return {
        "BOOL": pa.bool_(), "INT8": pa.int8(), "INT16": pa.int16(), "INT32": pa.int32(), "INT64": pa.int64(),
        "UINT8": pa.uint8(), "UINT16": pa.uint16(), "UINT32": pa.uint32(), "UINT64": pa.uint64(),
        "FLOAT": pa.float32(), "DOUBLE": pa.float64(), "DATE": pa.date32(), "TIMESTAMP": pa.timestamp("us"),
        "STRING": pa.string(), "BLOB": pa.binary(), "INT64[]": pa.list_(pa.int64()), "STRING[]": pa.list_(pa.string()),
        "DOUBLE[]": pa.list_(pa.float64()), "INT64[][]": pa.list_(pa.list_(pa.int64())),
        "DOUBLE[3]": pa.list_(pa.float64()), "MAP(STRING, INT64)": pa.map_(pa.string(), pa.int64()),
        "STRUCT(a INT64, b STRING)": pa.struct([("a", pa.int64()), ("b", pa.string())]),
        "STRUCT(a INT64[], b STRUCT(c DATE))": pa.struct([("a", pa.list_(pa.int64())),
                                                          ("b", pa.struct([("c", pa.date32())]))]),
    }.get(declared)


def to_arrow(declared, value):
    if value is None:
        return None
    if declared == "DATE":
        return EPOCH_DAY + datetime.timedelta(days=value)
    if declared == "TIMESTAMP":
        return EPOCH + datetime.timedelta(microseconds=value)
    if declared.startswith("MAP"):
        return list(value.items())
    if declared.startswith("STRUCT(a INT64[]"):
        return {"a": value["a"], "b": {"c": to_arrow("DATE", value["b"]["c"])}}
    return value


# Parquet has no interval of microseconds and no union that maps onto ours.
PARQUET_COLUMNS = [n for n in COLUMNS if arrow_type(TYPES[n]) is not None]


def write_arrow_parquet(path):
    data = {"id": pa.array(range(ROWS), pa.int64())}
    for n in PARQUET_COLUMNS:
        data[n] = pa.array([to_arrow(TYPES[n], expected(n, r)) for r in range(ROWS)], arrow_type(TYPES[n]))
    pq.write_table(pa.table(data), str(path))


def csv_item(declared, value):
    """The text of a value inside a list, map or struct: texts in double
    quotes (so that empty, null and padded texts stay), the rest bare."""
    if value is None:
        return "null"
    if declared == "STRING":
        return '"' + value.replace('"', '""') + '"'
    return csv_text(declared, value)


def csv_text(declared, value):
    """The CSV field text Python writes for a value of the declared type."""
    if value is None:
        return ""
    if declared == "BOOL":
        return "true" if value else "false"
    if declared == "DATE":
        return (EPOCH_DAY + datetime.timedelta(days=value)).isoformat()
    if declared == "TIMESTAMP":
        return (EPOCH + datetime.timedelta(microseconds=value)).isoformat(sep=" ")
    if declared == "BLOB":
        return "".join(f"\\x{b:02X}" for b in value)
    if declared.endswith("[]") or declared.endswith("[3]"):
        inner = declared[: declared.rindex("[")]
        return "[" + ",".join(csv_item(inner, v) for v in value) + "]"
    if declared.startswith("MAP"):
        return "{" + ",".join(f"{k}={csv_item('INT64', v)}" for k, v in value.items()) + "}"
    if declared == "STRUCT(a INT64, b STRING)":
        return "{" + f"a: {csv_item('INT64', value['a'])}, b: {csv_item('STRING', value['b'])}" + "}"
    if declared.startswith("STRUCT(a INT64[]"):
        return "{a: " + csv_text("INT64[]", value["a"]) + ", b: {c: " + csv_text("DATE", value["b"]["c"]) + "}}"
    return repr(value) if isinstance(value, float) else str(value)


def write_python_csv(path):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["id"] + COLUMNS)
        for r in range(ROWS):
            fields = [str(r)]
            for n in COLUMNS:
                entry = cell(n, r)
                if entry is None:
                    fields.append("")
                elif n == "iv":
                    fields.append(entry[1])
                else:
                    fields.append(csv_text(TYPES[n], entry[2]))
            writer.writerow(fields)


def csv_expected(name, row):
    """A top-level CSV field is trimmed, and empty or null is Null."""
    value = expected(name, row)
    if isinstance(value, str) and TYPES[name] == "STRING":
        value = value.strip()
        return None if value.lower() in ("", "null") else value
    return value


def duckdb_csv_expected(name, row):
    """DuckDB writes the printable bytes of a byte string as themselves, so
    the trimming and the null word reach them too."""
    value = csv_expected(name, row)
    if isinstance(value, bytes):
        value = value.strip(b" ")
        return None if value.lower() in (b"", b"null") else value
    return value


# DuckDB writes structs as {'a': 1, ...} (quoted field names, which our
# struct form takes as part of the name: refused as an unknown field), lists
# of texts with single-quoted items (which our list form splits as plain
# text), intervals with a clock part ("00:00:03", which the interval form
# does not read) and unions as structs.
DUCKDB_CSV_COLUMNS = [n for n in PARQUET_COLUMNS if n not in ("st", "sn", "ls")]


@pytest.fixture(scope="module")
def paths(tmp_path_factory):
    """One database per write path, each written, committed and closed."""
    root = tmp_path_factory.mktemp("round_trips")
    write_arrow_parquet(root / "arrow.parquet")
    duckdb.sql(f"COPY (SELECT * FROM read_parquet('{root}/arrow.parquet')) TO '{root}/duck.parquet' (FORMAT PARQUET)")
    duckdb.sql(f"COPY (SELECT id, {', '.join(DUCKDB_CSV_COLUMNS)} FROM read_parquet('{root}/arrow.parquet')) "
               f"TO '{root}/duck.csv' (FORMAT CSV, HEADER)")
    write_python_csv(root / "python.csv")

    made = {}
    for name in ("literal", "parameter", "set", "python_csv", "duckdb_csv", "arrow_parquet", "duckdb_parquet"):
        db, conn = reopen(root / name)
        if name == "duckdb_csv":
            conn.execute("CREATE NODE TABLE V(id INT64, " + ", ".join(f"{n} {TYPES[n]}" for n in DUCKDB_CSV_COLUMNS)
                         + ", PRIMARY KEY(id))")
        elif name.endswith("parquet"):
            conn.execute("CREATE NODE TABLE V(id INT64, " + ", ".join(f"{n} {TYPES[n]}" for n in PARQUET_COLUMNS)
                         + ", PRIMARY KEY(id))")
        else:
            conn.execute(SCHEMA)
        if name == "literal":
            write_literals(conn)
        elif name == "parameter":
            write_parameters(conn)
        elif name == "set":
            conn.execute(f"UNWIND range(0, {ROWS - 1}) AS i CREATE (:V {{id: i}})")
            conn.execute("BEGIN TRANSACTION")
            for r in range(ROWS):
                for n in COLUMNS:
                    if cell(n, r):
                        conn.execute(f"MATCH (v:V) WHERE v.id = {r} SET v.{n} = $p", {"p": cell(n, r)[1]})
            # Read inside the writing transaction, then commit.
            assert_table(conn, COLUMNS, where="set, in its transaction")
            assert interval_text(conn) == INTERVALS
            conn.execute("COMMIT")
        elif name == "python_csv":
            # Python's csv doubles quotes and leaves backslashes alone.
            conn.execute(f"COPY V FROM '{root}/python.csv' (ESCAPE '\"')")
        elif name == "duckdb_csv":
            conn.execute(f"COPY V FROM '{root}/duck.csv' (ESCAPE '\"')")
        else:
            source = "arrow" if name == "arrow_parquet" else "duck"
            conn.execute(f"COPY V FROM '{root}/{source}.parquet'")
        db.close()
        made[name] = root / name

    # IMPORT DATABASE of both export formats of the literal database.
    db, conn = reopen(made["literal"])
    export_both(conn, f"{root}/export")
    db.close()
    for form in ("csv", "parquet"):
        db, conn = reopen(root / f"import_{form}")
        conn.execute(f"IMPORT DATABASE '{root}/export_{form}'")
        db.close()
        made[f"import_{form}"] = root / f"import_{form}"
    made["root"] = root
    return made


# (path, columns read, expected values, whether intervals are in it)
READS = [
    ("literal", COLUMNS, expected, True),
    ("parameter", COLUMNS, expected, True),
    ("set", COLUMNS, expected, True),
    ("python_csv", COLUMNS, csv_expected, True),
    ("duckdb_csv", DUCKDB_CSV_COLUMNS, duckdb_csv_expected, False),
    ("arrow_parquet", PARQUET_COLUMNS, expected, False),
    ("duckdb_parquet", PARQUET_COLUMNS, expected, False),
    ("import_csv", COLUMNS, csv_expected, True),
    ("import_parquet", COLUMNS, expected, True),
]


@pytest.mark.parametrize("path, columns, want, intervals", READS, ids=[r[0] for r in READS])
def test_values_read_back_after_commit_log_replay_and_checkpoint(paths, path, columns, want, intervals):
    """The database was closed without a checkpoint: the first open replays
    the log; the second reads the checkpointed column files."""
    for stage in ("log replay", "checkpoint"):
        db, conn = reopen(paths[path])
        assert_table(conn, columns, want, where=f"{path}, {stage}")
        if intervals:
            assert interval_text(conn) == INTERVALS
        if stage == "log replay":
            conn.execute("CHECKPOINT")
        db.close()


def test_literal_values_read_back_in_their_transaction():
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute(SCHEMA)
    conn.execute("BEGIN TRANSACTION")
    write_literals(conn)
    assert_table(conn, COLUMNS, where="in the transaction")
    conn.execute("COMMIT")
    assert_table(conn, COLUMNS, where="after commit")


def duck_value(declared, value):
    """DuckDB's Python value of an exported cell, in our Python form."""
    if value is None:
        return None
    if declared == "DATE":
        return (value - EPOCH_DAY).days
    if declared == "TIMESTAMP":
        return (value - EPOCH) // datetime.timedelta(microseconds=1)
    if declared.startswith("STRUCT(a INT64[]"):
        return {"a": value["a"], "b": {"c": duck_value("DATE", value["b"]["c"])}}
    if declared.startswith("UNION"):
        return value
    return value


# The export forms DuckDB reads the columns as: a Parquet export writes an
# interval as its text and a union as its member's text.
DUCK_CASTS = {"iv": "CAST(iv AS VARCHAR)", "un": "CAST(un AS VARCHAR)"}
DUCK_INTERVALS = ["1 year 2 days 00:00:03", "-5 days"] + [None] * (ROWS - 2)


def test_duckdb_reads_the_parquet_export(paths):
    root = paths["root"]
    got = duckdb.sql(f"SELECT id, {', '.join(DUCK_CASTS.get(n, n) for n in COLUMNS)} "
                     f"FROM read_parquet('{root}/export_parquet/V.parquet') ORDER BY id").fetchall()
    assert [r[0] for r in got] == list(range(ROWS))
    for k, n in enumerate(COLUMNS):
        column = [r[k + 1] for r in got]
        if n == "iv":
            assert [None if v is None else duckdb.sql(f"SELECT CAST(INTERVAL '{v}' AS VARCHAR)").fetchall()[0][0]
                    for v in column] == DUCK_INTERVALS
            continue
        want = [expected(n, r) for r in range(ROWS)]
        if n == "un":
            want = [None if v is None else str(v) for v in want]
        assert all(same(duck_value(TYPES[n], g), w) for g, w in zip(column, want)), (n, column)


# DuckDB types for the CSV export's columns. A quoted CSV field doubles its
# backslashes for our reader (its default ESCAPE), which DuckDB's reader
# keeps: a byte string written in quotes reads back with doubled escapes, so
# the byte strings are compared apart. DuckDB's list reader drops the
# quotes around an item and the item's doubled inner quotes with them.
DUCK_TYPES = {
    "b": "BOOLEAN", "i8": "TINYINT", "i16": "SMALLINT", "i32": "INTEGER", "i64": "BIGINT", "u8": "UTINYINT",
    "u16": "USMALLINT", "u32": "UINTEGER", "u64": "UBIGINT", "f": "FLOAT", "d": "DOUBLE", "dt": "DATE",
    "ts": "TIMESTAMP", "iv": "INTERVAL", "s": "VARCHAR", "li": "BIGINT[]", "ld": "DOUBLE[]",
    "ll": "BIGINT[][]", "ar": "DOUBLE[]", "m": "MAP(VARCHAR, BIGINT)", "st": "STRUCT(a BIGINT, b VARCHAR)",
    "sn": "STRUCT(a BIGINT[], b STRUCT(c DATE))", "un": "VARCHAR",
}


def test_duckdb_reads_the_csv_export(paths):
    root = paths["root"]
    source = (f"read_csv('{root}/export_csv/V.csv', header = true, delim = ',', quote = '\"', escape = '\"', "
              "all_varchar = true)")
    columns = list(DUCK_TYPES)
    got = duckdb.sql(f"SELECT CAST(id AS BIGINT), "
                     f"{', '.join(('CAST(CAST(iv AS INTERVAL) AS VARCHAR)' if n == 'iv' else f'CAST({n} AS {DUCK_TYPES[n]})') for n in columns)} "
                     f"FROM {source} ORDER BY 1").fetchall()
    assert [r[0] for r in got] == list(range(ROWS))
    for k, n in enumerate(columns):
        column = [r[k + 1] for r in got]
        if n == "iv":
            assert column == DUCK_INTERVALS
            continue
        # DuckDB keeps the spaces and the word null of a text; only the
        # empty text is Null.
        want = [None if expected(n, r) == "" else expected(n, r) for r in range(ROWS)]
        if n == "un":
            want = [None if v is None else str(v) for v in want]
        assert all(same(duck_value(TYPES[n], g), w) for g, w in zip(column, want)), (n, column)
    blobs = duckdb.sql(f"SELECT CAST(bl AS BLOB) FROM {source} WHERE bl IS NOT NULL AND bl NOT LIKE '%,%' "
                       "ORDER BY CAST(id AS BIGINT)").fetchall()
    assert [b for (b,) in blobs] == [b"\x00\xffab", b" null", b"nULl", b"a "]


# How a parameter of the same value finds the row: the text forms convert
# in the statement, as the guide says for dates.
EQUALITY = {"dt": "date($p)", "ts": "timestamp($p)"}
# No parameter holds an interval, byte string, map or union value; the
# nested date of sn is a text in its parameter.
NO_EQUALITY = {"iv", "bl", "m", "un", "sn"}


def test_where_equality_finds_each_value_by_parameter(paths):
    db, conn = reopen(paths["parameter"])
    misses = []
    for n in COLUMNS:
        if n in NO_EQUALITY:
            continue
        for r in range(ROWS):
            entry = cell(n, r)
            if entry is None:
                continue
            got = conn.execute(f"MATCH (v:V) WHERE v.{n} = {EQUALITY.get(n, '$p')} RETURN v.id",
                               {"p": entry[1]}).get_all()
            # 0.1 as a FLOAT is another number than the parameter's 0.1.
            want = [] if (n == "f" and entry[1] == 0.1) else [[r]]
            if got != want:
                misses.append((n, r, got))
    db.close()
    assert misses == []


# Lists, maps, structs, unions, byte strings and intervals have no order.
ORDERED = ["b", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f", "d", "dt", "ts", "s"]


def test_order_by_sorts_each_kind(paths):
    db, conn = reopen(paths["literal"])
    for n in ORDERED:
        got = [r[0] for r in conn.execute(f"MATCH (v:V) RETURN v.{n} ORDER BY v.{n}").get_all()]
        values = [expected(n, r) for r in range(ROWS) if cell(n, r)]
        want = sorted(values) + [None] * (ROWS - len(values))
        assert all(same(g, w) for g, w in zip(got, want)), (n, got)
        got = [r[0] for r in conn.execute(f"MATCH (v:V) RETURN v.{n} ORDER BY v.{n} DESC").get_all()]
        assert all(same(g, w) for g, w in zip(got, [None] * (ROWS - len(values)) + sorted(values, reverse=True))), n
    db.close()


# (key type, [(literal, parameter or None)]): edge keys of every kind a
# primary key can be, found by literal and by parameter.
KEYS = [
    ("INT8", [("-128", -128), ("127", 127), ("0", 0)]),
    ("UINT64", [("0", 0), ("9223372036854775807", I64_MAX)]),
    ("INT64", [("-9223372036854775807 - 1", I64_MIN), ("9223372036854775807", I64_MAX)]),
    ("STRING", [("''", ""), ("'null'", "null"), ("' a '", " a "), ("'ü日本😀'", "ü日本😀"), ("'" + "k" * 300 + "'", "k" * 300)]),
    ("DATE", [("date('0001-01-01')", None), ("date('1969-12-31')", None), ("date('9999-12-31')", None)]),
    ("TIMESTAMP", [("timestamp('1969-12-31 23:59:59.999999')", None), ("timestamp('9999-12-31 23:59:59.999999')", None)]),
    ("DOUBLE", [("-1.7976931348623157e308", -1.7976931348623157e308), ("0.1", 0.1)]),
]


def test_key_lookups_find_edge_keys_before_and_after_reopen(tmp_path):
    db, conn = reopen(tmp_path / "keys")
    for i, (declared, keys) in enumerate(KEYS):
        conn.execute(f"CREATE NODE TABLE K{i}(k {declared}, n INT64, PRIMARY KEY(k))")
        for j, (literal, _) in enumerate(keys):
            conn.execute(f"CREATE (:K{i} {{k: {literal}, n: {j}}})")
    for stage in ("written", "reopened"):
        for i, (declared, keys) in enumerate(KEYS):
            for j, (literal, parameter) in enumerate(keys):
                assert conn.execute(f"MATCH (x:K{i} {{k: {literal}}}) RETURN x.n").get_all() == [[j]], (stage, literal)
                if parameter is not None:
                    assert conn.execute(f"MATCH (x:K{i}) WHERE x.k = $p RETURN x.n",
                                        {"p": parameter}).get_all() == [[j]], (stage, literal)
        conn.execute("CHECKPOINT")
        db.close()
        db, conn = reopen(tmp_path / "keys")
    db.close()


def test_values_only_files_carry(tmp_path):
    """Unsigned integers above INT64, NaN and infinities have no literal and
    no parameter: Parquet carries them in, and they survive a reopen and both
    export formats."""
    table = pa.table({
        "id": pa.array([0, 1, 2, 3], pa.int64()),
        "u64": pa.array([2**64 - 1, 2**63, 0, None], pa.uint64()),
        "f": pa.array([math.nan, math.inf, -math.inf, -0.0], pa.float32()),
        "d": pa.array([math.nan, math.inf, -math.inf, 5e-324], pa.float64()),
    })
    pq.write_table(table, str(tmp_path / "x.parquet"))
    want = [[0, 2**64 - 1, math.nan, math.nan], [1, 2**63, math.inf, math.inf],
            [2, 0, -math.inf, -math.inf], [3, None, -0.0, 5e-324]]
    db, conn = reopen(tmp_path / "db")
    conn.execute("CREATE NODE TABLE X(id INT64, u64 UINT64, f FLOAT, d DOUBLE, PRIMARY KEY(id))")
    conn.execute(f"COPY X FROM '{tmp_path}/x.parquet'")
    query = "MATCH (x:X) RETURN x.id, x.u64, x.f, x.d ORDER BY x.id"
    assert same(conn.execute(query).get_all(), want)
    assert same(conn.execute("MATCH (x:X) RETURN x.u64 ORDER BY x.u64").get_all(), [[0], [2**63], [2**64 - 1], [None]])
    assert same(conn.execute("MATCH (x:X) RETURN x.d ORDER BY x.d").get_all(),
                [[-math.inf], [5e-324], [math.inf], [math.nan]])
    conn.execute("CHECKPOINT")
    db.close()
    db, conn = reopen(tmp_path / "db")
    assert same(conn.execute(query).get_all(), want)
    export_both(conn, f"{tmp_path}/e")
    db.close()
    for form in ("csv", "parquet"):
        db, conn = reopen(tmp_path / f"i_{form}")
        conn.execute(f"IMPORT DATABASE '{tmp_path}/e_{form}'")
        assert same(conn.execute(query).get_all(), want), form
        db.close()
    got = duckdb.sql(f"SELECT id, u64, f, d FROM read_parquet('{tmp_path}/e_parquet/X.parquet') ORDER BY id").fetchall()
    assert same([list(r) for r in got], want)
    got = duckdb.sql(f"SELECT id, u64, f, d FROM read_csv('{tmp_path}/e_csv/X.csv', header = true, "
                     "columns = {'id': 'BIGINT', 'u64': 'UBIGINT', 'f': 'FLOAT', 'd': 'DOUBLE'}) ORDER BY id").fetchall()
    assert same([list(r) for r in got], want)


def test_files_refuse_the_forms_they_cannot_carry(tmp_path):
    """Parquet intervals (DuckDB's, fixed 12-byte cells) are refused by type;
    a struct in DuckDB's CSV form is refused naming the field."""
    duckdb.sql(f"COPY (SELECT 1 AS id, INTERVAL '1 day' AS iv) TO '{tmp_path}/iv.parquet' (FORMAT PARQUET)")
    duckdb.sql(f"COPY (SELECT 1 AS id, {{'a': 1}} AS st) TO '{tmp_path}/st.csv' (FORMAT CSV, HEADER)")
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute("CREATE NODE TABLE I(id INT64, iv INTERVAL, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE S(id INT64, st STRUCT(a INT64), PRIMARY KEY(id))")
    with pytest.raises(RuntimeError, match="Type mismatch for column 'iv'"):
        conn.execute(f"COPY I FROM '{tmp_path}/iv.parquet'")
    with pytest.raises(RuntimeError, match="unknown field"):
        conn.execute(f"COPY S FROM '{tmp_path}/st.csv'")


def test_rel_properties_round_trip(tmp_path):
    """The same kinds as relationship properties (their own storage),
    written by MERGE with parameters, read back after a log replay, a
    checkpoint and IMPORT DATABASE of both export formats."""
    db, conn = reopen(tmp_path / "db")
    conn.execute("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE R(FROM A TO A, id INT64, " + ", ".join(f"{n} {t}" for n, t, _ in KINDS) + ")")
    conn.execute(f"UNWIND range(0, {ROWS - 1}) AS i CREATE (:A {{id: i}})")
    for r in range(ROWS):
        names = [n for n in COLUMNS if cell(n, r)]
        conn.execute("MATCH (a:A {id: $id}) MERGE (a)-[:R {id: $id, " + ", ".join(f"{n}: $p_{n}" for n in names)
                     + "}]->(a)", {"id": r} | {f"p_{n}": cell(n, r)[1] for n in names})
    db.close()
    query = f"MATCH (:A)-[v:R]->(:A) RETURN v.id, {', '.join('v.' + c for c in COLUMNS)}, string(v.iv) ORDER BY v.id"

    def check(conn, want, where):
        got = conn.execute(query).get_all()
        assert [r[0] for r in got] == list(range(ROWS)), where
        wrong = [(c, r, got[r][k + 1]) for r in range(ROWS) for k, c in enumerate(COLUMNS)
                 if not same(got[r][k + 1], want(c, r))]
        assert wrong == [], where
        assert [r[-1] for r in got] == INTERVALS, where

    for stage in ("log replay", "checkpoint"):
        db, conn = reopen(tmp_path / "db")
        check(conn, expected, stage)
        conn.execute("CHECKPOINT")
        db.close()
    db, conn = reopen(tmp_path / "db")
    export_both(conn, f"{tmp_path}/e")
    db.close()
    for form, want in (("csv", csv_expected), ("parquet", expected)):
        db, conn = reopen(tmp_path / f"i_{form}")
        conn.execute(f"IMPORT DATABASE '{tmp_path}/e_{form}'")
        check(conn, want, form)
        db.close()


def test_nested_byte_strings_keep_their_bytes(tmp_path):
    """Byte strings inside lists, maps and structs, Parquet's binary
    children included, keep every byte (empty, not UTF-8, padded, spelling
    null) through COPY from Parquet, a checkpoint, CSV quoted items and both
    exports."""
    blobs = [b"", b"\x00\xff", b" x ", b"null", b"a,b"]
    table = pa.table({
        "id": pa.array(range(len(blobs)), pa.int64()),
        "lb": pa.array([[b, None] for b in blobs], pa.list_(pa.binary())),
        "mb": pa.array([[("k", b)] for b in blobs], pa.map_(pa.string(), pa.binary())),
        "sb": pa.array([{"b": b} for b in blobs], pa.struct([("b", pa.binary())])),
    })
    pq.write_table(table, str(tmp_path / "b.parquet"))
    want = [[i, [b, None], {"k": b}, {"b": b}] for i, b in enumerate(blobs)]
    query = "MATCH (b:B) RETURN b.id, b.lb, b.mb, b.sb ORDER BY b.id"
    schema = "CREATE NODE TABLE B(id INT64, lb BLOB[], mb MAP(STRING, BLOB), sb STRUCT(b BLOB), PRIMARY KEY(id))"
    db, conn = reopen(tmp_path / "db")
    conn.execute(schema)
    conn.execute(f"COPY B FROM '{tmp_path}/b.parquet'")
    assert conn.execute(query).get_all() == want
    conn.execute("CHECKPOINT")
    db.close()
    db, conn = reopen(tmp_path / "db")
    assert conn.execute(query).get_all() == want
    export_both(conn, f"{tmp_path}/e")
    db.close()
    for form in ("csv", "parquet"):
        db, conn = reopen(tmp_path / f"i_{form}")
        conn.execute(f"IMPORT DATABASE '{tmp_path}/e_{form}'")
        assert conn.execute(query).get_all() == want, form
        db.close()
    # Quoted items written by hand: the empty byte string and the word null.
    (tmp_path / "b.csv").write_text('id,lb,mb,sb\n9,"["""",""null"",null]","{k=""""}","{b: ""null""}"\n')
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute(schema)
    conn.execute(f"COPY B FROM '{tmp_path}/b.csv'")
    assert conn.execute(query).get_all() == [[9, [b"", b"null", None], {"k": b""}, {"b": b"null"}]]
