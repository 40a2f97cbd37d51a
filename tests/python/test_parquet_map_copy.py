"""MAP columns copied from Parquet files (written by pyarrow and by DuckDB)
read back with the keys and values, nulls and errors recorded from the
cell-by-cell conversion: null and empty maps, null values, integers widened
to the declared type, texts the nested text form holds bare and texts it
quotes, doubles (zeros, infinities, subnormals) and floats read into
doubles, values that do not convert, several row groups. Each table reads
the same after a checkpoint and a reopen."""
import math

import duckdb
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def arrow_file(columns, row_group_size=None):
    def write(path):
        n = len(next(iter(columns.values()))[0])
        table = {"id": pa.array(range(n), pa.int64())}
        table.update({name: pa.array(cells, arrow_type) for name, (cells, arrow_type) in columns.items()})
        pq.write_table(pa.table(table), path, row_group_size=row_group_size)
    return write


def duck_file(select):
    def write(path):
        con = duckdb.connect()
        con.execute(f"COPY ({select}) TO '{path}' (FORMAT parquet, ROW_GROUP_SIZE 2048)")
        con.close()
    return write


def as_dicts(maps):
    return [None if m is None else dict(m) for m in maps]


def grouped(i):
    # One key with a trailing space in the third row group only: that group
    # takes the cell-by-cell way, the others not.
    if i % 10 == 7:
        return None
    return [(f"k{i % 13}_{e}", None if (i + e) % 5 == 0 else i * 10 + e) for e in range(i % 4)] + (
        [("odd key ", i)] if i == 2500 else [])


GROUPED = [grouped(i) for i in range(3000)]
DUCK_TEXT_KEYS = [None if i % 10 == 7 else {f"k{(i + e) % 97}": None if (i + e) % 5 == 0 else i * 3 + e - 1000
                                            for e in range(i % 4)} for i in range(5000)]
DUCK_INT_KEYS = [None if i % 9 == 4 else {i * 7 + e: None if e == 1 else f"v{i}" for e in range(i % 3)}
                 for i in range(3000)]
TEXTS = [("", "v"), ("null", "NULL"), (" pad ", "a,b"), ('q"t', "{x=1}"), ("p(q", ")"), ("\u00e9", " \u00e9"),
         ("a:b", "")]
QUOTED_KEYS = [("", 1), ("null", 2), (" pad ", 3), ('q"t', 4), ("a,b", 5), ("x=y", 6), ("[l]", 7), ("\u00e9 ", 8)]
AWKWARD = ["", "null", " pad ", 'q"t', "a,b", "x=y", "[l]", "\u00e9 ", "NULL", '"', "{", "\u3000w", "(p", "k:v"]
# Keys the nested text form quotes, in every row group, beside null values.
QUOTED_GROUPED = [None if i % 11 == 5 else [(AWKWARD[(i + e) % len(AWKWARD)] + (str(i) if e else ""),
                                             None if e == 2 else i) for e in range(i % 4)] for i in range(4000)]
QUOTED_TEXTS = [[(f"k{e}", None if (i + e) % 9 == 0 else AWKWARD[(i + e) % len(AWKWARD)]) for e in range(i % 3)]
                for i in range(4000)]
# Doubles whose text reads back bit for bit, and from row 2000 on (the
# third row group) subnormal ones as well.
SPECIAL = [0.0, -0.0, math.inf, -math.inf, 1e300, 2.5e-300, -1 / 3]
DOUBLES = [None if i % 10 == 7 else [(f"k{e}", None if (i + e) % 5 == 0 else (
    5e-324 if i >= 2000 and (i + e) % 8 == 7 else SPECIAL[(i + e) % 7] * (i or 1))) for e in range(i % 4)]
           for i in range(3000)]

# (declared columns, file, the maps read back per column or the error text)
CASES = {
    "ints": ({"m": "MAP(STRING, INT64)"}, arrow_file({"m": (
        [None, [], [("a", 1), ("b", None)], [("k", -2**63), ("l", 2**63 - 1)], [("x y", 0)]],
        pa.map_(pa.string(), pa.int64()))}),
        {"m": [None, {}, {"a": 1, "b": None}, {"k": -2**63, "l": 2**63 - 1}, {"x y": 0}]}),
    "widened": ({"m": "MAP(INT64, INT32)"}, arrow_file({"m": (
        [[(1, 2)], None, [(-2**31, -128), (7, None)], []], pa.map_(pa.int32(), pa.int8()))}),
        {"m": [{1: 2}, None, {-2**31: -128, 7: None}, {}]}),
    "unsigned": ({"m": "MAP(UINT64, UINT16)"}, arrow_file({"m": (
        [[(2**64 - 1, 7)], [(0, None)], None], pa.map_(pa.uint64(), pa.uint8()))}),
        {"m": [{2**64 - 1: 7}, {0: None}, None]}),
    "bools": ({"m": "MAP(STRING, BOOL)"}, arrow_file({"m": (
        [[("t", True), ("f", False), ("n", None)], None], pa.map_(pa.string(), pa.bool_()))}),
        {"m": [{"t": True, "f": False, "n": None}, None]}),
    "texts": ({"m": "MAP(STRING, STRING)"}, arrow_file({"m": (
        [TEXTS, [("k", None)], [("k", "v")]], pa.map_(pa.string(), pa.string()))}),
        {"m": [dict(TEXTS), {"k": None}, {"k": "v"}]}),
    "quoted_keys": ({"m": "MAP(STRING, INT64)"}, arrow_file({"m": (
        [QUOTED_KEYS, [("r", None)]], pa.map_(pa.string(), pa.int64()))}),
        {"m": [dict(QUOTED_KEYS), {"r": None}]}),
    "text_not_a_number": ({"m": "MAP(STRING, INT64)"}, arrow_file({"m": (
        [[("a", "1")], [("b", "abc")]], pa.map_(pa.string(), pa.string()))}),
        "Execute error: Cannot write Map value Map([(String(\"b\"), String(\"abc\"))]) into column 'm' of type Map"),
    "narrowed_after_a_good_column": ({"m": "MAP(STRING, INT64)", "n": "MAP(STRING, INT8)"}, arrow_file({
        "m": ([[("a", 1)], [("b", 2)]], pa.map_(pa.string(), pa.int64())),
        "n": ([[("a", 1)], [("b", 300)]], pa.map_(pa.string(), pa.int64()))}),
        "Execute error: Cannot write Map value Map([(String(\"b\"), String(\"300\"))]) into column 'n' of type Map"),
    "row_groups": ({"m": "MAP(STRING, INT64)"},
                   arrow_file({"m": (GROUPED, pa.map_(pa.string(), pa.int64()))}, row_group_size=1000),
                   {"m": as_dicts(GROUPED)}),
    "duckdb_text_keys": ({"m": "MAP(STRING, INT64)"}, duck_file(
        "SELECT i AS id, CASE WHEN i % 10 = 7 THEN NULL ELSE map_from_entries(list_transform(range(i % 4), "
        "lambda e: {'k': 'k' || ((i + e) % 97), 'v': CASE WHEN (i + e) % 5 = 0 THEN NULL "
        "ELSE i * 3 + e - 1000 END})) END AS m FROM range(5000) t(i)"), {"m": DUCK_TEXT_KEYS}),
    "duckdb_int_keys": ({"m": "MAP(INT64, STRING)"}, duck_file(
        "SELECT i AS id, CASE WHEN i % 9 = 4 THEN NULL ELSE map_from_entries(list_transform(range(i % 3), "
        "lambda e: {'k': (i * 7 + e)::INTEGER, 'v': CASE WHEN e = 1 THEN NULL ELSE 'v' || i END})) END AS m "
        "FROM range(3000) t(i)"), {"m": DUCK_INT_KEYS}),
    "quoted_keys_over_row_groups": ({"m": "MAP(STRING, INT64)", "n": "MAP(STRING, STRING)"}, arrow_file({
        "m": (QUOTED_GROUPED, pa.map_(pa.string(), pa.int64())),
        "n": (QUOTED_TEXTS, pa.map_(pa.string(), pa.string()))}, row_group_size=1500),
        {"m": as_dicts(QUOTED_GROUPED), "n": as_dicts(QUOTED_TEXTS)}),
    "doubles": ({"m": "MAP(STRING, DOUBLE)"}, arrow_file({"m": (DOUBLES, pa.map_(pa.string(), pa.float64()))},
                                                          row_group_size=1000), {"m": as_dicts(DOUBLES)}),
    "double_keys": ({"m": "MAP(DOUBLE, STRING)"}, arrow_file({"m": (
        [[(i / 7, f"v{i}"), (-i * 1e10 - 0.5, None)] for i in range(2000)], pa.map_(pa.float64(), pa.string()))}),
        {"m": [{i / 7: f"v{i}", -i * 1e10 - 0.5: None} for i in range(2000)]}),
    # Floats reach a DOUBLE map through their shortest text, not widened.
    "floats_into_doubles": ({"m": "MAP(STRING, DOUBLE)"}, arrow_file({"m": (
        [[("a", i / 3), ("b", None)] for i in range(1000)], pa.map_(pa.string(), pa.float32()))}),
        {"m": [{"a": float(str(np.float32(i / 3))), "b": None} for i in range(1000)]}),
    "narrowed_after_quoted_keys": ({"m": "MAP(STRING, INT32)"}, arrow_file({"m": (
        [[("a,b", 1)], [("x", 2**40)]], pa.map_(pa.string(), pa.int64()))}),
        "Execute error: Cannot write Map value Map([(String(\"x\"), String(\"1099511627776\"))]) into column 'm' "
        "of type Map"),
}


@pytest.mark.parametrize("name", CASES)
def test_copied_parquet_maps_read_back_as_converted_cell_by_cell(tmp_path, name):
    declared, write, want = CASES[name]
    source = tmp_path / "m.parquet"
    write(source)
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    columns = "".join(f", {c} {t}" for c, t in declared.items())
    conn.execute(f"CREATE NODE TABLE T(id INT64{columns}, PRIMARY KEY(id))")
    if isinstance(want, str):
        with pytest.raises(RuntimeError) as failure:
            conn.execute(f"COPY T FROM '{source}'")
        assert str(failure.value) == want
        assert conn.execute("MATCH (t:T) RETURN count(*)").get_all() == [[0]]
        db.close()
        return
    conn.execute(f"COPY T FROM '{source}'")
    names = list(declared)
    query = f"MATCH (t:T) RETURN t.id, {', '.join('t.' + c for c in names)} ORDER BY t.id"
    expected = [[i] + [want[c][i] for c in names] for i in range(len(want[names[0]]))]
    # size() of each map in bulk, and its total.
    sizes = [[None if want[c][i] is None else len(want[c][i]) for c in names] for i in range(len(expected))]
    size_query = f"MATCH (t:T) RETURN {', '.join(f'size(t.{c})' for c in names)} ORDER BY t.id"
    totals = [[sum(len(m) for m in want[c] if m is not None) for c in names]]
    total_query = f"MATCH (t:T) RETURN {', '.join(f'sum(size(t.{c}))' for c in names)}"
    for reopen in range(2):
        assert conn.execute(query).get_all() == expected, reopen
        assert conn.execute(size_query).get_all() == sizes, reopen
        assert conn.execute(total_query).get_all() == totals, reopen
        conn.execute("CHECKPOINT")
        db.close()
        db = tolv.Database(path)
        conn = tolv.Connection(db)
    db.close()
