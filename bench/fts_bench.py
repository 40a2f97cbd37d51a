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
documents into a node table, then CREATE FTS INDEX (its commit included)
and the 100 queries as
    MATCH (d:Doc) USING FTS INDEX i ('a b') RETURN d.id
fetched into Python (the statement layer, planner and node scan included).
Both sides run in memory and on disk (`--storage`): an in-memory database
against FTS5 in ":memory:", and a database folder against an FTS5 database
file with SQLite's defaults (rollback journal, full sync at commit). The
sides run in turn, run after run, and the medians are printed with the ratio
tolv / FTS5.

Usage: python3 bench/fts_bench.py [path/to/fts_bench] [--docs N] [--repeats N]
                                  [--storage memory disk] [--module-dir DIR]
"""

import argparse
import bisect
import csv
import gc
import json
import math
import os
import random
import shutil
import sqlite3
import statistics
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


def time_fts5(texts, queries, path):
    """One FTS5 build and the queries, in a database at `path` (":memory:",
    or a file with SQLite's defaults: a rollback journal, full sync at
    commit): (build s, queries s, rows)."""
    gc.collect()
    con = sqlite3.connect(path)
    start = time.perf_counter()
    con.execute("CREATE VIRTUAL TABLE docs USING fts5(body)")
    with con:
        con.executemany("INSERT INTO docs(rowid, body) VALUES (?, ?)", enumerate(texts))
    build = time.perf_counter() - start
    start = time.perf_counter()
    rows = 0
    for q in queries:
        match = " OR ".join(q.split())
        rows += len(con.execute("SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ? ORDER BY bm25(docs)",
                                (match,)).fetchall())
    elapsed = time.perf_counter() - start
    con.close()
    return build, elapsed, rows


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


def time_tolv(tolv, texts, queries, csv_path, db_path):
    """One CREATE FTS INDEX (its commit included) after a COPY of the
    documents, and the queries, in a database at `db_path` (":memory:" or a
    folder): (build s, queries s, rows)."""
    gc.collect()
    db = tolv.Database(db_path)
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
    return build, elapsed, rows


def medians(runs):
    return tuple(statistics.median(r[i] for r in runs) for i in range(2)) + (runs[-1][2],)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build-bench", "fts_bench"))
    parser.add_argument("--docs", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--module-dir", default=os.path.join(ROOT, "build", "python"))
    parser.add_argument("--storage", nargs="+", choices=["memory", "disk"], default=["memory", "disk"],
                        help="where both sides keep the index: in memory, or in files with their commit synced")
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

    insert_s = engine["BM_FtsSourceInsert"][0]
    build_s = engine["BM_FtsBuild"][0]
    queries_s, qbench = engine["BM_FtsQueries100"]
    uncached_s = engine["BM_FtsQueries100Uncached"][0]
    print(f"corpus: {len(texts)} documents, {size_mb:.1f} MB, {len(queries)} queries")
    print(f"engine insert into source table:     {insert_s * 1e3:8.1f} ms")
    print(f"engine build_fts_index, one thread:  {build_s * 1e3:8.1f} ms")
    print(f"engine 100 queries (term map cached): {queries_s * 1e3:7.1f} ms  ({int(qbench['rows'])} rows)")
    print(f"engine 100 queries (no term cache):   {uncached_s * 1e3:7.1f} ms")

    tolv, missing = load_tolv(args.module_dir)
    if tolv is None:
        print(f"tolv.Database: skipped, {missing}")
    print(f"medians of {args.repeats} runs, the sides in turn; tolv: CREATE FTS INDEX after a COPY of the documents")
    print(f"{'storage':>8} {'side':>6} {'build ms':>9} {'100 queries ms':>15} {'rows':>8}")
    for storage in args.storage:
        fts5_runs, tolv_runs = [], []
        with tempfile.TemporaryDirectory() as folder:
            csv_path = os.path.join(folder, "docs.csv")
            with open(csv_path, "w", newline="") as f:
                writer = csv.writer(f)
                writer.writerow(["id", "body"])
                writer.writerows(enumerate(texts))
            for run in range(args.repeats):
                on_disk = storage == "disk"
                fts5_path = os.path.join(folder, f"fts5_{run}.db") if on_disk else ":memory:"
                fts5_runs.append(time_fts5(texts, queries, fts5_path))
                if tolv is not None:
                    db_path = os.path.join(folder, f"tolv_{run}") if on_disk else ":memory:"
                    tolv_runs.append(time_tolv(tolv, texts, queries, csv_path, db_path))
                    if on_disk:
                        shutil.rmtree(db_path)
                if on_disk:
                    os.remove(fts5_path)
        fts5 = medians(fts5_runs)
        print(f"{storage:>8} {'FTS5':>6} {fts5[0] * 1e3:>9.1f} {fts5[1] * 1e3:>15.1f} {fts5[2]:>8}")
        if tolv_runs:
            ours = medians(tolv_runs)
            print(f"{storage:>8} {'tolv':>6} {ours[0] * 1e3:>9.1f} {ours[1] * 1e3:>15.1f} {ours[2]:>8}")
            print(f"{storage:>8} {'ratio':>6} {ours[0] / fts5[0]:>9.2f} {ours[1] / fts5[1]:>15.2f}   tolv / FTS5")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
