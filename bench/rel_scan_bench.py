"""Queries over all edges of a relationship against DuckDB in one run, warm,
in one process: count, count + sum of a property, a group-by over a
property, a WHERE on a property, and projections with LIMIT (of a property, and of
both endpoints' keys with a property).

tolv reads a graph of N nodes and E edges (P(id, name), K(FROM P TO P,
weight DOUBLE, since INT64)): the database given by --db (as
rel_copy_bench.py makes it), else one loaded here by COPY from Parquet and
checkpointed. DuckDB (1 thread) holds the same edge rows in an in-memory
table k. Each query runs once to warm up, then tolv and DuckDB alternate
run by run (both see the same load on a shared machine); medians.

Usage: PYTHONPATH=build/python python3 bench/rel_scan_bench.py
          [--db DIR] [--nodes N] [--edges E] [--runs R] [--dir D]
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

import duckdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rel_copy_bench import tolv_graph, write_files  # noqa: E402

import tolv  # noqa: E402

QUERIES = [
    ("count", "MATCH ()-[k:K]->() RETURN count(*)", "SELECT count(*) FROM k"),
    ("count + sum", "MATCH ()-[k:K]->() RETURN count(*), sum(k.since)", "SELECT count(*), sum(since) FROM k"),
    ("group by", "MATCH ()-[k:K]->() RETURN k.since % 10 AS g, count(*) ORDER BY g",
     "SELECT since % 10 AS g, count(*) FROM k GROUP BY g ORDER BY g"),
    ("where", "MATCH ()-[k:K]->() WHERE k.since < 1000 RETURN count(*)", "SELECT count(*) FROM k WHERE since < 1000"),
    ("limit", "MATCH ()-[k:K]->() RETURN k.since LIMIT 10", "SELECT since FROM k LIMIT 10"),
    ("pattern limit", "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.since LIMIT 10",
     'SELECT "from", "to", since FROM k LIMIT 10'),
]


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--db", default=None)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=5_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    print(f"load: {os.getloadavg()}")
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        node_csv, _, edge_parquet = write_files(work, args.nodes, args.edges)
        if args.db:
            db = tolv.Database(args.db)
            conn = tolv.Connection(db)
        else:
            db, conn = tolv_graph(os.path.join(work, "tolv"), node_csv)
            conn.execute(f"COPY K FROM '{edge_parquet}'")
            conn.execute("CHECKPOINT")
        edges = conn.execute("MATCH ()-[k:K]->() RETURN count(*)").get_all()[0][0]
        duck = duckdb.connect(":memory:")
        duck.execute("SET threads=1")
        duck.execute(f"CREATE TABLE k AS SELECT * FROM read_parquet('{edge_parquet}')")
        print(f"{edges:,} edges, warm, median of {args.runs} (ms)")
        for label, cypher, sql in QUERIES:
            tolv_run = lambda: conn.execute(cypher).get_all()  # noqa: E731
            duck_run = lambda: duck.execute(sql).fetchall()  # noqa: E731
            tolv_run()
            duck_run()
            t, d = [], []
            for _ in range(args.runs):
                t.append(timed(tolv_run))
                d.append(timed(duck_run))
            tm, dm = statistics.median(t) * 1000, statistics.median(d) * 1000
            print(f"  {label:12s} tolv {tm:8.1f}   duckdb 1 thread {dm:7.1f}   ({tm / dm:.1f}x)")
        conn.close()
        db.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load: {os.getloadavg()}")


if __name__ == "__main__":
    sys.exit(main())
