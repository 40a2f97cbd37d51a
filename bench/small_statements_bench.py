"""Small statements from Python: tolv against SQLite in one run.

Run: PYTHONPATH=build/python python3 bench/small_statements_bench.py [--quick]

Workloads (each a median of five runs, tolv and SQLite interleaved run by
run, so both see the same load on a shared machine):
  - lookup, same text: 10,000 primary-key lookups by one statement text
    (SQLite: one prepared statement with the same parameter), per size;
  - lookup, new key: 10,000 lookups, a new key each call through `params`
    (SQLite: `?` with a new value);
  - count(*): `MATCH (p:P) RETURN count(*)` against `SELECT count(*)`;
  - CREATE per transaction on disk: one CREATE per autocommit statement, and
    one per BEGIN/COMMIT transaction, into a table of the given size
    (SQLite: one INSERT per transaction, WAL mode, synchronous=FULL, on the
    same disk).
Lookup tables are loaded by COPY from a CSV file (SQLite by executemany).
Prints microseconds per operation and the ratio tolv / SQLite.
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


def tolv_table(directory, csv_path):
    db = tolv.Database(directory)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute(f"COPY P FROM '{csv_path}'")
    return db, conn


def sqlite_table(path, rows):
    lite = sqlite3.connect(path, isolation_level=None)
    lite.execute("CREATE TABLE p (id INTEGER PRIMARY KEY, name TEXT)")
    lite.execute("BEGIN")
    lite.executemany("INSERT INTO p VALUES (?, ?)", ((i, f"name_{i}") for i in range(rows)))
    lite.execute("COMMIT")
    return lite


def interleaved(tolv_run, lite_run, ops):
    """Median microseconds per operation of each side, runs interleaved."""
    t_times, l_times = [], []
    for _ in range(RUNS):
        for run, times in ((tolv_run, t_times), (lite_run, l_times)):
            start = time.perf_counter()
            run()
            times.append((time.perf_counter() - start) * 1e6 / ops)
    return statistics.median(t_times), statistics.median(l_times)


def report(name, t_us, l_us):
    print(f"{name:44s} tolv {t_us:10.1f} us   sqlite {l_us:8.1f} us   ratio {t_us / l_us:7.1f}x", flush=True)


def lookups(sizes, n_lookups, work):
    for rows in sizes:
        csv_path = os.path.join(work, f"p{rows}.csv")
        write_csv(csv_path, rows)
        db, conn = tolv_table(":memory:", csv_path)
        lite = sqlite_table(":memory:", rows)
        key = rows // 2
        expected = f"name_{key}"
        assert conn.execute(f"MATCH (p:P) WHERE p.id = {key} RETURN p.name").get_all() == [[expected]]

        fixed_text = f"MATCH (p:P) WHERE p.id = {key} RETURN p.name"
        sql = "SELECT name FROM p WHERE id = ?"

        def tolv_same():
            for _ in range(n_lookups):
                conn.execute(fixed_text).get_all()

        def lite_same():
            for _ in range(n_lookups):
                lite.execute(sql, (key,)).fetchall()

        report(f"lookup same text, {rows:,} rows", *interleaved(tolv_same, lite_same, n_lookups))

        keys = [(i * 7919) % rows for i in range(n_lookups)]
        param_text = "MATCH (p:P) WHERE p.id = $k RETURN p.name"

        def tolv_new():
            for k in keys:
                conn.execute(param_text, {"k": k}).get_all()

        def lite_new():
            for k in keys:
                lite.execute(sql, (k,)).fetchall()

        report(f"lookup new key via params, {rows:,} rows", *interleaved(tolv_new, lite_new, n_lookups))

        assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[rows]]
        counts = 20
        report(f"count(*), {rows:,} rows",
               *interleaved(lambda: [conn.execute("MATCH (p:P) RETURN count(*)").get_all() for _ in range(counts)],
                            lambda: [lite.execute("SELECT count(*) FROM p").fetchall() for _ in range(counts)],
                            counts))
        conn.close()
        db.close()
        lite.close()


def creates(sizes, n_creates, work):
    for rows in sizes:
        csv_path = os.path.join(work, f"c{rows}.csv")
        write_csv(csv_path, rows)
        t_dir = os.path.join(work, f"tolv{rows}")
        db, conn = tolv_table(t_dir, csv_path)
        l_path = os.path.join(work, f"lite{rows}.db")
        lite = sqlite_table(l_path, rows)
        lite.execute("PRAGMA journal_mode=WAL")
        lite.execute("PRAGMA synchronous=FULL")
        next_id = [rows]

        def tolv_auto():
            for _ in range(n_creates):
                conn.execute(f"CREATE (:P {{id: {next_id[0]}, name: 'x'}})")
                next_id[0] += 1

        def tolv_txn():
            for _ in range(n_creates):
                conn.execute("BEGIN TRANSACTION")
                conn.execute(f"CREATE (:P {{id: {next_id[0]}, name: 'x'}})")
                conn.execute("COMMIT")
                next_id[0] += 1

        lite_next = [rows]

        def lite_one():
            for _ in range(n_creates):
                lite.execute("BEGIN")
                lite.execute("INSERT INTO p VALUES (?, 'x')", (lite_next[0],))
                lite.execute("COMMIT")
                lite_next[0] += 1

        report(f"CREATE per autocommit, disk, {rows:,} rows", *interleaved(tolv_auto, lite_one, n_creates))
        report(f"CREATE per BEGIN/COMMIT, disk, {rows:,} rows", *interleaved(tolv_txn, lite_one, n_creates))
        conn.close()
        db.close()
        lite.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes and counts (a smoke run)")
    parser.add_argument("--dir", default=None, help="directory for the on-disk databases (default: a temp dir)")
    args = parser.parse_args()
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        if args.quick:
            lookups([10_000], 200, work)
            creates([1_000], 5, work)
        else:
            lookups([100_000, 1_000_000], 10_000, work)
            creates([10_000, 100_000, 1_000_000], 30, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
