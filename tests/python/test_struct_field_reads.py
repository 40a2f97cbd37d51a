"""Queries over struct columns that read some fields, several fields, the
whole struct, or the struct and its fields together, give the rows the
stored values hold: over chunks that keep a typed child per field and over
boxed ones (a struct with a list field), with null structs, null fields and
a field the structs lack, before and after a checkpoint and a reopen. A
scan builds only the fields a query reads; none of that may show in the
rows."""
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

ROWS = 5000  # two node groups


def typed(i):
    if i % 11 == 3:
        return None
    return {"a": None if i % 7 == 2 else i - 2500, "b": None if i % 5 == 1 else f"b{i % 13}", "c": i * 0.5}


def boxed(i):
    if i % 9 == 4:
        return None
    return {"a": i % 17 if i % 3 else None, "l": [i, i + 1] if i % 4 else None}


def field(cell, name):
    return None if cell is None else cell[name]


def cases():
    ids = range(ROWS)
    sampled = [i for i in ids if i % 50 == 0]
    a_values = [typed(i)["a"] for i in ids if typed(i) is not None and typed(i)["a"] is not None]
    return [
        ("MATCH (t:T) RETURN t.id, t.s.a ORDER BY t.id", [(i, field(typed(i), "a")) for i in ids]),
        ("MATCH (t:T) RETURN t.s.b, t.s.c, t.s.a ORDER BY t.id",
         [(field(typed(i), "b"), field(typed(i), "c"), field(typed(i), "a")) for i in ids]),
        ("MATCH (t:T) RETURN sum(t.s.a), count(t.s.b), count(t.s), count(*)",
         [(sum(a_values), sum(1 for i in ids if field(typed(i), "b") is not None),
           sum(1 for i in ids if typed(i) is not None), ROWS)]),
        ("MATCH (t:T) WHERE t.id % 50 = 0 RETURN t.id, t.s ORDER BY t.id", [(i, typed(i)) for i in sampled]),
        ("MATCH (t:T) WHERE t.id % 50 = 0 RETURN t.s, t.s.b ORDER BY t.id",
         [(typed(i), field(typed(i), "b")) for i in sampled]),
        # A field in the predicate, the whole struct returned.
        ("MATCH (t:T) WHERE t.s.a > 2400 RETURN t.id, t.s ORDER BY t.id",
         [(i, typed(i)) for i in ids if field(typed(i), "a") is not None and typed(i)["a"] > 2400]),
        # The node itself and a field of its struct.
        ("MATCH (t:T) WITH t, t.s.a AS a WHERE a > 2480 RETURN t.s, a ORDER BY t.id",
         [(typed(i), typed(i)["a"]) for i in ids if field(typed(i), "a") is not None and typed(i)["a"] > 2480]),
        ("MATCH (t:T) WITH t.s AS s WHERE s.c < 3 RETURN s.c, s ORDER BY s.c",
         [(typed(i)["c"], typed(i)) for i in ids if typed(i) is not None and typed(i)["c"] < 3]),
        # A field the structs lack: null, alone or beside one they have.
        ("MATCH (t:T) WHERE t.id < 4 RETURN t.s.zz ORDER BY t.id", [(None,)] * 4),
        ("MATCH (t:T) WHERE t.id < 4 RETURN t.s.zz, t.s.a ORDER BY t.id",
         [(None, field(typed(i), "a")) for i in range(4)]),
        ("MATCH (t:T) RETURN t.w.a, t.w.l ORDER BY t.id", [(field(boxed(i), "a"), field(boxed(i), "l")) for i in ids]),
        ("MATCH (t:T) WHERE t.id % 50 = 0 RETURN t.w, t.w.a, t.s.b ORDER BY t.id",
         [(boxed(i), field(boxed(i), "a"), field(typed(i), "b")) for i in sampled]),
        ("MATCH (t:T) RETURN sum(t.w.a), sum(t.s.a)",
         [(sum(field(boxed(i), "a") or 0 for i in ids), sum(a_values))]),
    ]


def check(conn):
    for query, want in cases():
        assert [tuple(r) for r in conn.execute(query).get_all()] == want, query


def test_struct_field_and_whole_struct_reads_over_typed_and_boxed_chunks(tmp_path):
    table = pa.table({
        "id": pa.array(range(ROWS), pa.int64()),
        "s": pa.array([typed(i) for i in range(ROWS)],
                      pa.struct([("a", pa.int64()), ("b", pa.string()), ("c", pa.float64())])),
        # Set below: structs with a list field are kept boxed.
        "w": pa.nulls(ROWS, pa.struct([("a", pa.int64()), ("l", pa.list_(pa.int64()))])),
    })
    pq.write_table(table, tmp_path / "t.parquet")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, s STRUCT(a INT64, b STRING, c DOUBLE), "
                 "w STRUCT(a INT64, l INT64[]), PRIMARY KEY(id))")
    conn.execute(f"COPY T FROM '{tmp_path / 't.parquet'}'")
    conn.execute("MATCH (t:T) WHERE t.id % 9 <> 4 SET t.w = {a: CASE WHEN t.id % 3 <> 0 THEN t.id % 17 END, "
                 "l: CASE WHEN t.id % 4 <> 0 THEN [t.id, t.id + 1] END}")
    check(conn)
    conn.execute("CHECKPOINT")
    check(conn)
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    check(conn)
    db.close()


# A field of a computed struct or map (a function's result, a CASE, a
# literal) whose key names a variable in scope is the field, never that
# variable's value; once the projection has dropped the object's variables,
# ORDER BY and grouping still read the field's own output column.
FIELD_OF_COMPUTED = [
    ("UNWIND [100] AS a MATCH (n:N) RETURN coalesce(n.st, n.st).a, coalesce(n.mp, n.mp).a ORDER BY n.id",
     [(3, 5), (None, None)]),
    ("UNWIND ['x'] AS b MATCH (n:N) RETURN CASE WHEN n.id = 1 THEN n.st END.b ORDER BY n.id", [("q",), (None,)]),
    ("MATCH (n:N) WITH n, 100 AS a RETURN coalesce(n.mp, n.mp).a + 1 ORDER BY n.id", [(6,), (None,)]),
    ("MATCH (n:N) WITH n.mp AS m, 100 AS a RETURN m.a, coalesce(m, m).a ORDER BY m.a", [(5, 5), (None, None)]),
    ("WITH 100 AS a RETURN {a: 1}.a, coalesce({a: 2}, {a: 3}).a", [(1, 2)]),
    ("MATCH (n:N) RETURN coalesce(n.st, n.st).a ORDER BY coalesce(n.st, n.st).a DESC", [(None,), (3,)]),
    ("UNWIND [100] AS a MATCH (n:N) RETURN coalesce(n.mp, n.mp).a AS k, count(*) ORDER BY k", [(5, 1), (None, 1)]),
]


@pytest.mark.parametrize("query, want", FIELD_OF_COMPUTED)
def test_field_of_a_computed_value_named_like_a_variable_reads_the_field(query, want):
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute("CREATE NODE TABLE N(id INT64, st STRUCT(a INT64, b STRING), mp MAP(STRING, INT64), "
                 "PRIMARY KEY(id))")
    conn.execute("CREATE (:N {id: 1, st: {a: 3, b: 'q'}, mp: '{a=5}'})")
    conn.execute("CREATE (:N {id: 2, mp: '{b=1}'})")
    assert [tuple(r) for r in conn.execute(query).get_all()] == want
