"""Whole-column reads of a UNION column over several node groups: each
member's values gathered from the chunks in one pass keep the cells' order,
members and nulls, also where overwrites leave a member's values out of
order in its chunk, where a member is first seen in a later node group, and
where a filter selects scattered rows; counts of the column, whole and by
group, count its non-null cells; the same before and after a
CHECKPOINT and a reopen."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

ROWS = 9000  # three node groups


def cell(i):
    # Integers everywhere, texts from the second group on, doubles only in
    # the third; every eleventh row null.
    if i % 11 == 0:
        return None
    if i >= 4096 and i % 3 == 1:
        return f"t{i}"
    if i >= 8192 and i % 5 == 2:
        return i / 4 + 0.5
    return i * 3 - 500


def rows(conn, query):
    # Each value with its Python type: the member it was read as.
    return [tuple((v, type(v).__name__) for v in r) for r in conn.execute(query).get_all()]


def test_union_column_reads_keep_cells_members_and_nulls(tmp_path):
    lines = ["id,u"] + [f"{i}," + ("" if cell(i) is None else str(cell(i))) for i in range(ROWS)]
    (tmp_path / "u.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE U(id INT64, u UNION(i INT64, d DOUBLE, s STRING), PRIMARY KEY(id))")
    conn.execute(f"COPY U FROM '{tmp_path / 'u.csv'}'")
    want = {i: cell(i) for i in range(ROWS)}
    # Overwrites across members and within one, a cell turned null and a
    # null cell given a value: the members' values no longer lie in row
    # order in their chunks.
    for i, literal, value in [(2, "'late text'", "late text"), (4, "1.25", 1.25), (5, "77", 77), (0, "'was null'", "was null"),
                              (4097, "-3", -3), (4098, "NULL", None), (8194, "'x'", "x"), (8195, "-2.5", -2.5)]:
        conn.execute(f"MATCH (t:U) WHERE t.id = {i} SET t.u = {literal}")
        want[i] = value
    conn.execute("MATCH (t:U) WHERE t.id = 6 DELETE t")
    del want[6]
    expected = [((i, "int"), (v, type(v).__name__)) for i, v in sorted(want.items())]
    reads = {
        "MATCH (t:U) RETURN t.id, t.u ORDER BY t.id": expected,
        "MATCH (t:U) WHERE t.id % 7 = 2 RETURN t.id, t.u ORDER BY t.id":
            [r for r in expected if r[0][0] % 7 == 2],
        "MATCH (t:U) RETURN count(t.u), count(*)": [((sum(1 for v in want.values() if v is not None), "int"),
                                                       (len(want), "int"))],
        "MATCH (t:U) RETURN t.id % 3 AS g, count(t.u) ORDER BY g": [
            ((g, "int"), (sum(1 for i, v in want.items() if i % 3 == g and v is not None), "int")) for g in range(3)],
    }
    for query, result in reads.items():
        assert rows(conn, query) == result, query
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    for query, result in reads.items():
        assert rows(conn, query) == result, query
    db.close()
