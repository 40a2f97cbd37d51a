"""UNION columns copied from CSV and Parquet files read back as the cells
were converted, with null cells, several members, members first seen late
in the file (past the first node groups), a rel table's union property and
a member the typed form cannot hold. The log the COPY writes and the column
files a CHECKPOINT writes keep the bytes recorded from the cell-by-cell
append, and each table reads the same after a reopen."""
import hashlib

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def late(i):
    # Integers first; doubles from row 3000, texts from 6000, booleans from
    # 8000 on; a ninth of the rows null.
    if i % 9 == 0:
        return None
    if i >= 8000 and i % 4 == 3:
        return i % 8 == 3
    if i >= 6000 and i % 4 == 1:
        return f"w{i}\u00e9"
    if i >= 3000 and i % 4 == 2:
        return i / 8 + 0.5
    return i * 7 - 100


def csv_text(v):
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    return str(v)


def edge(i):
    return None if i % 6 == 0 else (i if i % 4 else f"r{i}")


def listed(i):
    return [i, i + 1] if i % 3 == 0 else (None if i % 3 == 1 else f"s{i}")


def parquet_text(i):
    if i % 7 == 3:
        return None
    return ["true", str(i - 500), f"t{i}", "0", "no"][i % 5] if i >= 1500 else str(i)


def read_text(text):
    # UNION(i INT64, b BOOL, s STRING): the first member that reads the text.
    if text is None:
        return None
    if text.lstrip("-").isdigit():
        return int(text)
    return {"true": True, "no": False}.get(text, text)


def write_csv(header, lines):
    def write(tmp):
        path = tmp / f"{len(lines)}.csv"
        path.write_text(header + "\n" + "\n".join(lines) + "\n", encoding="utf-8")
        return path
    return write


def write_parquet(cells, row_group_size):
    def write(tmp):
        path = tmp / "u.parquet"
        table = pa.table({"id": pa.array(range(len(cells)), pa.int64()), "u": pa.array(cells, pa.string())})
        pq.write_table(table, path, row_group_size=row_group_size)
        return path
    return write


NODES = "MATCH (t:T) RETURN t.id, t.u ORDER BY t.id"
EDGES = "MATCH (a:N)-[r:R]->(b:N) RETURN a.id, b.id, r.u"

# (tables, [(table, file writer)], query, expected rows in any order,
# digests of the log after the COPY and of the column files after a
# CHECKPOINT, recorded from the cell-by-cell append)
CASES = {
    "members_first_seen_late": (
        ["CREATE NODE TABLE T(id INT64, u UNION(b BOOL, i INT64, d DOUBLE, s STRING), PRIMARY KEY(id))"],
        [("T", write_csv("id,u", [f"{i},{csv_text(late(i))}" for i in range(10000)]))],
        NODES, [[i, late(i)] for i in range(10000)],
        {"wal.log": "d6c25ff32f599ea5", "col_0_0": "686ac2a78d9709d4", "col_0_0.meta": "45dc027d3d8052a3",
         "col_0_1": "2d4ba54f4bf8c52a", "col_0_1.meta": "a47bc80a01db39d2"}),
    "rel_property": (
        ["CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))",
         "CREATE REL TABLE R(FROM N TO N, u UNION(i INT64, s STRING))"],
        [("N", write_csv("id", [str(i) for i in range(100)])),
         ("R", write_csv("from,to,u", [f"{i % 100},{i * 7 % 100},{csv_text(edge(i))}" for i in range(9000)]))],
        EDGES, [[i % 100, i * 7 % 100, edge(i)] for i in range(9000)],
        {"wal.log": "e5c6d3a95da28437", "col_0_0": "3e751106c32dfc5a", "col_0_0.meta": "35ae6739f9dc0ab4",
         "col_1_0": "ae5480f62f8fa788", "col_1_0.meta": "352d97a137859503", "col_1_1": "9e5be916211e6fb3",
         "col_1_1.meta": "2f4a22eb69d05410", "col_1_2": "f7367f7fd73c28f7", "col_1_2.meta": "1419754612d512ba"}),
    "list_member_boxes": (
        ["CREATE NODE TABLE T(id INT64, u UNION(l INT64[], s STRING), PRIMARY KEY(id))"],
        [("T", write_csv("id,u", [f"{i}," + (f'"[{v[0]},{v[1]}]"' if isinstance(v, list) else csv_text(v))
                                  for i, v in enumerate(map(listed, range(3000)))]))],
        NODES, [[i, listed(i)] for i in range(3000)],
        {"wal.log": "1bcd11d7174b360b", "col_0_0": "b77b8fe489eabc83", "col_0_0.meta": "becb8c8b4637e145",
         "col_0_1": "7002932eb2a1cea8", "col_0_1.meta": "c4c3ef87fe2f38ac"}),
    "parquet_texts": (
        ["CREATE NODE TABLE T(id INT64, u UNION(i INT64, b BOOL, s STRING), PRIMARY KEY(id))"],
        [("T", write_parquet([parquet_text(i) for i in range(5000)], 1000))],
        NODES, [[i, read_text(parquet_text(i))] for i in range(5000)],
        {"wal.log": "e72be547d2483fca", "col_0_0": "da5821f8e34b34ff", "col_0_0.meta": "994d003fdd916343",
         "col_0_1": "9cd095e2eeca8282", "col_0_1.meta": "2318f62a3cabbf67"}),
}


def digests(path, names):
    return {name: hashlib.sha256((path / name).read_bytes()).hexdigest()[:16] for name in names}


@pytest.mark.parametrize("name", CASES)
def test_copied_unions_keep_the_cells_log_and_files_of_the_cell_by_cell_append(tmp_path, name):
    tables, copies, query, expected, recorded = CASES[name]
    path = tmp_path / "db"
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    for statement in tables:
        conn.execute(statement)
    # An open transaction holds off the commit's checkpoint: the copies
    # stay in the log.
    idle = tolv.Connection(db)
    idle.execute("BEGIN TRANSACTION")
    for table, write in copies:
        conn.execute(f"COPY {table} FROM '{write(tmp_path)}'")
    log = digests(path, ["wal.log"])
    idle.execute("ROLLBACK")
    assert sorted(conn.execute(query).get_all(), key=repr) == sorted(expected, key=repr)
    conn.execute("CHECKPOINT")
    db.close()
    files = digests(path, sorted(p.name for p in path.iterdir() if p.name.startswith("col_")))
    assert {**log, **files} == recorded
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    assert sorted(conn.execute(query).get_all(), key=repr) == sorted(expected, key=repr)
    db.close()
