"""COPY FROM through tolv.Database: what it stores, what it refuses, and
that its log records replay to the same rows after an exit without clean-up."""
import os
import subprocess
import sys

import pytest

import tolv


def write(path, header, lines):
    path.write_text(header + "\n" + "".join(line + "\n" for line in lines))
    return str(path)


# 300,000 rows log a payload whose CRC the commit takes in pieces on the pool.
@pytest.mark.parametrize("rows", [5000, 300_000])
def test_copied_rows_and_edges_are_replayed_after_an_abrupt_exit(tmp_path, rows):
    nodes = write(tmp_path / "p.csv", "id,name", [f"{i},n{i}" for i in range(rows)])
    edges = write(tmp_path / "k.tsv", "from\tto\tsince", [f"{i}\t{i + 1}\t{i * 2}" for i in range(100)])
    db_path = str(tmp_path / "db")
    child = f"""
import os, tolv
db = tolv.Database({db_path!r})
setup = tolv.Connection(db)
setup.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
setup.execute("CREATE REL TABLE K(FROM P TO P, since INT64)")
# An open transaction keeps every checkpoint from running: the copies live
# in the log alone.
idle = tolv.Connection(db)
idle.execute("BEGIN TRANSACTION")
setup.execute("COPY P FROM '{nodes}'")
setup.execute("COPY K FROM '{edges}'")
os._exit(0)
"""
    subprocess.run([sys.executable, "-c", child], check=True, env=dict(os.environ))
    assert os.path.getsize(os.path.join(db_path, "wal.log")) > rows * 10

    db = tolv.Database(db_path)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[rows]]
    assert conn.execute("MATCH (p:P) WHERE p.id = 4321 RETURN p.name").get_all() == [["n4321"]]
    assert conn.execute("MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 7 RETURN b.id, k.since").get_all() == [[8, 14]]
    assert conn.execute("MATCH (:P)-[k:K]->(:P) RETURN count(*)").get_all() == [[100]]
    # The key map came back with the rows: a key copied before is refused.
    again = write(tmp_path / "again.csv", "id,name", [f"{rows + 1000},new", "4999,old"])
    with pytest.raises(RuntimeError, match="Duplicate primary key value: '4999' in table 'P'"):
        conn.execute(f"COPY P FROM '{again}'")
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[rows]]
    conn.close()
    db.close()


def test_refused_copies_store_nothing(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P)")
    # A key repeated far apart in one large file (many batches).
    lines = [f"{i},n{i}" for i in range(150_000)] + ["3,again"]
    big = write(tmp_path / "big.csv", "id,name", lines)
    with pytest.raises(RuntimeError, match="Batch insert error: index: Duplicate primary key value: '3' in table 'P'"):
        conn.execute(f"COPY P FROM '{big}'")
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[0]]
    ok = write(tmp_path / "ok.csv", "id,name", ["1,a", "2,b"])
    assert conn.execute(f"COPY P FROM '{ok}'").get_all() == [[2]]
    header_only = write(tmp_path / "empty.csv", "id,name", [])
    assert conn.execute(f"COPY P FROM '{header_only}'").get_all() == [[0]]
    missing_end = write(tmp_path / "k.csv", "from,to", ["1,2", "2,9"])
    with pytest.raises(RuntimeError, match=r"COPY rel: destination node with PK Int64\(9\) not found in table 'K'"):
        conn.execute(f"COPY K FROM '{missing_end}'")
    assert conn.execute("MATCH (:P)-[k:K]->(:P) RETURN count(*)").get_all() == [[0]]
    conn.close()
    db.close()


# Endpoint keys are looked up block by block, possibly out of order: the
# error still names the first key without a node in row order (the source
# before the destination of one row), and nothing is stored.
@pytest.mark.parametrize("bad, expected", [
    ({100_000: (1, 777), 130_000: (555, 2)}, r"destination node with PK Int64\(777\)"),
    ({139_999: (555, 2), 70_000: (888, 999)}, r"source node with PK Int64\(888\)"),
    ({139_999: (4, 666)}, r"destination node with PK Int64\(666\)"),
], ids=["destination-first", "source-wins-a-row", "last-row"])
def test_large_edge_copy_names_the_first_missing_endpoint(tmp_path, bad, expected):
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.execute(f"COPY P FROM '{write(tmp_path / 'p.csv', 'id', [str(i) for i in range(100)])}'")
    lines = [f"{bad[k][0]},{bad[k][1]},{k}" if k in bad else f"{k % 100},{k * 7 % 100},{k}" for k in range(140_000)]
    edges = write(tmp_path / "k.csv", "from,to,w", lines)
    with pytest.raises(RuntimeError, match=r"COPY rel: " + expected + " not found in table 'K'"):
        conn.execute(f"COPY K FROM '{edges}'")
    assert conn.execute("MATCH (:P)-[k:K]->(:P) RETURN count(*)").get_all() == [[0]]
    good = write(tmp_path / "good.csv", "from,to,w", [f"{k % 100},{k * 7 % 100},{k}" for k in range(140_000)])
    assert conn.execute(f"COPY K FROM '{good}'").get_all() == [[140_000]]
    assert conn.execute("MATCH (a:P)-[k:K]->(b:P) WHERE k.w = 123456 RETURN a.id, b.id").get_all() == [[56, 92]]
    assert conn.execute("MATCH (a:P)-[k:K]->(:P) WHERE a.id = 3 RETURN count(*)").get_all() == [[1400]]
    conn.close()
    db.close()


def edge_parquet(path, rows, seed, bad_row=None):
    import pyarrow as pa
    import pyarrow.parquet as pq
    src = [(k * 7 + seed) % 1000 for k in range(rows)]
    dst = [(k * 13 + seed * 3) % 1000 for k in range(rows)]
    if bad_row is not None:
        dst[bad_row] = 5000
    table = pa.table({"from": pa.array(src, pa.int64()), "to": pa.array(dst, pa.int64()),
                      "w": pa.array([k * 0.5 if k % 11 else None for k in range(rows)], pa.float64()),
                      "s": pa.array([f"s{k % 97}" for k in range(rows)], pa.string())})
    pq.write_table(table, str(path))
    return str(path)


def copy_edges_and_exit(tmp_path, db_path, steps):
    """In a child that ends without a checkpoint, with another transaction
    open: 1,000 nodes, then each step ("!" before one that must fail for a
    missing endpoint). Returns the bytes of the log it left."""
    nodes = write(tmp_path / "p.csv", "id", [str(i) for i in range(1000)])
    child = f"""
import os, tolv
db = tolv.Database({db_path!r})
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
conn.execute("CREATE REL TABLE K(FROM P TO P, w DOUBLE, s STRING)")
conn.execute("COPY P FROM '{nodes}'")
idle = tolv.Connection(db)
idle.execute("BEGIN TRANSACTION")
for step in {steps!r}:
    if step.startswith("!"):
        try:
            conn.execute(step[1:])
        except RuntimeError as e:
            assert "destination node with PK Int64(5000) not found" in str(e), e
        else:
            raise AssertionError("the COPY should fail")
    else:
        conn.execute(step)
os._exit(0)
"""
    subprocess.run([sys.executable, "-c", child], check=True, env=dict(os.environ))
    with open(os.path.join(db_path, "wal.log"), "rb") as f:
        return f.read()


# The log that COPY of edges from Parquet leaves on disk (no checkpoint
# runs: another connection keeps a transaction open), byte for byte as the
# writer always left it, whatever way the records take into the file; then
# the rows it replays to. A COPY after another one, and one after a COPY that
# failed, append to the same log.
@pytest.mark.parametrize("steps, edges, digest", [
    (["COPY K FROM '{a}'"], 30_000, "5e1c063b50a39266de8b4bed03164a2b4ba573dceeb9eea95625aa58542e4049"),
    (["COPY K FROM '{a}'", "COPY K FROM '{b}'"], 50_000,
     "90b1c356fa1ab2b08a2111a0661aa5d0952997fab5002d719b1e7c9f496b983d"),
    (["!COPY K FROM '{bad}'", "COPY K FROM '{a}'"], 30_000,
     "9780ddbc78388527664680259476f4e0e1cab990f38e6b1b3e266937a75f0870"),
], ids=["one", "two", "after-a-failed-one"])
def test_edge_copy_log_bytes_and_replay(tmp_path, steps, edges, digest):
    import hashlib
    files = {"a": edge_parquet(tmp_path / "a.parquet", 30_000, 1),
             "b": edge_parquet(tmp_path / "b.parquet", 20_000, 2),
             "bad": edge_parquet(tmp_path / "bad.parquet", 20_000, 3, bad_row=12_345)}
    db_path = str(tmp_path / "db")
    log = copy_edges_and_exit(tmp_path, db_path, [step.format(**files) for step in steps])
    assert hashlib.sha256(log).hexdigest() == digest

    db = tolv.Database(db_path)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (:P)-[k:K]->(:P) RETURN count(*)").get_all() == [[edges]]
    assert conn.execute("MATCH (a:P)-[k:K]->(b:P) WHERE k.w = 11001.0 RETURN a.id, b.id, k.s").get_all() == [
        [(22_002 * 7 + 1) % 1000, (22_002 * 13 + 3) % 1000, f"s{22_002 % 97}"]]
    conn.close()
    db.close()


# Records past one step of the early log write (16 MiB) go into the log
# step by step while later ones are encoded; the log is byte for byte the
# one the writer always left, and replays every edge.
def test_edge_copy_logged_in_steps_keeps_its_log_bytes(tmp_path):
    import hashlib
    edges = 400_000
    file = edge_parquet(tmp_path / "a.parquet", edges, 4)
    db_path = str(tmp_path / "db")
    log = copy_edges_and_exit(tmp_path, db_path, [f"COPY K FROM '{file}'"])
    assert len(log) > (16 << 20)
    assert hashlib.sha256(log).hexdigest() == "42183595d1a0f55e5bd5b87c83f49fe75322869bb2baf556720191d2801eeab4"
    db = tolv.Database(db_path)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (:P)-[k:K]->(:P) RETURN count(*), sum(k.w)").get_all() == [
        [edges, sum(k * 0.5 for k in range(edges) if k % 11)]]
    conn.close()
    db.close()


# Records are written into the log step by step while later endpoint keys
# are still looked up (here 300,000 nodes, so the look-ups of a million
# edges take long enough for the first steps, some 300,000 records each, to
# go in first): a COPY whose missing key comes near its end takes them off
# again, and the log is byte for byte the one a COPY that fails on a small
# file of the same schema leaves.
def test_edge_copy_failing_past_its_first_log_steps_leaves_no_bytes(tmp_path):
    import pyarrow as pa
    import pyarrow.parquet as pq
    nodes, rows = 300_000, 1_000_000
    node_csv = write(tmp_path / "p.csv", "id", [str(i) for i in range(nodes)])
    dst = [(k * 104_729 + 9) % nodes for k in range(rows)]
    dst[rows - 10] = nodes + 5
    big = pa.table({"from": pa.array([(k * 7919 + 3) % nodes for k in range(rows)], pa.int64()),
                    "to": pa.array(dst, pa.int64()), "w": pa.array([k * 0.5 for k in range(rows)], pa.float64())})
    pq.write_table(big, str(tmp_path / "big.parquet"))
    pq.write_table(big.slice(rows - 20), str(tmp_path / "small.parquet"))
    pq.write_table(big.slice(0, 1000), str(tmp_path / "good.parquet"))
    child = f"""
import os, sys, tolv
db = tolv.Database(sys.argv[1])
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
conn.execute("CREATE REL TABLE K(FROM P TO P, w DOUBLE)")
conn.execute("COPY P FROM '{node_csv}'")
idle = tolv.Connection(db)
idle.execute("BEGIN TRANSACTION")
try:
    conn.execute(f"COPY K FROM '{{sys.argv[2]}}'")
except RuntimeError as e:
    assert str(e) == "Execute error: COPY rel: destination node with PK Int64({nodes + 5}) not found in table 'K'", e
else:
    raise AssertionError("the COPY should fail")
conn.execute("COPY K FROM '{tmp_path / 'good.parquet'}'")
os._exit(0)
"""
    logs = []
    for name in ("big", "small"):
        db_path = str(tmp_path / f"db_{name}")
        subprocess.run([sys.executable, "-c", child, db_path, str(tmp_path / f"{name}.parquet")], check=True,
                       env=dict(os.environ))
        with open(os.path.join(db_path, "wal.log"), "rb") as f:
            logs.append(f.read())
    assert logs[0] == logs[1]


# Missing endpoint keys in a Parquet file of several row groups (keys looked
# up block by block on the pool while the first records go into the log):
# the error names the first in file order, the source before the
# destination of one row, and the table keeps what it held.
@pytest.mark.parametrize("bad, expected", [
    ({0: (7000, 1)}, "source node with PK Int64(7000)"),
    ({399_999: (1, 7001)}, "destination node with PK Int64(7001)"),
    ({350_000: (7002, 1), 250_001: (1, 7003), 399_999: (7004, 7005), 330_000: (7006, 2)},
     "destination node with PK Int64(7003)"),
    ({150_000: (7007, 7008), 260_000: (7009, 3)}, "source node with PK Int64(7007)"),
    ({99_999: (2, 7010), 100_000: (7011, 2)}, "destination node with PK Int64(7010)"),
], ids=["first-row-source", "last-row-destination", "row-groups-apart", "both-ends-of-a-row", "row-group-edge"])
def test_parquet_edge_copy_names_the_first_missing_endpoint(tmp_path, bad, expected):
    import pyarrow as pa
    import pyarrow.parquet as pq
    rows = 400_000
    src = [k % 1000 for k in range(rows)]
    dst = [k * 7 % 1000 for k in range(rows)]
    for row, (s, d) in bad.items():
        src[row], dst[row] = s, d
    path = str(tmp_path / "k.parquet")
    pq.write_table(pa.table({"from": pa.array(src, pa.int64()), "to": pa.array(dst, pa.int64()),
                             "w": pa.array(range(rows), pa.int64()), "s": pa.array([f"s{k % 7}" for k in range(rows)])}),
                   path, row_group_size=100_000)
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64, s STRING)")
    conn.execute(f"COPY P FROM '{write(tmp_path / 'p.csv', 'id', [str(i) for i in range(1000)])}'")
    conn.execute(f"COPY K FROM '{write(tmp_path / 'k.csv', 'from,to,w,s', ['1,2,-1,x', '2,3,-2,y'])}'")
    with pytest.raises(RuntimeError) as error:
        conn.execute(f"COPY K FROM '{path}'")
    assert str(error.value) == f"Execute error: COPY rel: {expected} not found in table 'K'"
    assert conn.execute("MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w, k.s ORDER BY k.w").get_all() == [
        [2, 3, -2, "y"], [1, 2, -1, "x"]]
    conn.close()
    db.close()


# A Parquet file of 20 MB (read into memory made ready on the pool) copies
# every row; the same file cut short fails as a small one does.
def test_large_parquet_file_is_read_whole(tmp_path):
    import pyarrow as pa
    import pyarrow.parquet as pq
    rows = 1_200_000
    table = pa.table({"id": pa.array(range(rows), pa.int64()), "v": pa.array([k * 3 for k in range(rows)], pa.int64())})
    big = tmp_path / "big.parquet"
    pq.write_table(table, str(big), compression="none")
    assert big.stat().st_size > 16 << 20
    cut = tmp_path / "cut.parquet"
    cut.write_bytes(big.read_bytes()[:-100])
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    with pytest.raises(RuntimeError) as error:
        conn.execute(f"COPY P FROM '{cut}'")
    assert str(error.value) == ("Execute error: Parquet read error: Parquet error: Invalid: Parquet magic bytes not "
                                "found in footer. Either the file is corrupted or this is not a parquet file.")
    conn.execute(f"COPY P FROM '{big}'")
    assert conn.execute("MATCH (p:P) RETURN count(*), sum(p.v), max(p.id)").get_all() == [
        [rows, 3 * rows * (rows - 1) // 2, rows - 1]]
    conn.close()
    db.close()


# A UUID column (16 bytes annotated as UUID) copied into a STRING column
# reads as the UUID's text, in every row group and beside nulls: as DuckDB
# writes it, and as pyarrow writes it (with the Arrow schema, which gives
# the UUID extension type). Its raw bytes were read as ill-formed text.
@pytest.mark.parametrize("writer", ["duckdb", "pyarrow"])
def test_parquet_uuid_column_copies_as_its_text(tmp_path, writer):
    import uuid
    path = tmp_path / "ids.parquet"
    ids = [None if i % 7 == 3 else uuid.UUID(int=(i * 0x9E3779B97F4A7C15) << 40) for i in range(2500)]
    if writer == "duckdb":
        duckdb = pytest.importorskip("duckdb")
        texts = ", ".join("NULL" if u is None else f"'{u}'" for u in ids)
        duckdb.sql(f"""COPY (SELECT i::BIGINT AS id, ([{texts}]::UUID[])[i + 1] AS u FROM range(2500) t(i))
                       TO '{path}' (FORMAT parquet, ROW_GROUP_SIZE 1000)""")
    else:
        import pyarrow as pa
        import pyarrow.parquet as pq
        cells = pa.array([None if u is None else u.bytes for u in ids], pa.uuid())
        pq.write_table(pa.table({"id": pa.array(range(2500), pa.int64()), "u": cells}), str(path), row_group_size=1000)
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, u STRING, PRIMARY KEY(id))")
    conn.execute(f"COPY T FROM '{path}'")
    assert conn.execute("MATCH (t:T) RETURN t.id, t.u ORDER BY t.id").get_all() == [
        [i, None if u is None else str(u)] for i, u in enumerate(ids)]
    db.close()
