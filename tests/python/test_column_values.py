"""Values in and out of columns: every write converts a value to its
column's declared type or refuses it naming the column, so nothing
unreadable is ever stored; CSV list fields take their element types; files
written by COPY TO and EXPORT read back into the same values."""
import datetime

import pytest

import tolv

pytestmark = pytest.mark.needs_execution

SCHEMA = ("CREATE NODE TABLE E(id INT64, d DATE, t TIMESTAMP, i INTERVAL, b BLOB, tags STRING[], "
          "emb DOUBLE[], n INT32, f FLOAT, PRIMARY KEY(id))")


def days(y, m, d):
    return (datetime.date(y, m, d) - datetime.date(1970, 1, 1)).days


def micros(*args):
    return int((datetime.datetime(*args) - datetime.datetime(1970, 1, 1)).total_seconds() * 1_000_000)


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.query(SCHEMA)
    yield c
    db.close()


def rows(conn, query, params=None):
    result = conn.execute(query, params) if params is not None else conn.query(query)
    return [tuple(r) for r in result.get_all()]


# (column, written literal, value read back)
ACCEPTED = [
    ("d", "'2021-05-06'", days(2021, 5, 6)),
    ("t", "'2020-01-02 03:04:05'", micros(2020, 1, 2, 3, 4, 5)),
    ("t", "'2020-01-02'", micros(2020, 1, 2)),
    ("b", "'a\\\\x41'", b"aA"),
    ("tags", "['a', 'b']", ["a", "b"]),
    ("tags", "'[x, \"y,z\"]'", ["x", "y,z"]),
    ("emb", "[1, 2.5]", [1.0, 2.5]),
    ("emb", "'[1.0,0.0]'", [1.0, 0.0]),
    ("n", "7.0", 7),
    ("f", "3", 3.0),
]

# (column, written literal, kind and debug text of the refused value, type)
REFUSED = [
    ("d", "'x'", "String value String(\"x\")", "Date"),
    ("d", "''", "String value String(\"\")", "Date"),
    ("d", "5", "Int64 value Int64(5)", "Date"),
    ("t", "'2020-13-45 xx'", "String value String(\"2020-13-45 xx\")", "Timestamp"),
    ("b", "1", "Int64 value Int64(1)", "Blob"),
    ("tags", "'a'", "String value String(\"a\")", "List"),
    ("tags", "5", "Int64 value Int64(5)", "List"),
    ("emb", "['a']", "List value List([String(\"a\")])", "List"),
    ("emb", "'[1.0, x]'", "String value String(\"[1.0, x]\")", "List"),
    ("n", "2.5", "Double value Double(2.5)", "Int32"),
    ("n", "3000000000", "Int64 value Int64(3000000000)", "Int32"),
]


@pytest.mark.parametrize("column,literal,expected", ACCEPTED)
def test_written_values_convert_to_the_column_type(conn, column, literal, expected):
    conn.query(f"CREATE (:E {{id: 1, {column}: {literal}}})")
    assert rows(conn, f"MATCH (e:E) RETURN e.{column}") == [(expected,)]
    # The same conversion for SET.
    conn.query(f"MATCH (e:E) SET e.{column} = NULL")
    conn.query(f"MATCH (e:E) SET e.{column} = {literal}")
    assert rows(conn, f"MATCH (e:E) RETURN e.{column}") == [(expected,)]


@pytest.mark.parametrize("column,literal,refused,type_name", REFUSED)
def test_values_that_do_not_convert_are_refused_naming_the_column(conn, column, literal, refused, type_name):
    with pytest.raises(RuntimeError) as error:
        conn.query(f"CREATE (:E {{id: 1, {column}: {literal}}})")
    assert str(error.value).endswith(f"Cannot write {refused} into column '{column}' of type {type_name}")
    assert rows(conn, "MATCH (e:E) RETURN count(*)") == [(0,)]


def test_copy_refuses_a_number_past_the_float_range(conn, tmp_path):
    # A text past the FLOAT range was read as an infinity and stored.
    header = "id,d,t,i,b,tags,emb,n,f\n"
    (tmp_path / "big.csv").write_text(header + "1,,,,,,,,1.5\n2,,,,,,,,1e300\n")
    (tmp_path / "top.csv").write_text(header + "3,,,,,,,,3.4028235e38\n4,,,,,,,,-inf\n")
    with pytest.raises(RuntimeError, match="cannot coerce '1e300' to FLOAT"):
        conn.query(f"COPY E FROM '{tmp_path / 'big.csv'}'")
    assert rows(conn, "MATCH (e:E) RETURN count(*)") == [(0,)]
    conn.query(f"COPY E FROM '{tmp_path / 'top.csv'}'")
    assert rows(conn, "MATCH (e:E) RETURN e.id, e.f ORDER BY e.id") == [(3, 3.4028234663852886e38), (4, float("-inf"))]


def test_interval_text_converts(conn, tmp_path):
    conn.query("CREATE (:E {id: 1, i: '3 days 4 hours'})")
    out = tmp_path / "i.csv"
    conn.query(f"COPY (MATCH (e:E) RETURN e.i) TO '{out}'")
    assert out.read_text() == "0 months 3 days 14400000000 us\n"


# ---- every write path takes the one conversion --------------------------------

W_SCHEMA = "CREATE NODE TABLE W(id INT64, d DATE, emb DOUBLE[], PRIMARY KEY(id))"


def w_state(conn):
    return rows(conn, "MATCH (w:W) RETURN w.id, w.d, w.emb ORDER BY w.id")


@pytest.fixture
def wconn(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    c = tolv.Connection(db)
    c.query(W_SCHEMA)
    c.query("CREATE (:W {id: 1, d: '2021-05-06', emb: [1.0]})")
    yield c
    db.close()


def write_parquet(path, table):
    import pyarrow.parquet as pq
    pq.write_table(table, str(path))


def test_every_write_path_refuses_a_wrong_value_and_changes_nothing(wconn, tmp_path):
    import pyarrow as pa
    (tmp_path / "bad.csv").write_text('id,d,emb\n9,x,"[1.0]"\n')
    (tmp_path / "bad_list.csv").write_text('id,d,emb\n9,2020-01-01,"[1.0,y]"\n')
    write_parquet(tmp_path / "bad.parquet",
                  pa.table({"id": pa.array([9], pa.int64()), "d": pa.array([18000], pa.date32()),
                            "emb": pa.array([["a"]], pa.list_(pa.string()))}))
    export = tmp_path / "export"
    export.mkdir()
    (export / "schema.cypher").write_text("")
    (export / "copy.cypher").write_text(f"COPY W FROM '{tmp_path / 'bad.csv'}';\n")
    date_refusal = "Cannot write String value String(\"x\") into column 'd' of type Date"
    cases = [
        ("CREATE (:W {id: 9, d: 'x'})", date_refusal),
        ("UNWIND [1] AS k CREATE (:W {id: 9, d: 'x'})", date_refusal),
        ("MERGE (w:W {id: 9, d: 'x'})", date_refusal),
        ("MERGE (w:W {id: 9}) ON CREATE SET w.d = 'x'", date_refusal),
        ("MERGE (w:W {id: 1}) ON MATCH SET w.d = 'x'", date_refusal),
        ("MATCH (v:W {id: 1}) MERGE (w:W {id: 9}) ON CREATE SET w.d = 'x'", date_refusal),
        ("MATCH (v:W {id: 1}) MERGE (w:W {id: 1}) ON MATCH SET w.d = 'x'", date_refusal),
        ("MATCH (w:W {id: 1}) SET w.d = 'x'", date_refusal),
        ("MATCH (w:W {id: 1}) SET w.emb = ['a']", "into column 'emb' of type List"),
        (f"COPY W FROM '{tmp_path / 'bad.csv'}'", "x"),
        (f"COPY W FROM '{tmp_path / 'bad_list.csv'}'", "y"),
        (f"COPY W FROM '{tmp_path / 'bad.parquet'}'", "into column 'emb' of type List"),
        (f"IMPORT DATABASE '{export}'", "x"),
    ]
    before = w_state(wconn)
    for statement, expected in cases:
        with pytest.raises(RuntimeError) as error:
            wconn.query(statement)
        assert expected in str(error.value), statement
        assert w_state(wconn) == before, statement


# ---- files read back into the same values -----------------------------------

ALL_TYPES = ("CREATE NODE TABLE A(id SERIAL, b BOOL, i8 INT8, i16 INT16, i32 INT32, i64 INT64, u8 UINT8, "
             "u16 UINT16, u32 UINT32, u64 UINT64, f FLOAT, d DOUBLE, dt DATE, ts TIMESTAMP, iv INTERVAL, s STRING, "
             "bl BLOB, ls STRING[], lll INT64[][], ld DOUBLE[], m MAP(STRING, INT64), st STRUCT(a INT64, b STRING), "
             "un UNION(n INT64, t STRING), PRIMARY KEY(id))")
ALL_COLUMNS = ["id", "b", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f", "d", "dt", "ts", "iv", "s", "bl",
               "ls", "lll", "ld", "m", "st", "un"]


def fill_all_types(conn):
    conn.query(ALL_TYPES)
    conn.query("CREATE REL TABLE R(FROM A TO A, since DATE, tags STRING[])")
    conn.query("CREATE (:A {b: true, i8: -8, i16: -16, i32: -32, i64: -9223372036854775807, u8: 255, u16: 16, "
               "u32: 4294967295, u64: 64, f: 1.5, d: 0.1, dt: '2021-05-06', ts: '2020-01-02 03:04:05.123456', "
               "iv: '1 year 2 days 3 us', s: 'he said \"hi\", ok', bl: 'a\\\\x00\\\\xff\\\\x5C', "
               "ls: ['a', 'b,c', '', 'null', ' sp'], lll: [[1, 2], [], NULL], ld: [1.0, -0.5], m: '{k=1, z=2}', "
               "st: {a: 1, b: 'x: y'}, un: 'txt'})")
    conn.query("CREATE (:A {s: 'second', dt: '1969-12-31', ts: '1969-12-31 23:59:59.5', un: 5, ls: []})")
    conn.query("MATCH (a:A {id: 0}), (b:A {id: 1}) CREATE (a)-[:R {since: '2000-01-01', tags: ['t']}]->(b)")


def dump(conn, text_of):
    """Every stored value: Python values, and the CSV text COPY TO writes
    (which tells apart the values Python shows alike, intervals included)."""
    query = "MATCH (a:A) RETURN " + ", ".join("a." + c for c in ALL_COLUMNS) + " ORDER BY a.id"
    edges = "MATCH (a:A)-[r:R]->(b:A) RETURN a.id, b.id, r.since, r.tags"
    return (rows(conn, query), rows(conn, edges), text_of(conn, query), text_of(conn, edges))


@pytest.mark.parametrize("file_format", ["csv", "parquet"])
def test_export_and_import_keep_every_value_of_every_type(tmp_path, file_format):
    counter = iter(range(1000))

    def text_of(conn, query):
        out = tmp_path / f"dump{next(counter)}.csv"
        conn.query(f"COPY ({query}) TO '{out}'")
        return out.read_text()

    first = tolv.Database(str(tmp_path / "db1"))
    c1 = tolv.Connection(first)
    fill_all_types(c1)
    before = dump(c1, text_of)
    assert before[0][0][17] == ["a", "b,c", "", "null", " sp"]
    option = " (format='parquet')" if file_format == "parquet" else ""
    c1.query(f"EXPORT DATABASE '{tmp_path / 'export'}'{option}")
    schema = (tmp_path / "export" / "schema.cypher").read_text()
    assert "ls STRING[]" in schema and "lll INT64[][]" in schema and "m MAP(STRING, INT64)" in schema
    assert "tags STRING[]" in schema
    second = tolv.Database(str(tmp_path / "db2"))
    c2 = tolv.Connection(second)
    c2.query(f"IMPORT DATABASE '{tmp_path / 'export'}'")
    assert dump(c2, text_of) == before
    # The SERIAL column goes on where it stood.
    c2.query("CREATE (:A {s: 'third'})")
    assert rows(c2, "MATCH (a:A {s: 'third'}) RETURN a.id") == [(2,)]
    first.close()
    second.close()


@pytest.mark.parametrize("file_format", ["csv", "parquet"])
def test_export_and_import_keep_empty_tables_and_columns_of_nulls(tmp_path, file_format):
    """A Parquet file gives a column without values a type of its own (text
    for an empty table or a column of nulls); the import reads it back as
    nulls of the column's declared type."""
    first = tolv.Database(str(tmp_path / "db1"))
    c1 = tolv.Connection(first)
    c1.query(ALL_TYPES)
    c1.query("CREATE NODE TABLE Empty(id INT64, dt DATE, m MAP(STRING, INT64), PRIMARY KEY(id))")
    c1.query("CREATE REL TABLE R(FROM A TO A, since DATE, ts TIMESTAMP, bl BLOB, tags STRING[], "
             "st STRUCT(a INT64, b STRING), m MAP(STRING, INT64))")
    c1.query("CREATE REL TABLE Unused(FROM A TO Empty, ts TIMESTAMP, bl BLOB)")
    c1.query("CREATE (:A {s: 'first'})")
    c1.query("CREATE (:A {s: NULL})")
    c1.query("MATCH (a:A {id: 0}), (b:A {id: 1}) CREATE (a)-[:R]->(b)")
    nodes = "MATCH (a:A) RETURN " + ", ".join("a." + c for c in ALL_COLUMNS) + " ORDER BY a.id"
    edges = "MATCH (a:A)-[r:R]->(b:A) RETURN a.id, b.id, r.since, r.ts, r.bl, r.tags, r.st, r.m"
    queries = [nodes, edges, "MATCH (e:Empty) RETURN e.id, e.dt, e.m",
               "MATCH (a:A)-[u:Unused]->(e:Empty) RETURN a.id, u.ts, u.bl"]
    before = [rows(c1, q) for q in queries]
    assert before[0][0][1:] == (None,) * 14 + ("first",) + (None,) * 7
    assert before[1] == [(0, 1) + (None,) * 6]
    option = " (format='parquet')" if file_format == "parquet" else ""
    c1.query(f"EXPORT DATABASE '{tmp_path / 'export'}'{option}")
    second = tolv.Database(str(tmp_path / "db2"))
    c2 = tolv.Connection(second)
    c2.query(f"IMPORT DATABASE '{tmp_path / 'export'}'")
    assert [rows(c2, q) for q in queries] == before
    first.close()
    second.close()


def test_copy_from_parquet_reads_a_column_without_values_as_nulls(tmp_path, conn):
    conn.query("CREATE NODE TABLE N(id INT64, dt DATE, ts TIMESTAMP, bl BLOB, ls INT64[], "
               "st STRUCT(a INT64, b STRING), m MAP(STRING, INT64), PRIMARY KEY(id))")
    empty = tmp_path / "empty.parquet"
    nulls = tmp_path / "nulls.parquet"
    conn.query(f"CALL export_parquet('MATCH (n:N) RETURN n.id AS id, n.dt AS dt, n.ts AS ts, n.bl AS bl, "
               f"n.ls AS ls, n.st AS st, n.m AS m', '{empty}') RETURN *")
    conn.query(f"COPY (UNWIND [1, 2, 3] AS x RETURN x AS id, NULL AS dt, NULL AS ts, NULL AS bl, NULL AS ls, "
               f"NULL AS st, NULL AS m) TO '{nulls}' (FORMAT PARQUET)")
    conn.query(f"COPY N FROM '{empty}'")
    conn.query(f"COPY N FROM '{nulls}'")
    assert rows(conn, "MATCH (n:N) RETURN n.id, n.dt, n.ts, n.bl, n.ls, n.st, n.m ORDER BY n.id") == [
        (x,) + (None,) * 6 for x in (1, 2, 3)]
    # A column that holds a value is still checked against its column.
    text = tmp_path / "text.parquet"
    conn.query(f"COPY (RETURN 4 AS id, NULL AS dt, NULL AS ts, 'x' AS bl, NULL AS ls, NULL AS st, NULL AS m) "
               f"TO '{text}' (FORMAT PARQUET)")
    with pytest.raises(RuntimeError, match="Type mismatch for column 'bl': Parquet has string, expected Blob"):
        conn.query(f"COPY N FROM '{text}'")
    assert rows(conn, "MATCH (n:N) RETURN count(*)") == [(3,)]


def test_copy_to_writes_values_the_csv_reader_reads_back(tmp_path, conn):
    conn.query("CREATE (:E {id: 1, d: '2020-01-02', t: '2020-01-02 03:04:05', tags: ['a', 'b'], emb: [0.5]})")
    out = tmp_path / "out.csv"
    conn.query(f"COPY (MATCH (e:E) RETURN e.d, e.t, e.tags, e.emb) TO '{out}'")
    assert out.read_text() == '2020-01-02,2020-01-02 03:04:05,"[a,b]",[0.5]\n'


def test_copy_to_keeps_backslashes_of_quoted_fields_for_the_csv_reader(tmp_path, conn):
    """Inside quotes the reader takes a backslash as an escape: a quoted
    field (a text with a comma, any list of texts or struct) that holds a
    backslash reads back as written; one without quotes keeps it as is."""
    conn.query("CREATE NODE TABLE B(id INT64, s STRING, ls STRING[], st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    conn.query("CREATE (:B {id: 1, s: 'p\\\\q, r', ls: ['x\\\\y', 'a,b\\\\'], st: {a: 1, b: '\\\\'}})")
    conn.query("CREATE (:B {id: 2, s: 'p\\\\q', ls: ['\\\\\\\\'], st: {a: 2, b: 'q\\\\\"t'}})")
    query = "MATCH (b:B) RETURN b.id, b.s, b.ls, b.st ORDER BY b.id"
    written = rows(conn, query)
    assert written[0][1:3] == ("p\\q, r", ["x\\y", "a,b\\"]) and written[1][3] == {"a": 2, "b": 'q\\"t'}
    out = tmp_path / "b.csv"
    conn.query(f"COPY ({query}) TO '{out}'")
    conn.query("CREATE NODE TABLE C(id INT64, s STRING, ls STRING[], st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    conn.query(f"COPY C FROM '{out}' (HEADER false)")
    assert rows(conn, query.replace("(b:B)", "(b:C)")) == written


def test_nested_texts_with_parentheses_read_back_from_csv_and_parquet(tmp_path, conn):
    """The reader of a nested text counts parentheses as brackets, so an item
    holding one is quoted by the writers: lists, maps and structs copied out
    and back keep it, and Parquet maps whose keys hold one are copied."""
    conn.query("CREATE NODE TABLE B(id INT64, ls STRING[], m MAP(STRING, INT64), st STRUCT(a INT64, b STRING), "
               "PRIMARY KEY(id))")
    conn.query("CREATE (:B {id: 1, ls: ['p(q', 'x)y', 'a'], m: '{k=1}', st: {a: 1, b: 'f(x, y)'}})")
    conn.query("CREATE (:B {id: 2, ls: ['(', ')', '()'], m: '{j=2}', st: {a: 2, b: ')'}})")
    query = "MATCH (b:B) RETURN b.id, b.ls, b.st ORDER BY b.id"
    written = rows(conn, query)
    assert written[0][1] == ["p(q", "x)y", "a"] and written[1][2] == {"a": 2, "b": ")"}
    out = tmp_path / "b.csv"
    conn.query(f"COPY ({query}) TO '{out}'")
    conn.query("CREATE NODE TABLE C(id INT64, ls STRING[], st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    conn.query(f"COPY C FROM '{out}' (HEADER false)")
    assert rows(conn, query.replace("(b:B)", "(b:C)")) == written

    pq = pytest.importorskip("pyarrow.parquet")
    pa = pytest.importorskip("pyarrow")
    maps = pa.array([[("p(q", 1), ("k", 2)], [(")", 3)]], pa.map_(pa.string(), pa.int64()))
    pq.write_table(pa.table({"id": pa.array([1, 2], pa.int64()), "m": maps}), tmp_path / "m.parquet")
    conn.query("CREATE NODE TABLE M(id INT64, m MAP(STRING, INT64), PRIMARY KEY(id))")
    conn.query(f"COPY M FROM '{tmp_path / 'm.parquet'}'")
    assert rows(conn, "MATCH (t:M) RETURN t.id, t.m ORDER BY t.id") == [(1, {"p(q": 1, "k": 2}), (2, {")": 3})]


@pytest.mark.parametrize("fmt", ["csv", "parquet"])
def test_nested_texts_of_random_awkward_characters_copy_out_and_back(tmp_path, conn, fmt):
    """Items of lists and struct fields made of every character the nested
    text form gives a meaning to (separators, brackets, quotes, escapes,
    white space, the word null) read back as written."""
    import random
    rng = random.Random(5)
    pieces = list(',[]{}()=:"\'\\ \tab\n') + ["null", "é", "😀"]

    def text():
        return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 5)))

    conn.query("CREATE NODE TABLE T(id INT64, ls STRING[], st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    for i in range(300):
        conn.execute("CREATE (:T {id: $id, ls: $ls, st: $st})",
                     {"id": i, "ls": [text() for _ in range(rng.randint(0, 3))], "st": {"a": i, "b": text()}})
    query = "MATCH (t:T) RETURN t.id, t.ls, t.st ORDER BY t.id"
    out = tmp_path / f"t.{fmt}"
    conn.query(f"COPY ({query}) TO '{out}' (FORMAT {fmt.upper()})")
    conn.query("CREATE NODE TABLE U(id INT64, ls STRING[], st STRUCT(a INT64, b STRING), PRIMARY KEY(id))")
    conn.query(f"COPY U FROM '{out}'" + (" (HEADER false)" if fmt == "csv" else ""))
    assert rows(conn, query.replace("(t:T)", "(t:U)")) == rows(conn, query)


# ---- the boundary: paths ------------------------------------------------------

def test_no_statement_writes_into_an_open_database_directory(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    c.query("CREATE (:T {id: 1})")
    (tmp_path / "link").symlink_to(tmp_path / "db")
    targets = [tmp_path / "db" / "wal.log", tmp_path / "db" / "col_0_0", tmp_path / "db",
               tmp_path / "other" / ".." / "db" / "x.csv", tmp_path / "link" / "catalog.json"]
    before = {p.name: p.read_bytes() for p in (tmp_path / "db").iterdir() if p.is_file()}
    for target in targets:
        for statement in (f"COPY (UNWIND range(1, 10) AS x RETURN x, 'garbage') TO '{target}'",
                          f"CALL export_csv('RETURN 1', '{target}') RETURN *",
                          f"CALL export_parquet('RETURN 1', '{target}') RETURN *",
                          f"EXPORT DATABASE '{target}'"):
            with pytest.raises(RuntimeError, match="lies inside the open database"):
                c.query(statement)
    assert {p.name: p.read_bytes() for p in (tmp_path / "db").iterdir() if p.is_file()} == before
    assert rows(c, "MATCH (t:T) RETURN t.id") == [(1,)]
    # Beside the directory is fine.
    c.query(f"COPY (RETURN 1) TO '{tmp_path / 'db.csv'}'")
    db.close()


def test_a_nul_byte_in_a_path_is_refused_before_anything_is_made(tmp_path, conn):
    cut = tmp_path / "nul"
    for statement, params in [(f"COPY (RETURN 1) TO '{cut}\x00evil.csv'", None),
                              ("COPY (RETURN 1) TO $p", {"p": f"{cut}\x00evil.csv"}),
                              (f"EXPORT DATABASE '{cut}\x00p2'", None),
                              (f"CALL export_csv('RETURN 1', '{cut}\x00x') RETURN *", None)]:
        with pytest.raises(RuntimeError, match="the path holds a NUL byte"):
            conn.execute(statement, params) if params else conn.query(statement)
    assert list(tmp_path.iterdir()) == []


def test_a_column_file_that_does_not_match_its_metadata_fails_the_statements_that_read_it(tmp_path):
    path = tmp_path / "db"
    db = tolv.Database(str(path))
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    c.query("UNWIND range(1, 300) AS x CREATE (:T {id: x})")
    c.query("CHECKPOINT")
    db.close()
    column = path / "col_0_0"
    assert column.exists()
    size = column.stat().st_size
    text = "".join(f"{x},garbage\n" for x in range(1, 1001)).encode()
    column.write_bytes((text * (size // len(text) + 1))[:size])
    # The table's pages are read by its first use: the open goes through,
    # and every read or change of the table fails with the page error.
    db = tolv.Database(str(path))
    c = tolv.Connection(db)
    for statement in ["MATCH (t:T) RETURN count(*)", "MATCH (t:T) RETURN count(*)", "CREATE (:T {id: 301})"]:
        with pytest.raises(RuntimeError, match="column file col_0_0 page 0 holds"):
            c.query(statement)
    db.close()
    assert column.read_bytes() == (text * (size // len(text) + 1))[:size]


def test_csv_list_fields_take_their_element_type(tmp_path, conn):
    conn.query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], tags STRING[], PRIMARY KEY(id))")
    (tmp_path / "v.csv").write_text('id,emb,tags\n5,"[1.0,0.0]","[a, \'b\']"\n6,[],\n')
    conn.query(f"COPY V FROM '{tmp_path / 'v.csv'}'")
    assert rows(conn, "MATCH (v:V) RETURN v.id, v.emb, CASE WHEN size(v.emb) > 0 THEN v.emb[0] + 1 END, v.tags ORDER BY v.id") == [
        (5, [1.0, 0.0], 2.0, ["a", "'b'"]), (6, [], None, None)]
    (tmp_path / "bad.csv").write_text('id,emb,tags\n7,"[1.0,x]",\n')
    with pytest.raises(RuntimeError, match=r"line 2, column 1 \('emb'\): cannot coerce 'x' to DOUBLE"):
        conn.query(f"COPY V FROM '{tmp_path / 'bad.csv'}'")
