"""The commit path from Python: single-row writes and scans of tables built
by them, tolv against SQLite in one run.

Run: PYTHONPATH=build/python python3 bench/commit_path_bench.py [--quick]

Workloads (medians of five runs, tolv and SQLite interleaved run by run so
both see the same load on a shared machine):
  - CREATE per transaction on disk: one `CREATE (:P {...})` per autocommit
    statement into a table of the given size, loaded by COPY first (SQLite:
    one INSERT per transaction, WAL mode, synchronous=FULL, the same disk);
  - CREATE of an edge per transaction on disk: one
    `MATCH (a:P {id: ..}), (b:P {id: ..}) CREATE (a)-[:K]->(b)` per autocommit
    statement into an edge table of the given size over 100,000 nodes, both
    loaded by COPY first (SQLite: one INSERT into an edge table with indexes
    on both ends per transaction, WAL mode, synchronous=FULL);
  - count(*) over a table built by one CREATE per transaction against the
    same rows loaded by COPY (both tolv, in-memory), and SQLite's count
    beside them.
Prints microseconds per operation and the ratios.
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

import tolv

RUNS = 5


def write_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,name\n")
        f.writelines(f"{i},name_{i}\n" for i in range(rows))


def interleaved(runs, ops):
    """Median microseconds per operation of each run, runs interleaved."""
    times = [[] for _ in runs]
    for _ in range(RUNS):
        for run, out in zip(runs, times):
            start = time.perf_counter()
            run()
            out.append((time.perf_counter() - start) * 1e6 / ops)
    return [statistics.median(t) for t in times]


def creates(sizes, n_creates, work):
    for rows in sizes:
        csv_path = os.path.join(work, f"c{rows}.csv")
        write_csv(csv_path, rows)
        db = tolv.Database(os.path.join(work, f"tolv{rows}"))
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        conn.execute(f"COPY P FROM '{csv_path}'")
        lite = sqlite3.connect(os.path.join(work, f"lite{rows}.db"), isolation_level=None)
        lite.execute("PRAGMA journal_mode=WAL")
        lite.execute("PRAGMA synchronous=FULL")
        lite.execute("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)")
        lite.execute("BEGIN")
        lite.executemany("INSERT INTO p VALUES (?, ?)", ((i, f"name_{i}") for i in range(rows)))
        lite.execute("COMMIT")
        t_next, l_next = [rows], [rows]

        def tolv_one():
            for _ in range(n_creates):
                conn.execute(f"CREATE (:P {{id: {t_next[0]}, name: 'x'}})")
                t_next[0] += 1

        def lite_one():
            for _ in range(n_creates):
                lite.execute("BEGIN")
                lite.execute("INSERT INTO p VALUES (?, 'x')", (l_next[0],))
                lite.execute("COMMIT")
                l_next[0] += 1

        t_us, l_us = interleaved([tolv_one, lite_one], n_creates)
        print(f"CREATE per transaction, disk, {rows:>9,} rows   tolv {t_us:9.1f} us   sqlite {l_us:8.1f} us"
              f"   ratio {t_us / l_us:5.2f}x", flush=True)
        conn.close()
        db.close()
        lite.close()


def write_edges_csv(path, edges, nodes):
    with open(path, "w") as f:
        f.write("src,dst\n")
        f.writelines(f"{i % nodes},{(i * 7919 + 13) % nodes}\n" for i in range(edges))


def edge_creates(sizes, n_creates, work, nodes=100_000):
    node_csv = os.path.join(work, "edge_nodes.csv")
    write_csv(node_csv, nodes)
    for edges in sizes:
        edge_csv = os.path.join(work, f"e{edges}.csv")
        write_edges_csv(edge_csv, edges, nodes)
        db = tolv.Database(os.path.join(work, f"tolv_e{edges}"))
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        conn.execute("CREATE REL TABLE K(FROM P TO P)")
        conn.execute(f"COPY P FROM '{node_csv}'")
        conn.execute(f"COPY K FROM '{edge_csv}'")
        lite = sqlite3.connect(os.path.join(work, f"lite_e{edges}.db"), isolation_level=None)
        lite.execute("PRAGMA journal_mode=WAL")
        lite.execute("PRAGMA synchronous=FULL")
        lite.execute("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)")
        lite.execute("CREATE TABLE k (src INTEGER, dst INTEGER)")
        lite.execute("BEGIN")
        lite.executemany("INSERT INTO p VALUES (?, ?)", ((i, f"name_{i}") for i in range(nodes)))
        lite.executemany("INSERT INTO k VALUES (?, ?)",
                         ((i % nodes, (i * 7919 + 13) % nodes) for i in range(edges)))
        lite.execute("COMMIT")
        lite.execute("CREATE INDEX k_src ON k(src)")
        lite.execute("CREATE INDEX k_dst ON k(dst)")
        t_next, l_next = [0], [0]

        def tolv_one():
            for _ in range(n_creates):
                a, b = t_next[0] % nodes, (t_next[0] * 31 + 5) % nodes
                conn.execute(f"MATCH (a:P {{id: {a}}}), (b:P {{id: {b}}}) CREATE (a)-[:K]->(b)")
                t_next[0] += 1

        def lite_one():
            for _ in range(n_creates):
                a, b = l_next[0] % nodes, (l_next[0] * 31 + 5) % nodes
                lite.execute("BEGIN")
                lite.execute("INSERT INTO k VALUES (?, ?)", (a, b))
                lite.execute("COMMIT")
                l_next[0] += 1

        t_us, l_us = interleaved([tolv_one, lite_one], n_creates)
        print(f"CREATE edge per transaction, disk, {edges:>9,} edges   tolv {t_us:9.1f} us   sqlite {l_us:8.1f} us"
              f"   ratio {t_us / l_us:5.2f}x", flush=True)
        conn.close()
        db.close()
        lite.close()


def counts(sizes, work):
    for rows in sizes:
        built_db = tolv.Database(":memory:")
        built = tolv.Connection(built_db)
        built.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        for i in range(rows):
            built.execute(f"CREATE (:P {{id: {i}, name: 'name_{i}'}})")
        csv_path = os.path.join(work, f"n{rows}.csv")
        write_csv(csv_path, rows)
        copied_db = tolv.Database(":memory:")
        copied = tolv.Connection(copied_db)
        copied.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        copied.execute(f"COPY P FROM '{csv_path}'")
        lite = sqlite3.connect(":memory:")
        lite.execute("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)")
        lite.executemany("INSERT INTO p VALUES (?, ?)", ((i, f"name_{i}") for i in range(rows)))
        text = "MATCH (p:P) RETURN count(*)"
        # A filter keeps the scan: every row is read, not just counted.
        scan_text = "MATCH (p:P) WHERE p.id >= 0 RETURN count(*)"
        for conn in (built, copied):
            assert conn.execute(text).get_all() == [[rows]]
            assert conn.execute(scan_text).get_all() == [[rows]]
        reps = 200
        b, c, s = interleaved([lambda: [built.execute(text).get_all() for _ in range(reps)],
                               lambda: [copied.execute(text).get_all() for _ in range(reps)],
                               lambda: [lite.execute("SELECT count(*) FROM p").fetchall() for _ in range(reps)]],
                              reps)
        print(f"count(*), {rows:>5,} rows: single-row txns {b:7.1f} us   COPY {c:7.1f} us   ratio {b / c:5.2f}x"
              f"   sqlite {s:6.1f} us", flush=True)
        b, c = interleaved([lambda: [built.execute(scan_text).get_all() for _ in range(reps)],
                            lambda: [copied.execute(scan_text).get_all() for _ in range(reps)]], reps)
        print(f"filtered count, {rows:>5,} rows: single-row txns {b:7.1f} us   COPY {c:7.1f} us   ratio {b / c:5.2f}x",
              flush=True)
        for conn, db in ((built, built_db), (copied, copied_db)):
            conn.close()
            db.close()
        lite.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes and counts (a smoke run)")
    parser.add_argument("--dir", default=None, help="directory for the on-disk databases (default: a temp dir)")
    parser.add_argument("--parts", default="creates,edges,counts", help="comma-separated workloads to run")
    parser.add_argument("--create-sizes", default="10000,100000,1000000", help="table sizes of the CREATE workload")
    parser.add_argument("--edge-sizes", default="50000,5000000", help="edge table sizes of the edge CREATE workload")
    parser.add_argument("--creates", type=int, default=200, help="CREATE statements per run")
    parser.add_argument("--count-sizes", default="1000,4000,8000", help="table sizes of the count workload")
    args = parser.parse_args()
    parts = args.parts.split(",")
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        if "creates" in parts:
            sizes = [1_000] if args.quick else [int(n) for n in args.create_sizes.split(",")]
            creates(sizes, 10 if args.quick else args.creates, work)
        if "edges" in parts:
            sizes = [1_000] if args.quick else [int(n) for n in args.edge_sizes.split(",")]
            edge_creates(sizes, 10 if args.quick else args.creates, work, 1_000 if args.quick else 100_000)
        if "counts" in parts:
            counts([500] if args.quick else [int(n) for n in args.count_sizes.split(",")], work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
