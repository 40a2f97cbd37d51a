"""Per-statement cost of single-row CREATEs into a table with a vector index.

Run on demand, after `make build`:
    PYTHONPATH=build/python python3 bench/vector_upkeep_bench.py [--rows 10000] [--dim 32]

Loads a node table by --rows single-row CREATE statements, each with a
vector of --dim random numbers, through Connection.execute with parameters,
once with a vector index over the column (created on the empty table, so
every row reaches the index through the upkeep after its statement) and once
without. Prints the mean and median time per statement of every thousand, the
first and the last among them: with the upkeep doing work per changed row, the last thousand
should cost about what the first did (the index's own insert grows only with
the logarithm of its size).

With --sets N, N single-row SETs follow the load, each giving a random row a
new random vector (a re-embedding), and their mean, median and largest time
per statement are printed: the upkeep inserts the row's new vector in place
and rebuilds the graph from the rows when the entry node's vector changes or
a quarter of the graph has changed since the last build.
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy as np

import tolv

BLOCK = 1000


def load(folder, name, rows, vectors, indexed, sets=0):
    db = tolv.Database(os.path.join(folder, name))
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))")
    if indexed:
        conn.query(f"CREATE VECTOR INDEX vi ON (V.emb) WITH (metric=l2, dims={vectors.shape[1]})")
    times = []
    for i in range(rows):
        params = {"id": i, "emb": vectors[i].tolist()}
        start = time.perf_counter()
        conn.execute("CREATE (:V {id: $id, emb: $emb})", params)
        times.append(time.perf_counter() - start)
    if indexed:
        q = ", ".join(repr(float(x)) for x in vectors[rows - 1])
        found = conn.query(f"CALL vector_similarity_scan('V', 'emb', [{q}], 1)").get_all()
        assert found[0][0] == rows - 1, found[0]
    set_times = []
    rng = np.random.default_rng(5)
    for _ in range(sets):
        params = {"id": int(rng.integers(rows)), "emb": rng.standard_normal(vectors.shape[1]).tolist()}
        start = time.perf_counter()
        conn.execute("MATCH (v:V) WHERE v.id = $id SET v.emb = $emb", params)
        set_times.append(time.perf_counter() - start)
    db.close()
    return times, set_times


def summary(times):
    return statistics.mean(times) * 1e6, statistics.median(times) * 1e6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--dim", type=int, default=32)
    parser.add_argument("--sets", type=int, default=0)
    args = parser.parse_args()
    vectors = np.random.default_rng(3).standard_normal((args.rows, args.dim))
    print(f"{args.rows} single-row CREATEs, vectors of dimension {args.dim}")
    print(f"{'table':>12} {'rows':>13} {'mean us':>9} {'median us':>10}")
    with tempfile.TemporaryDirectory() as folder:
        for name, indexed in (("indexed", True), ("no index", False)):
            times, set_times = load(folder, name.replace(" ", "_"), args.rows, vectors, indexed, args.sets)
            # Every thousand, so a slow stretch in the middle (the disk's
            # sync times vary with the machine's load) is seen as such.
            for start in range(0, args.rows, BLOCK):
                mean, median = summary(times[start:start + BLOCK])
                label = f"{start}-{min(start + BLOCK, args.rows) - 1}"
                print(f"{name:>12} {label:>13} {mean:>9.1f} {median:>10.1f}")
            if set_times:
                mean, median = summary(set_times)
                print(f"{name:>12} {'SET x' + str(len(set_times)):>13} {mean:>9.1f} {median:>10.1f}"
                      f"  largest {max(set_times) * 1e6:.1f} us")


if __name__ == "__main__":
    main()
