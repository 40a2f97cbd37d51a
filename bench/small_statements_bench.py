"""Small statements from Python: tolv against SQLite in one run.

Run: PYTHONPATH=build/python python3 bench/small_statements_bench.py [--quick]

Workloads (each a median of five runs, tolv and SQLite interleaved run by
run, so both see the same load on a shared machine):
  - lookup, same text: 10,000 primary-key lookups by one statement text
    (SQLite: one prepared statement with the same parameter), per size;
  - lookup, new key: 10,000 lookups, a new key each call through `params`
    (SQLite: `?` with a new value);
  - lookup, rows not in key order: the same over a 1M-row table whose ids
    are loaded shuffled (no zone map skips a key);
  - count(*): `MATCH (p:P) RETURN count(*)` against `SELECT count(*)`;
  - vector query: `CALL vector_similarity_scan('V', 'emb', $q, 10)` with the
    128-number query vector as a parameter (and, for comparison, written
    into the text), 100,000 vectors (a 1,000-query run against hnswlib's
    knn_query with the same M, efConstruction and ef; per query); with
    --float32 the data is rounded to float32 first. The scan answers each
    hit's row with its vector, knn_query ids and distances only, so a third
    row compares equal work: hnswlib's knn_query followed by get_items of
    the hits as Python lists;
  - CREATE per transaction on disk: one CREATE per autocommit statement, and
    one per BEGIN/COMMIT transaction, into a table of the given size
    (SQLite: one INSERT per transaction, WAL mode, synchronous=FULL, on the
    same disk); and CREATEs inside one open transaction with one COMMIT at
    the end (SQLite: INSERTs between one BEGIN and COMMIT), per CREATE;
    then the per-autocommit and open-transaction rows again with the values
    passed as `$id`/`$name` parameters (one plan for every value).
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


def write_csv(path, rows, shuffled=False):
    # Shuffled: ids in a fixed pseudo-random order (a multiplicative
    # permutation), so no node group's zone map can skip a key.
    ids = ((i * 2_654_435_761) % rows for i in range(rows)) if shuffled else range(rows)
    with open(path, "w") as f:
        f.write("id,name\n")
        f.writelines(f"{i},name_{i}\n" for i in ids)


def fresh_keys(rows):
    """Keys spread over the table, none repeated within `rows` calls (so no
    run finds its statement texts in a plan cache from the run before)."""
    i = 0
    while True:
        yield (i * 7919 + 1) % rows
        i += 1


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


def report(name, t_us, l_us, peer="sqlite"):
    print(f"{name:48s} tolv {t_us:10.1f} us   {peer} {l_us:8.1f} us   ratio {t_us / l_us:7.1f}x", flush=True)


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

        t_keys, l_keys = fresh_keys(rows), fresh_keys(rows)
        param_text = "MATCH (p:P) WHERE p.id = $k RETURN p.name"

        def tolv_new():
            for _ in range(n_lookups):
                conn.execute(param_text, {"k": next(t_keys)}).get_all()

        def lite_new():
            for _ in range(n_lookups):
                lite.execute(sql, (next(l_keys),)).fetchall()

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


def shuffled_lookups(rows, n_lookups, work):
    csv_path = os.path.join(work, f"s{rows}.csv")
    write_csv(csv_path, rows, shuffled=True)
    db, conn = tolv_table(":memory:", csv_path)
    lite = sqlite_table(":memory:", rows)
    t_keys, l_keys = fresh_keys(rows), fresh_keys(rows)
    text = "MATCH (p:P) WHERE p.id = $k RETURN p.name"
    assert conn.execute(text, {"k": 12345 % rows}).get_all() == [[f"name_{12345 % rows}"]]
    sql = "SELECT name FROM p WHERE id = ?"
    report(f"lookup new key, rows not in key order, {rows:,}",
           *interleaved(lambda: [conn.execute(text, {"k": next(t_keys)}).get_all() for _ in range(n_lookups)],
                        lambda: [lite.execute(sql, (next(l_keys),)).fetchall() for _ in range(n_lookups)],
                        n_lookups))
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

        def tolv_open_txn():
            conn.execute("BEGIN TRANSACTION")
            for _ in range(n_creates):
                conn.execute(f"CREATE (:P {{id: {next_id[0]}, name: 'x'}})")
                next_id[0] += 1
            conn.execute("COMMIT")

        def tolv_open_txn_params():
            conn.execute("BEGIN TRANSACTION")
            for _ in range(n_creates):
                conn.execute("CREATE (:P {id: $id, name: $name})", {"id": next_id[0], "name": "x"})
                next_id[0] += 1
            conn.execute("COMMIT")

        def tolv_auto_params():
            for _ in range(n_creates):
                conn.execute("CREATE (:P {id: $id, name: $name})", {"id": next_id[0], "name": "x"})
                next_id[0] += 1

        def lite_open_txn():
            lite.execute("BEGIN")
            for _ in range(n_creates):
                lite.execute("INSERT INTO p VALUES (?, 'x')", (lite_next[0],))
                lite_next[0] += 1
            lite.execute("COMMIT")

        report(f"CREATE per autocommit, disk, {rows:,} rows", *interleaved(tolv_auto, lite_one, n_creates))
        report(f"CREATE per BEGIN/COMMIT, disk, {rows:,} rows", *interleaved(tolv_txn, lite_one, n_creates))
        report(f"CREATE in one open transaction, {rows:,} rows", *interleaved(tolv_open_txn, lite_open_txn, n_creates))
        report(f"CREATE with $params per autocommit, disk, {rows:,} rows", *interleaved(tolv_auto_params, lite_one, n_creates))
        report(f"CREATE with $params in one open transaction, {rows:,} rows",
               *interleaved(tolv_open_txn_params, lite_open_txn, n_creates))
        conn.close()
        db.close()
        lite.close()


def vectors(n, n_queries, work, float32=False):
    import hnswlib
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    dim, k = 128, 10
    rng = np.random.default_rng(7)
    centres = rng.standard_normal((100, dim))
    points = centres[rng.integers(0, 100, n)] + rng.normal(0.0, 0.35, (n, dim))
    queries = centres[rng.integers(0, 100, n_queries)] + rng.normal(0.0, 0.35, (n_queries, dim))
    if float32:
        # Float32 data (as embeddings usually come): both sides index the very same values.
        points = points.astype(np.float32).astype(np.float64)
        queries = queries.astype(np.float32).astype(np.float64)
    path = os.path.join(work, "v.parquet")
    pq.write_table(pa.table({"id": pa.array(np.arange(n), pa.int64()),
                             "emb": pa.array(list(points), type=pa.list_(pa.float64()))}), path)
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute(f"CREATE NODE TABLE V(id INT64, emb DOUBLE[{dim}], PRIMARY KEY(id))")
    conn.execute(f"COPY V FROM '{path}'")
    conn.execute(f"CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims={dim})")
    index = hnswlib.Index(space="l2", dim=dim)
    index.init_index(max_elements=n, M=16, ef_construction=200, random_seed=100)
    index.set_num_threads(1)
    index.add_items(np.ascontiguousarray(points, dtype=np.float32), np.arange(n), num_threads=1)
    index.set_ef(50)

    as_lists = [q.tolist() for q in queries]
    as_f32 = [np.ascontiguousarray(q[None, :], dtype=np.float32) for q in queries]
    texts = [f"CALL vector_similarity_scan('V', 'emb', [{', '.join(repr(x) for x in q)}], {k})" for q in as_lists]
    param_text = f"CALL vector_similarity_scan('V', 'emb', $q, {k})"
    assert len(conn.execute(param_text, {"q": as_lists[0]}).get_all()) == k

    def tolv_params():
        for q in as_lists:
            conn.execute(param_text, {"q": q}).get_all()

    def tolv_text():
        for text in texts:
            conn.execute(text).get_all()

    def hnsw():
        for q in as_f32:
            index.knn_query(q, k=k, num_threads=1)

    # The scan answers each hit's row, its vector included, while knn_query
    # answers ids and distances only: for the same work hnswlib also hands
    # over the hits' vectors, as Python lists.
    def hnsw_with_vectors():
        for q in as_f32:
            labels, _ = index.knn_query(q, k=k, num_threads=1)
            index.get_items(labels[0], return_type="list")

    kind = ", float32 data" if float32 else ""
    report(f"vector query, $q parameter, {n:,} x {dim}{kind}", *interleaved(tolv_params, hnsw, n_queries), "hnswlib")
    report(f"vector query, vector in the text, {n:,} x {dim}{kind}", *interleaved(tolv_text, hnsw, n_queries),
           "hnswlib")
    report(f"vector query, $q, hnswlib with the hits' vectors, {n:,} x {dim}{kind}",
           *interleaved(tolv_params, hnsw_with_vectors, n_queries), "hnswlib")
    conn.close()
    db.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes and counts (a smoke run)")
    parser.add_argument("--dir", default=None, help="directory for the on-disk databases (default: a temp dir)")
    parser.add_argument("--parts", default="lookups,shuffled,vectors,creates", help="comma-separated workloads to run")
    parser.add_argument("--create-sizes", default="10000,100000,1000000", help="table sizes of the CREATE workloads")
    parser.add_argument("--float32", action="store_true",
                        help="vector workload: data rounded to float32 (both sides index the same values)")
    parser.add_argument("--shuffled-lookups", type=int, default=200,
                        help="lookups per run on the table not in key order (a full scan each without the index)")
    args = parser.parse_args()
    parts = args.parts.split(",")
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        if "lookups" in parts:
            lookups([10_000] if args.quick else [100_000, 1_000_000], 200 if args.quick else 10_000, work)
        if "shuffled" in parts:
            shuffled_lookups(10_000 if args.quick else 1_000_000, 20 if args.quick else args.shuffled_lookups, work)
        if "vectors" in parts:
            vectors(5_000 if args.quick else 100_000, 100 if args.quick else 1_000, work, args.float32)
        if "creates" in parts:
            sizes = [1_000] if args.quick else [int(n) for n in args.create_sizes.split(",")]
            creates(sizes, 5 if args.quick else 30, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
