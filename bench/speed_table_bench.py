"""The speed table in one run: tolv beside networkx, DuckDB (1 and 4
threads) and SQLite at several graph sizes, medians, printed as one table of
ratios tolv time / peer time (above 1: tolv is slower).

Rows (n nodes, 5n edges; the graphs and statements of graph_bench.py and
the loads and reopen of rel_copy_bench.py):
  reach 1..3        one statement per source (100 sources) vs networkx
                    single_source_shortest_path_length(cutoff=3)
  pair length       `*1..6` between 20 pairs at distance <= 4 vs networkx
                    shortest_path_length
  1-hop count       one statement per source (100) vs networkx out_degree
  join count        edges into age > 50, whole graph, vs DuckDB 1 thread
  graph COPY        Parquet nodes (7 columns) + 5x edges into an empty
                    in-memory database vs DuckDB 1 thread
  edge COPY         an edge Parquet file alone (nodes loaded beforehand) vs
                    DuckDB 1 thread and 4 threads; in memory, or with --disk
                    both sides into a database on disk (the timed region
                    includes what each writes before the statement returns)
  new text          1-hop count with the key written into the text, a text
                    never run before on each call (1,000 calls), vs SQLite
                    doing the same (per call)
  reopen            a fresh process opening n nodes / 5n edges on disk and
                    running a count and a sum vs DuckDB (time; peak RSS
                    printed beside)
Every peer's answers are compared with tolv's ("!!" marks a difference).
A statement row's timed run repeats its workload until it takes about
MIN_RUN_MS (the count set by a first untimed call per side).

Usage: python3 bench/speed_table_bench.py [--build DIR] [--sizes 10000,100000,1000000]
          [--runs 5] [--rows reach,pair,hop,join,graph,edges,text,reopen] [--dir D] [--disk]
"""

import argparse
import math
import os
import pathlib
import random
import shutil
import sqlite3
import statistics
import sys
import tempfile
import time

ROWS = ["reach", "pair", "hop", "join", "graph", "edges", "text", "reopen"]
LABELS = {
    "reach": ("reach 1..3, one statement per source, vs networkx", "<= 1"),
    "pair": ("shortest-path length per pair (`*1..6`, pairs at distance <= 4), vs networkx", "<= 1"),
    "hop": ("1-hop count from one node per statement, vs networkx", "<= 3"),
    "join": ("whole-graph join count (edges into age > 50), vs DuckDB 1 thread", "<= 1"),
    "graph": ("COPY Parquet nodes + 5x edges, vs DuckDB 1 thread", "<= 1.5"),
    "edges": ("edge COPY from Parquet alone, vs DuckDB 1 thread / 4 threads", "<= 1.5 / <= 2"),
    "text": ("a new statement text each call (1-hop count with the key written in), vs SQLite", "<= 1.5"),
    "reopen": ("reopen n nodes / 5n edges, vs DuckDB", "<= 5"),
}
TEXT_CALLS = 1000
MIN_RUN_MS = 200.0


def interleaved(runners, runs):
    """{name: median ms of one call}; the runners take turns run by run, so
    every side sees the same load on a shared machine. A first untimed call
    of each sets how many calls one timed run makes (enough for about
    MIN_RUN_MS), so that a short workload is not measured by one hiccup;
    the answers of those first calls are the ones compared."""
    times = {name: [] for name in runners}
    answers, calls = {}, {}
    for name, run in runners.items():
        started = time.perf_counter()
        answers[name] = run()
        once = (time.perf_counter() - started) * 1000.0
        calls[name] = max(1, math.ceil(MIN_RUN_MS / max(once, 1e-3)))
    for _ in range(runs):
        for name, run in runners.items():
            started = time.perf_counter()
            for _ in range(calls[name]):
                run()
            times[name].append((time.perf_counter() - started) * 1000.0 / calls[name])
    for name in runners:
        if name != "tolv" and answers[name] != answers["tolv"]:
            print(f"!! {name} answers differently from tolv", flush=True)
    return {name: statistics.median(t) for name, t in times.items()}


def near_pairs(g, sources, rng):
    """One pair per source at the largest distance <= 4 the source reaches."""
    import networkx as nx

    pairs = []
    for s in sources:
        reached = nx.single_source_shortest_path_length(g, s, cutoff=4)
        far = max((d for d in reached.values()), default=0)
        if far >= 1:
            pairs.append((s, rng.choice(sorted(v for v, d in reached.items() if d == far))))
        if len(pairs) == gb.PAIRS:
            break
    return pairs


def graph_rows(n, rows, runs, out):
    """The statement rows on one graph of n nodes."""
    import duckdb
    import networkx as nx

    people, edges, sources, _ = gb.make_graph(n)
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from(edges)
    age = [p[2] for p in people]
    pairs = near_pairs(g, sources, random.Random(5))
    by_label = {label: (t, s, x) for label, t, s, x in gb.statements(sources, pairs)}
    with tempfile.TemporaryDirectory() as tmp:
        db, conn = gb.load_tolv(pathlib.Path(tmp), people, edges)
        for row, label in (("reach", f"reach 1..3, {gb.SOURCES} src"), ("pair", f"pair walk 1..6, {gb.PAIRS} pairs"),
                           ("hop", f"1-hop count, {gb.SOURCES} stmts")):
            if row in rows:
                t_run, _, x_run = by_label[label]
                m = interleaved({"tolv": lambda: t_run(conn), "networkx": lambda: x_run(g, age)}, runs)
                out[row][n] = f"{m['tolv'] / m['networkx']:.2f}"
        if "join" in rows:
            duck = duckdb.connect()
            duck.execute("SET threads TO 1")
            gb.load_sql(duck, people, edges, duck=True)
            t_run, s_run, _ = by_label["edge filter b.age > 50"]
            m = interleaved({"tolv": lambda: t_run(conn), "duckdb": lambda: s_run(duck)}, runs)
            out["join"][n] = f"{m['tolv'] / m['duckdb']:.2f}"
            duck.close()
        if "text" in rows:
            lite = sqlite3.connect(":memory:")
            gb.load_sql(lite, people, edges, duck=False)
            calls = min(TEXT_CALLS, n)
            # A fresh stretch of keys each run: no text repeats within the
            # run or from an earlier one (no plan or statement cache helps).
            turn = {"tolv": 0, "sqlite": 0}

            def keys(side):
                start = turn[side] * calls
                turn[side] += 1
                return [(start + i) * 7919 % n for i in range(calls)]

            def tolv_texts():
                return [conn.execute(f"MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id = {k} RETURN count(*)")
                        .get_all()[0][0] for k in keys("tolv")]

            def lite_texts():
                return [lite.execute(f"SELECT count(*) FROM knows WHERE src = {k}").fetchall()[0][0]
                        for k in keys("sqlite")]

            m = interleaved({"tolv": tolv_texts, "sqlite": lite_texts}, runs)
            out["text"][n] = (f"{m['tolv'] / m['sqlite']:.2f} ({m['tolv'] * 1000 / calls:.1f} us vs "
                              f"{m['sqlite'] * 1000 / calls:.1f} us)")
            lite.close()
        conn.close()
        db.close()


def load_rows(n, rows, runs, work, out, disk=False):
    edges = 5 * n
    if "graph" in rows:
        _, node_parquet = rc.write_graph_nodes(work, n)
        _, _, edge_parquet = rc.write_files(work, n, edges)
        times = {"tolv": [], "duckdb": []}
        for _ in range(runs):
            elapsed, counts, db, conn = rc.tolv_load_graph(":memory:", node_parquet, edge_parquet)
            conn.close()
            db.close()
            times["tolv"].append(elapsed)
            if counts != (n, edges):
                print(f"!! tolv stored {counts}", flush=True)
            elapsed, counts, con = rc.duck_load_graph(":memory:", 1, node_parquet, edge_parquet)
            con.close()
            times["duckdb"].append(elapsed)
        t, d = (statistics.median(times[k]) for k in ("tolv", "duckdb"))
        out["graph"][n] = f"{t / d:.2f}"
    if "edges" in rows:
        node_csv, _, edge_parquet = rc.write_files(work, n, edges)
        disk_dir = work if disk else None
        t, d1, d4 = [], [], []
        for _ in range(runs):
            t.append(rc.tolv_copy(node_csv, edge_parquet, edges, disk_dir))
            d1.append(rc.duck_copy(edge_parquet, edges, 1, disk_dir))
            d4.append(rc.duck_copy(edge_parquet, edges, 4, disk_dir))
        t, d1, d4 = statistics.median(t), statistics.median(d1), statistics.median(d4)
        out["edges"][n] = f"{t / d1:.2f} / {t / d4:.2f}"
    if "reopen" in rows:
        (t_s, t_mb), (d_s, d_mb) = rc.reopen_figures(work, n, edges, runs)
        out["reopen"][n] = f"{t_s / d_s:.1f} ({t_s * 1000:.0f} ms, {t_mb:.0f} MB vs {d_s * 1000:.0f} ms, {d_mb:.0f} MB)"


def main():
    global gb, rc
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", default=",".join(ROWS))
    parser.add_argument("--dir", default=None, help="directory for the files and on-disk databases")
    parser.add_argument("--disk", action="store_true", help="edge COPY into databases on disk (both sides)")
    args = parser.parse_args()
    # The module of the chosen build, then the helpers that import it.
    module_dir = str((pathlib.Path(args.build) / "python").resolve())
    sys.path.insert(0, module_dir)
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, os.environ.get("PYTHONPATH")) if p)
    import graph_bench as gb
    import rel_copy_bench as rc

    import tolv
    print(f"tolv from {tolv.__file__}; load {os.getloadavg()}", flush=True)
    rows = [r for r in args.rows.split(",") if r]
    sizes = [int(s) for s in args.sizes.split(",")]
    out = {row: {} for row in rows}
    for n in sizes:
        work = tempfile.mkdtemp(dir=args.dir)
        try:
            if set(rows) & {"reach", "pair", "hop", "join", "text"}:
                graph_rows(n, rows, args.runs, out)
            load_rows(n, rows, args.runs, work, out, args.disk)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        print(f"  done: {n:,} nodes; load {os.getloadavg()}", file=sys.stderr, flush=True)

    def size(n):
        return f"{n // 1_000_000}M" if n % 1_000_000 == 0 else f"{n // 1000}k" if n % 1000 == 0 else str(n)

    print(f"\n{args.runs} runs each, medians; tolv time / peer time (above 1: tolv is slower)"
          + ("; edge COPY on disk" if args.disk else ""))
    print("| workload | " + " | ".join(size(n) for n in sizes) + " | goal |")
    print("|---|" + "---|" * len(sizes) + "---|")
    for row in rows:
        label, goal = LABELS[row]
        print(f"| {label} | " + " | ".join(out[row].get(n, "") for n in sizes) + f" | {goal} |")


if __name__ == "__main__":
    sys.exit(main())
