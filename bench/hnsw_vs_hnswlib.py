"""HNSW vector index: tolv (bench/hnsw_bench) against hnswlib on the same data.

Run on demand, after `make bench`:
    python3 bench/hnsw_vs_hnswlib.py [--spread 35 100] [--n 100000]

The C++ benchmark generates the clustered data (100 centres, dimension 128,
points spread round them by the given deviation in hundredths), builds the
index, times one query at a time and measures recall@10; it also writes the
data to a temporary folder, from which hnswlib builds its index with the same
M (16, so 32 on level 0), efConstruction (200) and query breadth (50: tolv
explores max(k, 50) wide). Both build on each thread count of --threads (1 and
4 unless given); queries run on one thread. hnswlib stores float32, tolv
float64 (as float32 when every value is one: --float32 rounds the data to
float32 first, as for data handed over as float32 arrays). Reported: recall@10
of both against exact search, and the build and query time ratios tolv /
hnswlib.

On a shared machine, --repeat N runs the sides in turn N times and reports
medians; --bench takes several binaries (say, before and after a change),
reported as tolv, tolv#2, ..., each against the same hnswlib runs.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import hnswlib
import numpy as np

K = 10


def run_tolv(bench, spread, n, folder, threads, float32):
    env = dict(os.environ, TOLV_HNSW_BENCH_DUMP=folder, TOLV_HNSW_BENCH_N=str(n),
               TOLV_HNSW_BENCH_THREADS=str(threads), TOLV_HNSW_BENCH_FLOAT32="1" if float32 else "0")
    out = subprocess.run(
        [bench, f"--benchmark_filter=BM_Hnsw(Build|Query)/{spread}(/|$)", "--benchmark_format=json"],
        env=env, check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b["name"].startswith("BM_HnswBuild"):
            result["build_s"] = b["real_time"]  # unit: seconds
        elif b["name"].startswith("BM_HnswQuery"):
            result["query_us"] = b["real_time"]  # unit: microseconds
            result["recall"] = b["recall@10"]
    return result


def load(folder, spread):
    with open(os.path.join(folder, f"hnsw_{spread}.f64"), "rb") as f:
        n, nq, dim = np.frombuffer(f.read(24), dtype="<u8")
        rest = np.frombuffer(f.read(), dtype="<f8")
    points = rest[: n * dim].reshape(n, dim)
    queries = rest[n * dim:].reshape(nq, dim)
    return points, queries


def exact_top_k(points, queries):
    # Squared distances by expansion; the ranking is all that matters here.
    d = (points * points).sum(1)[None, :] - 2.0 * queries @ points.T + (queries * queries).sum(1)[:, None]
    top = np.argpartition(d, K, axis=1)[:, :K]
    return [set(row) for row in top]


def run_hnswlib(points, queries, truth, threads):
    n, dim = points.shape
    index = hnswlib.Index(space="l2", dim=dim)
    index.init_index(max_elements=n, M=16, ef_construction=200, random_seed=100)
    index.set_num_threads(threads)
    data = np.ascontiguousarray(points, dtype=np.float32)
    start = time.perf_counter()
    index.add_items(data, np.arange(n), num_threads=threads)
    build_s = time.perf_counter() - start
    index.set_ef(50)
    q = np.ascontiguousarray(queries, dtype=np.float32)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        labels, _ = index.knn_query(q, k=K, num_threads=1)
        best = min(best, time.perf_counter() - start)
    hits = sum(len(truth[i] & set(labels[i])) for i in range(len(queries)))
    return {"build_s": build_s, "query_us": best / len(queries) * 1e6, "recall": hits / (len(queries) * K)}


def median_result(runs):
    return {key: statistics.median(r[key] for r in runs) for key in runs[0]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", nargs="+", default=["build-bench/hnsw_bench"])
    parser.add_argument("--spread", type=int, nargs="+", default=[35])
    parser.add_argument("--n", type=int, default=100_000)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--float32", action="store_true",
                        help="round the data to float32 first, so both sides index the very same values")
    args = parser.parse_args()
    names = ["tolv"] + [f"tolv#{i + 1}" for i in range(1, len(args.bench))]
    for name, bench in zip(names, args.bench):
        print(f"{name}: {bench}")
    print(f"{'spread':>6} {'threads':>7} {'side':>8} {'recall@10':>10} {'build s':>9} {'query us':>9}")
    for spread in args.spread:
        for threads in args.threads:
            ours = {name: [] for name in names}
            theirs = []
            truth = None
            for _ in range(args.repeat):
                for name, bench in zip(names, args.bench):
                    with tempfile.TemporaryDirectory() as folder:
                        ours[name].append(run_tolv(bench, spread, args.n, folder, threads, args.float32))
                        if truth is None:
                            points, queries = load(folder, spread)
                            truth = exact_top_k(points, queries)
                theirs.append(run_hnswlib(points, queries, truth, threads))
            peer = median_result(theirs)
            rows = [(name, median_result(runs)) for name, runs in ours.items()] + [("hnswlib", peer)]
            for side, r in rows:
                print(f"{spread:>6} {threads:>7} {side:>8} {r['recall']:>10.3f} {r['build_s']:>9.2f} "
                      f"{r['query_us']:>9.1f}")
            for name in names:
                r = median_result(ours[name])
                label = "ratio" if len(names) == 1 else f"/{name}"
                print(f"{spread:>6} {threads:>7} {label:>8} {'':>10} {r['build_s'] / peer['build_s']:>9.2f} "
                      f"{r['query_us'] / peer['query_us']:>9.2f}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
