"""Full-text index build and BM25 queries against SQLite FTS5, same texts.

Writes 100,000 generated documents (Zipf-distributed pseudo-words, 20 to 80
words each) and 100 two-word queries, runs the C++ benchmark `fts_bench`
(built by `make bench` into build-bench/) on them, then times Python's
sqlite3 with an FTS5 table on the same texts: the build (insert of all
documents into the FTS5 table, one transaction) and the 100 queries (every
matching document with its bm25 score, best first, fetched into Python), and
prints both sides and their ratios.

The engine side runs each query as `score_fts_query` (catch-up check, term
pipeline, BM25 over the postings, sort, result chunk); the FTS5 side as
    SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH 'a OR b' ORDER BY bm25(docs)

When the `tolv` module runs queries (build/python on the path, or installed),
the same corpus is also timed through `tolv.Database`: COPY FROM of the
documents into a node table, CREATE FTS INDEX, and the 100 queries as
    MATCH (d:Doc) USING FTS INDEX i ('a b') RETURN d.id
fetched into Python (the statement layer, planner and node scan included).

Usage: python3 bench/fts_bench.py [path/to/fts_bench] [--docs N] [--module-dir DIR]
"""

import argparse
import bisect
import csv
import gc
import json
import math
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYLLABLES = ["ka", "lo", "mi", "ne", "ru", "ta", "po", "shi", "ven", "dor", "al", "ex",
             "ion", "ing", "er", "ful", "ly", "ness", "bo", "gra", "tre", "sun", "mar", "quo"]


def generate(docs, seed=42):
    rng = random.Random(seed)
    vocabulary = []
    for i in range(30000):
        word = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        vocabulary.append(f"{word}{i % 7}")
    cum = []
    total = 0.0
    for rank in range(1, len(vocabulary) + 1):
        total += 1.0 / rank
        cum.append(total)
    texts = []
    for _ in range(docs):
        n = rng.randint(20, 80)
        words = rng.choices(vocabulary, cum_weights=cum, k=n)
        parts = []
        for k, w in enumerate(words):
            if k:
                parts.append(". " if k % 9 == 0 else " ")
            parts.append(w)
        texts.append("".join(parts))
    queries = []
    for _ in range(100):
        ranks = [int(math.exp(math.log(10) + rng.random() * math.log(500))) for _ in range(2)]
        queries.append(f"{vocabulary[ranks[0]]} {vocabulary[ranks[1]]}")
    return texts, queries


def time_engine(binary, docs_path, queries_path):
    env = dict(os.environ, TOLV_FTS_BENCH_DOCS=docs_path, TOLV_FTS_BENCH_QUERIES=queries_path)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    report = json.loads(out.stdout)
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for bench in report["benchmarks"]:
        times[bench["name"].split("/")[0]] = (bench["real_time"] * units[bench["time_unit"]], bench)
    return times


def time_fts5(texts, queries, repeats):
    best_build = None
    best_queries = None
    rows = 0
    for _ in range(repeats):
        gc.collect()
        con = sqlite3.connect(":memory:")
        start = time.perf_counter()
        con.execute("CREATE VIRTUAL TABLE docs USING fts5(body)")
        with con:
            con.executemany("INSERT INTO docs(rowid, body) VALUES (?, ?)", enumerate(texts))
        build = time.perf_counter() - start
        start = time.perf_counter()
        rows = 0
        for q in queries:
            match = " OR ".join(q.split())
            result = con.execute("SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ? ORDER BY bm25(docs)",
                                 (match,)).fetchall()
            rows += len(result)
        elapsed = time.perf_counter() - start
        con.close()
        best_build = build if best_build is None else min(best_build, build)
        best_queries = elapsed if best_queries is None else min(best_queries, elapsed)
    return best_build, best_queries, rows


def load_tolv(module_dir):
    """The tolv module when it runs queries, else None (with the reason)."""
    if module_dir not in sys.path:
        sys.path.insert(0, module_dir)
    try:
        import tolv
    except ImportError as error:
        return None, f"tolv not importable ({error})"
    db = tolv.Database(":memory:")
    try:
        tolv.Connection(db).query("RETURN 1")
    except RuntimeError as error:
        return None, f"tolv does not run queries yet ({error})"
    finally:
        db.close()
    return tolv, None


def time_tolv(tolv, texts, queries, repeats):
    best_build = None
    best_queries = None
    rows = 0
    for _ in range(repeats):
        gc.collect()
        with tempfile.TemporaryDirectory() as tmp:
            csv_path = os.path.join(tmp, "docs.csv")
            with open(csv_path, "w", newline="") as f:
                writer = csv.writer(f)
                writer.writerow(["id", "body"])
                writer.writerows(enumerate(texts))
            db = tolv.Database(os.path.join(tmp, "db"))
            conn = tolv.Connection(db)
            conn.query("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
            conn.query(f"COPY Doc FROM '{csv_path}' (HEADER true)")
            start = time.perf_counter()
            conn.query("CREATE FTS INDEX i ON (Doc.body)")
            build = time.perf_counter() - start
            start = time.perf_counter()
            rows = 0
            for q in queries:
                rows += len(conn.query(f"MATCH (d:Doc) USING FTS INDEX i ('{q}') RETURN d.id").get_all())
            elapsed = time.perf_counter() - start
            db.close()
        best_build = build if best_build is None else min(best_build, build)
        best_queries = elapsed if best_queries is None else min(best_queries, elapsed)
    return best_build, best_queries, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build-bench", "fts_bench"))
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--module-dir", default=os.path.join(ROOT, "build", "python"))
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        sys.exit(f"{args.binary} not found: run `make bench` first")
    texts, queries = generate(args.docs)
    with tempfile.TemporaryDirectory() as tmp:
        docs_path = os.path.join(tmp, "docs.txt")
        queries_path = os.path.join(tmp, "queries.txt")
        with open(docs_path, "w") as f:
            f.write("\n".join(texts) + "\n")
        with open(queries_path, "w") as f:
            f.write("\n".join(queries) + "\n")
        size_mb = os.path.getsize(docs_path) / 1e6
        engine = time_engine(args.binary, docs_path, queries_path)
    fts5_build, fts5_queries, fts5_rows = time_fts5(texts, queries, args.repeats)

    insert_s = engine["BM_FtsSourceInsert"][0]
    build_s = engine["BM_FtsBuild"][0]
    queries_s, qbench = engine["BM_FtsQueries100"]
    uncached_s = engine["BM_FtsQueries100Uncached"][0]
    print(f"corpus: {len(texts)} documents, {size_mb:.1f} MB, {len(queries)} queries")
    print(f"engine insert into source table:     {insert_s * 1e3:8.1f} ms")
    print(f"engine build_fts_index:              {build_s * 1e3:8.1f} ms")
    print(f"engine 100 queries (term map cached): {queries_s * 1e3:7.1f} ms  ({int(qbench['rows'])} rows)")
    print(f"engine 100 queries (no term cache):   {uncached_s * 1e3:7.1f} ms")
    print(f"FTS5 build (insert + index):         {fts5_build * 1e3:8.1f} ms")
    print(f"FTS5 100 queries (bm25, fetched):    {fts5_queries * 1e3:8.1f} ms  ({fts5_rows} rows)")
    print(f"ratio build  FTS5 / engine (build only):     {fts5_build / build_s:.2f}x")
    print(f"ratio build  FTS5 / engine (insert + build): {fts5_build / (insert_s + build_s):.2f}x")
    print(f"ratio queries FTS5 / engine:                 {fts5_queries / queries_s:.2f}x")

    tolv, missing = load_tolv(args.module_dir)
    if tolv is None:
        print(f"tolv.Database: skipped, {missing}")
        return
    tolv_build, tolv_queries, tolv_rows = time_tolv(tolv, texts, queries, args.repeats)
    print(f"tolv.Database CREATE FTS INDEX:      {tolv_build * 1e3:8.1f} ms")
    print(f"tolv.Database 100 queries (MATCH):   {tolv_queries * 1e3:8.1f} ms  ({tolv_rows} rows)")
    print(f"ratio build  FTS5 / tolv.Database:           {fts5_build / tolv_build:.2f}x")
    print(f"ratio queries FTS5 / tolv.Database:          {fts5_queries / tolv_queries:.2f}x")


if __name__ == "__main__":
    main()
