"""A query's result keeps the values it read while later statements change
the table: a scan hands out a node group's fixed-width cells without a copy,
so every change of those cells (SET, DELETE, COPY, spilling, a rolled-back
transaction) must leave the rows already returned as they were read."""

import pytest

import tolv

ROWS = 100
SCAN = "MATCH (n:T) RETURN n.id, n.v, n.d, n.s"


def start_rows():
    return [[i, None if i % 9 == 4 else i * 10, i * 0.5, None if i % 7 == 2 else f"t{i}"] for i in range(ROWS)]


@pytest.fixture
def conn(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, v INT64, d DOUBLE, s STRING, PRIMARY KEY(id))")
    csv = tmp_path / "start.csv"
    csv.write_text("id,v,d,s\n" + "".join(f"{i},{'' if v is None else v},{d},{'' if t is None else t}\n"
                                           for i, v, d, t in start_rows()))
    conn.execute(f"COPY T FROM '{csv}'")
    yield conn, tmp_path
    conn.close()
    db.close()


def more_rows(tmp_path):
    csv = tmp_path / "more.csv"
    csv.write_text("id,v,d,s\n" + "".join(f"{i},{i},{-1.5},x\n" for i in range(ROWS, ROWS + 50)))
    return [f"COPY T FROM '{csv}'"]


# Statements run after the scan, and the rows a new scan then reads.
CHANGES = {
    "set": (lambda _: ["MATCH (n:T) WHERE n.id % 2 = 0 SET n.v = n.v + 1, n.d = NULL, n.s = 'u' + n.s",
                       "MATCH (n:T) WHERE n.id = 4 SET n.v = 7, n.s = NULL",
                       "MATCH (n:T) WHERE n.id = 5 SET n.s = 'zz'"],
            lambda rows: [[i, 7 if i == 4 else (v + 1 if i % 2 == 0 and v is not None else v),
                           None if i % 2 == 0 else d,
                           None if i == 4 else "zz" if i == 5 else ("u" + t if i % 2 == 0 and t is not None else t)]
                          for i, v, d, t in rows]),
    "delete": (lambda _: ["MATCH (n:T) WHERE n.id < 30 DELETE n"],
               lambda rows: [r for r in rows if r[0] >= 30]),
    "copy": (more_rows, lambda rows: rows + [[i, i, -1.5, "x"] for i in range(ROWS, ROWS + 50)]),
    "spilled": (lambda tmp: ["SET spill_threshold = 64"] + more_rows(tmp),
                lambda rows: rows + [[i, i, -1.5, "x"] for i in range(ROWS, ROWS + 50)]),
}


@pytest.mark.parametrize("change", CHANGES)
def test_rows_read_before_a_change_keep_their_values(conn, change):
    conn, tmp_path = conn
    statements, after = CHANGES[change]
    held = conn.execute(SCAN)
    for statement in statements(tmp_path):
        conn.execute(statement)
    assert held.get_all() == start_rows()
    assert sorted(conn.execute(SCAN).get_all()) == sorted(after(start_rows()))


def test_rows_read_around_a_rolled_back_transaction_keep_their_values(conn):
    conn, _ = conn
    before = conn.execute(SCAN)
    conn.execute("BEGIN TRANSACTION")
    conn.execute("MATCH (n:T) WHERE n.id >= 50 SET n.v = -n.id, n.d = NULL, n.s = 'in'")
    assert before.get_all() == start_rows()
    inside = conn.execute(SCAN)
    conn.execute("ROLLBACK")
    assert inside.get_all() == [[r[0], -r[0], None, "in"] if r[0] >= 50 else r for r in start_rows()]
    assert conn.execute(SCAN).get_all() == start_rows()
