"""Edges against DuckDB in one run: COPY of an edge file, and one CREATE of
an edge per transaction as the edge table grows.

Workloads (tolv and DuckDB interleaved run by run, so both see the same load
on a shared machine; medians):
  - copy: a node file of N nodes (INT64 key, STRING) and an edge file of
    E edges (from key, to key, DOUBLE, INT64), as CSV and as Parquet. tolv
    loads the nodes by COPY (not timed) and times the COPY of the edges;
    DuckDB (1 thread, and its default thread count) times loading the same
    edge file into a table of the same columns (`COPY ... FROM` for CSV,
    `INSERT ... SELECT * FROM read_parquet` for Parquet). DuckDB does not
    resolve the endpoint keys: it stores them as they are.
    Both sides run in memory by default; tolv's timed COPY still includes
    its commit, which writes and syncs the log records of every edge (the
    log of an in-memory database is a file too), while DuckDB's in-memory
    insert writes nothing. With --disk both sides load into a database on
    disk (a tolv directory, a DuckDB file) and the timed region includes
    what each writes before its statement returns (for tolv the log and
    the checkpoint that follows the commit).
    Then the peak RSS of one COPY in a fresh process each (in memory): tolv
    (with the RSS after the node COPY, before the timed one) and DuckDB on
    1 thread.
  - reopen: an on-disk graph of N nodes and E edges (loaded by COPY from
    Parquet and checkpointed) opened in a fresh process, then a count and a
    sum over an edge property; DuckDB opens its on-disk edge table of the
    same rows and runs the same aggregate. Time and peak RSS of the child.
  - graph: the whole graph from files into an empty database, timed
    together: N nodes of 7 columns (columnar_bench.py's table: INT64 key,
    INT64, DOUBLE, STRING, DATE, BOOL, INT32) and the E edges between them,
    from CSV and from Parquet; DuckDB (1 thread and 4 threads) loads the
    same two files into a keyed node table and an edge table. Then the
    graph on disk after CHECKPOINT: its size, and the time and peak RSS of
    a fresh process that opens it and runs a node count and an edge sum.
  - create: on disk, an edge table of each given size (loaded by COPY and
    checkpointed), then one `MATCH ... CREATE` of an edge per autocommit
    statement; DuckDB: one INSERT of an edge row per transaction into an
    on-disk table of the same size.

Usage: PYTHONPATH=build/python python3 bench/rel_copy_bench.py
          [--parts copy,create,reopen,graph] [--nodes N] [--edges E] [--runs R] [--disk]
          [--create-sizes 50000,5000000] [--creates K] [--dir D]
"""

import argparse
import gc
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import duckdb
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.parquet as pq

import tolv

DUCK_EDGES = "src BIGINT, dst BIGINT, weight DOUBLE, since BIGINT"
NODE_SCHEMA = ("id INT64, grp INT64, score DOUBLE, name STRING, day DATE, active BOOL, qty INT32, "
               "PRIMARY KEY(id)")
DUCK_NODES = ("id BIGINT PRIMARY KEY, grp BIGINT, score DOUBLE, name VARCHAR, day DATE, active BOOLEAN, "
              "qty INTEGER")


def write_files(directory, nodes, edges):
    rng = random.Random(7)
    node_csv = os.path.join(directory, f"nodes{nodes}.csv")
    with open(node_csv, "w") as f:
        f.write("id,name\n")
        f.writelines(f"{i},n{i}\n" for i in range(nodes))
    edge_csv = os.path.join(directory, f"edges{edges}.csv")
    with open(edge_csv, "w") as f:
        f.write("from,to,weight,since\n")
        step = 1 << 16
        for start in range(0, edges, step):
            n = min(step, edges - start)
            f.writelines(f"{rng.randrange(nodes)},{rng.randrange(nodes)},{(start + k) * 0.25},{start + k}\n"
                         for k in range(n))
    schema = pa.schema([("from", pa.int64()), ("to", pa.int64()), ("weight", pa.float64()), ("since", pa.int64())])
    table = pacsv.read_csv(edge_csv, convert_options=pacsv.ConvertOptions(column_types=schema))
    edge_parquet = os.path.join(directory, f"edges{edges}.parquet")
    pq.write_table(table, edge_parquet)
    return node_csv, edge_csv, edge_parquet


def tolv_graph(path, node_csv):
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, weight DOUBLE, since INT64)")
    conn.execute(f"COPY P FROM '{node_csv}'")
    return db, conn


def tolv_copy(node_csv, edge_path, edges, disk_dir=None):
    path = ":memory:" if disk_dir is None else tempfile.mkdtemp(dir=disk_dir)
    db, conn = tolv_graph(path, node_csv)
    gc.collect()
    start = time.perf_counter()
    conn.execute(f"COPY K FROM '{edge_path}'")
    elapsed = time.perf_counter() - start
    count = conn.execute("MATCH ()-[k:K]->() RETURN count(*)").get_all()[0][0]
    conn.close()
    db.close()
    if disk_dir is not None:
        shutil.rmtree(path, ignore_errors=True)
    if count != edges:
        sys.exit(f"tolv stored {count} edges, expected {edges}")
    return elapsed


def duck_copy(edge_path, edges, threads, disk_dir=None):
    path = ":memory:" if disk_dir is None else os.path.join(tempfile.mkdtemp(dir=disk_dir), "k.db")
    con = duckdb.connect(path)
    if threads is not None:
        con.execute(f"SET threads={threads}")
    con.execute(f"CREATE TABLE k({DUCK_EDGES})")
    gc.collect()
    start = time.perf_counter()
    if edge_path.endswith(".csv"):
        con.execute(f"COPY k FROM '{edge_path}' (HEADER)")
    else:
        con.execute(f"INSERT INTO k SELECT * FROM read_parquet('{edge_path}')")
    elapsed = time.perf_counter() - start
    count = con.execute("SELECT count(*) FROM k").fetchone()[0]
    con.close()
    if disk_dir is not None:
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)
    if count != edges:
        sys.exit(f"duckdb stored {count} edges, expected {edges}")
    return elapsed


PEAK = """
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
"""
# One COPY in a fresh process; prints "<peak RSS before> <peak RSS after>"
# in kilobytes (VmHWM: ru_maxrss would carry the parent's over).
RSS_TOLV = PEAK + """
import sys, tolv
node_csv, path = sys.argv[1], sys.argv[2]
db = tolv.Database(":memory:")
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
conn.execute("CREATE REL TABLE K(FROM P TO P, weight DOUBLE, since INT64)")
conn.execute(f"COPY P FROM '{node_csv}'")
before = peak()
conn.execute(f"COPY K FROM '{path}'")
print(before, peak())
"""
RSS_DUCK = PEAK + """
import sys, duckdb
path = sys.argv[2]
con = duckdb.connect(":memory:")
con.execute("SET threads=1")
con.execute("SET enable_progress_bar=false")  # stdout carries the figures
con.execute("CREATE TABLE k(%s)")
before = peak()
if path.endswith(".csv"):
    con.execute(f"COPY k FROM '{path}' (HEADER)")
else:
    con.execute(f"INSERT INTO k SELECT * FROM read_parquet('{path}')")
print(before, peak())
""" % DUCK_EDGES


def peak_rss_mb(script, node_csv, path):
    out = subprocess.run([sys.executable, "-c", script, node_csv, path], check=True, capture_output=True, text=True)
    before, after = (int(v) / 1024 for v in out.stdout.split())
    return before, after


def copies(work, nodes, edges, runs, disk):
    node_csv, edge_csv, edge_parquet = write_files(work, nodes, edges)
    disk_dir = work if disk else None
    print(f"COPY of {edges:,} edges between {nodes:,} nodes (median of {runs}, {'on disk' if disk else 'in memory'})")
    for label, path in (("csv", edge_csv), ("parquet", edge_parquet)):
        t, d1, dn = [], [], []
        for _ in range(runs):
            t.append(tolv_copy(node_csv, path, edges, disk_dir))
            d1.append(duck_copy(path, edges, 1, disk_dir))
            dn.append(duck_copy(path, edges, None, disk_dir))
        t, d1, dn = statistics.median(t), statistics.median(d1), statistics.median(dn)
        print(f"  {label:8s} tolv {t:7.2f} s   duckdb 1 thread {d1:6.2f} s ({t / d1:.2f}x)   "
              f"duckdb default {dn:6.2f} s ({t / dn:.2f}x)")
        t_before, t_after = peak_rss_mb(RSS_TOLV, node_csv, path)
        d_before, d_after = peak_rss_mb(RSS_DUCK, node_csv, path)
        print(f"  {label:8s} peak RSS: tolv {t_after:6.0f} MB ({t_before:.0f} MB before the edge COPY)   "
              f"duckdb 1 thread {d_after:6.0f} MB ({d_before:.0f} MB before)")


# Open and run the statements given after the path in a fresh process;
# prints "<seconds> <peak RSS kB>".
OPEN_TOLV = PEAK + """
import sys, time, tolv
start = time.perf_counter()
db = tolv.Database(sys.argv[1])
conn = tolv.Connection(db)
for statement in sys.argv[2:]:
    conn.execute(statement).get_all()
print(time.perf_counter() - start, peak())
"""
OPEN_DUCK = PEAK + """
import sys, time, duckdb
start = time.perf_counter()
con = duckdb.connect(sys.argv[1])
con.execute("SET threads=1")
con.execute("SET enable_progress_bar=false")  # stdout carries the figures
for statement in sys.argv[2:]:
    con.execute(statement).fetchall()
print(time.perf_counter() - start, peak())
"""

def timed_open(script, path, statements):
    out = subprocess.run([sys.executable, "-c", script, path, *statements], check=True, capture_output=True,
                         text=True)
    seconds, peak_kb = out.stdout.split()
    return float(seconds), int(peak_kb) / 1024


def median_opens(tolv_path, tolv_statements, duck_path, duck_statements, runs):
    """(seconds, peak MB) medians of tolv's and of DuckDB's opens, run in turn."""
    t, d = [], []
    for _ in range(runs):
        t.append(timed_open(OPEN_TOLV, tolv_path, tolv_statements))
        d.append(timed_open(OPEN_DUCK, duck_path, duck_statements))
    return tuple((statistics.median(x[0] for x in side), statistics.median(x[1] for x in side)) for side in (t, d))


def reopen_figures(work, nodes, edges, runs):
    """((tolv seconds, peak MB), (DuckDB seconds, peak MB)): medians of a
    fresh process opening an on-disk graph of the given size (loaded by COPY
    from Parquet and checkpointed) and running a count and a sum."""
    node_csv, _, edge_parquet = write_files(work, nodes, edges)
    t_dir = os.path.join(work, "tolv_reopen")
    db, conn = tolv_graph(t_dir, node_csv)
    conn.execute(f"COPY K FROM '{edge_parquet}'")
    conn.execute("CHECKPOINT")
    conn.close()
    db.close()
    duck_path = os.path.join(work, "duck_reopen.db")
    duck = duckdb.connect(duck_path)
    duck.execute(f"CREATE TABLE k({DUCK_EDGES})")
    duck.execute(f"INSERT INTO k SELECT * FROM read_parquet('{edge_parquet}')")
    duck.execute("CHECKPOINT")
    duck.close()
    figures = median_opens(t_dir, ["MATCH ()-[k:K]->() RETURN count(*), sum(k.since)"],
                           duck_path, ["SELECT count(*), sum(since) FROM k"], runs)
    shutil.rmtree(t_dir, ignore_errors=True)
    os.remove(duck_path)
    return figures


def reopens(work, nodes, edges, runs):
    (t_s, t_mb), (d_s, d_mb) = reopen_figures(work, nodes, edges, runs)
    print(f"reopen of {nodes:,} nodes and {edges:,} edges, open + count + sum (median of {runs})")
    print(f"  tolv {t_s:6.2f} s, peak RSS {t_mb:6.0f} MB   duckdb 1 thread {d_s:6.2f} s, peak RSS {d_mb:6.0f} MB "
          f"({t_s / d_s:.1f}x time, {t_mb / d_mb:.1f}x memory)")


def write_graph_nodes(directory, nodes):
    from columnar_bench import write_csv, write_parquet
    node_csv = os.path.join(directory, f"items{nodes}.csv")
    write_csv(node_csv, nodes)
    node_parquet = os.path.join(directory, f"items{nodes}.parquet")
    write_parquet(node_csv, node_parquet)
    return node_csv, node_parquet


def tolv_load_graph(path, node_file, edge_file):
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute(f"CREATE NODE TABLE Item({NODE_SCHEMA})")
    conn.execute("CREATE REL TABLE Link(FROM Item TO Item, weight DOUBLE, since INT64)")
    gc.collect()
    start = time.perf_counter()
    conn.execute(f"COPY Item FROM '{node_file}'")
    conn.execute(f"COPY Link FROM '{edge_file}'")
    elapsed = time.perf_counter() - start
    counts = (conn.execute("MATCH (i:Item) RETURN count(*)").get_all()[0][0],
              conn.execute("MATCH ()-[l:Link]->() RETURN count(*)").get_all()[0][0])
    return elapsed, counts, db, conn


def duck_load_graph(path, threads, node_file, edge_file):
    con = duckdb.connect(path)
    con.execute(f"SET threads={threads}")
    con.execute(f"CREATE TABLE item({DUCK_NODES})")
    con.execute(f"CREATE TABLE link({DUCK_EDGES})")
    gc.collect()
    start = time.perf_counter()
    for table, file in (("item", node_file), ("link", edge_file)):
        if file.endswith(".csv"):
            con.execute(f"COPY {table} FROM '{file}' (HEADER)")
        else:
            con.execute(f"INSERT INTO {table} SELECT * FROM read_parquet('{file}')")
    elapsed = time.perf_counter() - start
    counts = (con.execute("SELECT count(*) FROM item").fetchone()[0],
              con.execute("SELECT count(*) FROM link").fetchone()[0])
    return elapsed, counts, con


def disk_mb(path):
    if os.path.isfile(path):
        return os.path.getsize(path) / 1e6
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files) / 1e6


def graphs(work, nodes, edges, runs):
    node_csv, node_parquet = write_graph_nodes(work, nodes)
    _, edge_csv, edge_parquet = write_files(work, nodes, edges)
    print(f"COPY of {nodes:,} nodes (7 columns) and {edges:,} edges into an empty database, both timed "
          f"(in memory, median of {runs})")
    expected = (nodes, edges)
    for label, node_file, edge_file in (("csv", node_csv, edge_csv), ("parquet", node_parquet, edge_parquet)):
        times = {"tolv": [], "duckdb 1t": [], "duckdb 4t": []}
        for _ in range(runs):
            elapsed, counts, db, conn = tolv_load_graph(":memory:", node_file, edge_file)
            conn.close()
            db.close()
            if counts != expected:
                sys.exit(f"tolv stored {counts}, expected {expected}")
            times["tolv"].append(elapsed)
            for threads in (1, 4):
                elapsed, counts, con = duck_load_graph(":memory:", threads, node_file, edge_file)
                con.close()
                if counts != expected:
                    sys.exit(f"duckdb stored {counts}, expected {expected}")
                times[f"duckdb {threads}t"].append(elapsed)
        t, d1, d4 = (statistics.median(times[k]) for k in ("tolv", "duckdb 1t", "duckdb 4t"))
        print(f"  {label:8s} tolv {t:7.2f} s   duckdb 1 thread {d1:6.2f} s ({t / d1:.2f}x)   "
              f"duckdb 4 threads {d4:6.2f} s ({t / d4:.2f}x)")
    t_dir = os.path.join(work, "tolv_graph")
    _, _, db, conn = tolv_load_graph(t_dir, node_parquet, edge_parquet)
    conn.execute("CHECKPOINT")
    conn.close()
    db.close()
    duck_path = os.path.join(work, "duck_graph.db")
    _, _, con = duck_load_graph(duck_path, 1, node_parquet, edge_parquet)
    con.execute("CHECKPOINT")
    con.close()
    (t_s, t_mb), (d_s, d_mb) = median_opens(
        t_dir, ["MATCH (i:Item) RETURN count(*)", "MATCH ()-[l:Link]->() RETURN count(*), sum(l.since)"],
        duck_path, ["SELECT count(*) FROM item", "SELECT count(*), sum(since) FROM link"], runs)
    t_disk, d_disk = disk_mb(t_dir), disk_mb(duck_path)
    print(f"the same graph on disk after CHECKPOINT: tolv {t_disk:6.0f} MB   duckdb {d_disk:6.0f} MB")
    print(f"reopen (open + node count + edge count and sum, median of {runs})")
    print(f"  tolv {t_s:6.2f} s, peak RSS {t_mb:6.0f} MB ({t_mb / t_disk:.1f}x its data on disk)   "
          f"duckdb 1 thread {d_s:6.2f} s, peak RSS {d_mb:6.0f} MB ({t_s / d_s:.1f}x time, {t_mb / d_mb:.1f}x memory)")
    shutil.rmtree(t_dir, ignore_errors=True)
    os.remove(duck_path)


def creates(work, nodes, sizes, n_creates, runs):
    print(f"one CREATE of an edge per transaction, on disk ({n_creates} per run, median of {runs} runs)")
    for edges in sizes:
        node_csv, edge_csv, _ = write_files(work, nodes, edges)
        t_dir = os.path.join(work, f"tolv{edges}")
        db, conn = tolv_graph(t_dir, node_csv)
        conn.execute(f"COPY K FROM '{edge_csv}'")
        conn.execute("CHECKPOINT")
        duck_path = os.path.join(work, f"duck{edges}.db")
        duck = duckdb.connect(duck_path)
        duck.execute(f"CREATE TABLE k({DUCK_EDGES})")
        duck.execute(f"COPY k FROM '{edge_csv}' (HEADER)")
        duck.execute("CHECKPOINT")
        rng = random.Random(11)

        def tolv_run():
            for _ in range(n_creates):
                a, b = rng.randrange(nodes), rng.randrange(nodes)
                conn.execute(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {b}}}) CREATE (a)-[:K {{weight: 1.5, since: 3}}]->(b)")

        def duck_run():
            for _ in range(n_creates):
                duck.execute("BEGIN")
                duck.execute("INSERT INTO k VALUES (?, ?, 1.5, 3)", (rng.randrange(nodes), rng.randrange(nodes)))
                duck.execute("COMMIT")

        t, d = [], []
        for _ in range(runs):
            for run, out in ((tolv_run, t), (duck_run, d)):
                start = time.perf_counter()
                run()
                out.append((time.perf_counter() - start) / n_creates * 1e3)
        t, d = statistics.median(t), statistics.median(d)
        print(f"  {edges:>10,} edges  tolv {t:8.2f} ms   duckdb {d:6.2f} ms   ({t / d:.1f}x)")
        conn.close()
        db.close()
        duck.close()
        shutil.rmtree(t_dir, ignore_errors=True)
        os.remove(duck_path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--parts", default="copy,create")
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=5_000_000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--create-sizes", default="50000,5000000")
    parser.add_argument("--creates", type=int, default=20)
    parser.add_argument("--dir", default=None)
    parser.add_argument("--disk", action="store_true", help="time the copies into databases on disk")
    args = parser.parse_args()
    print(f"load: {os.getloadavg()}")
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        parts = args.parts.split(",")
        if "copy" in parts:
            copies(work, args.nodes, args.edges, args.runs, args.disk)
        if "reopen" in parts:
            reopens(work, args.nodes, args.edges, args.runs)
        if "graph" in parts:
            graphs(work, args.nodes, args.edges, args.runs)
        if "create" in parts:
            creates(work, args.nodes, [int(n) for n in args.create_sizes.split(",")], args.creates, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load: {os.getloadavg()}")


if __name__ == "__main__":
    sys.exit(main())
