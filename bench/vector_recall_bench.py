"""Vector index recall after rows' vectors change, against a fresh build.

Run: PYTHONPATH=build/python python3 bench/vector_recall_bench.py [--sizes 2000 20000] [--dims 16 64]

For each size and dimension: a table V(id, e DOUBLE[dim]) of random normal
vectors (fixed seed) gets a vector index (l2), then a share of its rows
(10%, 50%, 100%) takes new random vectors by SET, in five statements; or
(kind "delete+create") that share of rows is deleted and as many new rows
are created, again in five statements each. Reported: recall@10 of
`vector_similarity_scan` over 200 random queries against the exact answer
over the live rows (numpy), for the index after the changes ("changed") and
for an index built afresh over the same final rows in a new database
("fresh"), and the mean time of the change statements per changed row
(wall clock: compare only runs side by side).
"""
import argparse
import time

import numpy as np

import tolv

K = 10
QUERIES = 200
STATEMENTS = 5


def recall(conn, ids, vectors, queries):
    hits = 0
    for q in queries:
        d = ((vectors - q) ** 2).sum(1)
        exact = set(ids[np.argsort(d, kind="stable")[:K]].tolist())
        rows = conn.execute("CALL vector_similarity_scan('V', 'e', $q, $k) RETURN *",
                            {"q": q.tolist(), "k": K}).get_all()
        hits += len(exact & {row[0] for row in rows})
    return hits / (K * len(queries))


def table(vectors, ids, dim):
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.query(f"CREATE NODE TABLE V(id INT64, e DOUBLE[{dim}], PRIMARY KEY(id))")
    conn.execute("UNWIND $rows AS r CREATE (:V {id: r.id, e: r.e})",
                 {"rows": [{"id": int(i), "e": v.tolist()} for i, v in zip(ids, vectors)]})
    conn.query(f"CREATE VECTOR INDEX vi ON (V.e) WITH (metric=l2, dims={dim})")
    return conn


def run(n, dim, share, kind, seed=11):
    rng = np.random.default_rng(seed)
    vectors = rng.standard_normal((n, dim))
    ids = np.arange(n)
    queries = rng.standard_normal((QUERIES, dim))
    conn = table(vectors, ids, dim)
    chosen = rng.permutation(n)[: int(n * share)]
    new = rng.standard_normal((len(chosen), dim))
    spent = 0.0
    for part in np.array_split(np.arange(len(chosen)), STATEMENTS):
        rows = chosen[part]
        start = time.perf_counter()
        if kind == "set":
            conn.execute("UNWIND $m AS m MATCH (d:V) WHERE d.id = m.i SET d.e = m.v",
                         {"m": [{"i": int(i), "v": new[j].tolist()} for i, j in zip(rows, part)]})
        else:
            conn.execute("MATCH (d:V) WHERE d.id IN $ids DELETE d", {"ids": [int(i) for i in rows]})
            conn.execute("UNWIND $rows AS r CREATE (:V {id: r.id, e: r.e})",
                         {"rows": [{"id": int(n + j), "e": new[j].tolist()} for j in part]})
        spent += time.perf_counter() - start
    if kind == "set":
        vectors[chosen] = new
    else:
        keep = np.ones(n, dtype=bool)
        keep[chosen] = False
        vectors = np.concatenate([vectors[keep], new])
        ids = np.concatenate([ids[keep], n + np.arange(len(chosen))])
    changed = recall(conn, ids, vectors, queries)
    fresh = recall(table(vectors, ids, dim), ids, vectors, queries)
    per_row_us = spent / max(1, len(chosen)) * 1e6
    return changed, fresh, per_row_us


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[2000, 20000])
    parser.add_argument("--dims", type=int, nargs="+", default=[16, 64])
    parser.add_argument("--shares", type=float, nargs="+", default=[0.1, 0.5, 1.0])
    parser.add_argument("--kinds", nargs="+", default=["set", "delete+create"])
    args = parser.parse_args()
    print(f"{'rows':>6} {'dim':>4} {'kind':>13} {'share':>6} {'changed':>8} {'fresh':>6} {'us/row':>8}")
    for n in args.sizes:
        for dim in args.dims:
            for kind in args.kinds:
                for share in args.shares:
                    changed, fresh, us = run(n, dim, share, kind)
                    print(f"{n:>6} {dim:>4} {kind:>13} {share:>6.0%} {changed:>8.3f} {fresh:>6.3f} {us:>8.0f}",
                          flush=True)


if __name__ == "__main__":
    main()
