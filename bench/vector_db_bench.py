"""Vector search through tolv.Database against hnswlib on the same data.

Run on demand, after `make build`:
    PYTHONPATH=build/python python3 bench/vector_db_bench.py [--n 100000] [--queries 200]

Data: 100 cluster centres drawn from N(0, 1) per coordinate, dimension 128,
points spread round them with deviation --spread (as bench/hnsw_bench does).
The points are written to a Parquet file (id INT64, emb list<double>) and
loaded into a node table with COPY FROM; CREATE VECTOR INDEX (metric l2, the
squared distance) is timed as the build. Each query is one statement
    CALL vector_similarity_scan('V', 'emb', [...], 10)
run through Connection.query and read back with get_all(), timed one at a
time (the statement text is made before the clock starts). hnswlib builds
with the same M (16, so 32 on level 0) and efConstruction (200) on one
thread and queries one vector at a time with ef 50 (tolv explores
max(k, 50) wide). Recall@10 of both is measured against exact search: numpy
for every query, checked against tolv.knn.knn_search on a few of them.

Reported: load, build and per-query times, recall@10, the ratios tolv /
hnswlib, and the per-query cost of the statement path without the search
(the same CALL over a one-row table).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

import hnswlib
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import tolv

K = 10
DIM = 128
CLUSTERS = 100


def make_data(n, nq, spread, seed=7):
    rng = np.random.default_rng(seed)
    centres = rng.standard_normal((CLUSTERS, DIM))
    points = centres[rng.integers(0, CLUSTERS, n)] + rng.normal(0.0, spread, (n, DIM))
    queries = centres[rng.integers(0, CLUSTERS, nq)] + rng.normal(0.0, spread, (nq, DIM))
    return points, queries


def exact_top_k(points, queries):
    d = (points * points).sum(1)[None, :] - 2.0 * queries @ points.T + (queries * queries).sum(1)[:, None]
    top = np.argsort(d, axis=1)[:, :K]
    return [set(row.tolist()) for row in top]


def check_truth_with_knn(points, queries, truth, count):
    vectors = points.tolist()
    agree = 0
    for i in range(min(count, len(queries))):
        found = tolv.knn.knn_search(vectors, queries[i].tolist(), K, "l2")
        agree += len(truth[i] & {idx for idx, _ in found})
    return agree / (min(count, len(queries)) * K)


def number_text(x):
    # Positional digits: the grammar reads no exponent form.
    return np.format_float_positional(float(x), unique=True, trim="0")


def scan_text(table, q):
    return f"CALL vector_similarity_scan('{table}', 'emb', [{', '.join(number_text(x) for x in q)}], {K})"


def time_queries(conn, texts):
    times, answers = [], []
    for text in texts:
        start = time.perf_counter()
        rows = conn.query(text).get_all()
        times.append(time.perf_counter() - start)
        answers.append(rows)
    return times, answers


def run_tolv(points, queries, truth, folder):
    n = len(points)
    path = os.path.join(folder, "points.parquet")
    emb = pa.array(list(points), type=pa.list_(pa.float64()))
    pq.write_table(pa.table({"id": pa.array(np.arange(n), pa.int64()), "emb": emb}), path)

    db = tolv.Database(os.path.join(folder, "db"))
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))")
    start = time.perf_counter()
    conn.query(f"COPY V FROM '{path}'")
    load_s = time.perf_counter() - start
    start = time.perf_counter()
    conn.query(f"CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims={DIM})")
    build_s = time.perf_counter() - start

    texts = [scan_text("V", q) for q in queries]
    time_queries(conn, texts[:5])  # warm the plan path and the caches
    times, answers = time_queries(conn, texts)
    hits = sum(len(truth[i] & {row[0] for row in answers[i]}) for i in range(len(queries)))

    # The statement path alone: the same CALL text over a one-row table.
    conn.query("CREATE NODE TABLE One(id INT64, emb DOUBLE[], PRIMARY KEY(id))")
    conn.query(f"CREATE (:One {{id: 0, emb: [{', '.join(['0.5'] * DIM)}]}})")
    conn.query(f"CREATE VECTOR INDEX vi_one ON (One.emb) WITH (metric=l2, dims={DIM})")
    path_times, _ = time_queries(conn, [scan_text("One", q) for q in queries])
    db.close()
    return {"load_s": load_s, "build_s": build_s, "query_us": statistics.median(times) * 1e6,
            "path_us": statistics.median(path_times) * 1e6, "recall": hits / (len(queries) * K)}


def run_hnswlib(points, queries, truth):
    n, dim = points.shape
    index = hnswlib.Index(space="l2", dim=dim)
    index.init_index(max_elements=n, M=16, ef_construction=200, random_seed=100)
    index.set_num_threads(1)
    data = np.ascontiguousarray(points, dtype=np.float32)
    start = time.perf_counter()
    index.add_items(data, np.arange(n), num_threads=1)
    build_s = time.perf_counter() - start
    index.set_ef(50)
    q = np.ascontiguousarray(queries, dtype=np.float32)
    times, hits = [], 0
    for i in range(len(queries)):
        start = time.perf_counter()
        labels, _ = index.knn_query(q[i:i + 1], k=K, num_threads=1)
        times.append(time.perf_counter() - start)
        hits += len(truth[i] & set(labels[0].tolist()))
    return {"build_s": build_s, "query_us": statistics.median(times) * 1e6, "recall": hits / (len(queries) * K)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--queries", type=int, default=200)
    parser.add_argument("--spread", type=float, default=0.35)
    parser.add_argument("--knn-checks", type=int, default=3)
    args = parser.parse_args()

    points, queries = make_data(args.n, args.queries, args.spread)
    truth = exact_top_k(points, queries)
    if args.knn_checks > 0:
        print(f"exact search: numpy agrees with tolv.knn.knn_search on "
              f"{check_truth_with_knn(points, queries, truth, args.knn_checks):.3f} of the top {K}")
    with tempfile.TemporaryDirectory() as folder:
        ours = run_tolv(points, queries, truth, folder)
    theirs = run_hnswlib(points, queries, truth)

    print(f"{args.n} vectors of dimension {DIM}, {args.queries} queries, spread {args.spread}")
    print(f"tolv: COPY FROM Parquet {ours['load_s']:.2f} s")
    print(f"{'side':>8} {'recall@10':>10} {'build s':>9} {'query us':>9}")
    for side, r in (("tolv", ours), ("hnswlib", theirs)):
        print(f"{side:>8} {r['recall']:>10.3f} {r['build_s']:>9.2f} {r['query_us']:>9.1f}")
    print(f"{'ratio':>8} {'':>10} {ours['build_s'] / theirs['build_s']:>9.2f} "
          f"{ours['query_us'] / theirs['query_us']:>9.2f}")
    print(f"tolv statement path without the search (one-row table): {ours['path_us']:.1f} us per query")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
