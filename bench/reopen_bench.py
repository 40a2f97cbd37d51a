"""Reopen of an on-disk graph against DuckDB, for one or more tolv builds in
one run (builds and DuckDB interleaved run by run, so all see the same load
on a shared machine; medians).

The graph is rel_copy_bench.py's: n nodes (INT64 key, STRING) and 5n edges
(DOUBLE, INT64), loaded by COPY from Parquet and checkpointed, written once
by the build this script imports (the files are the same for every build).
DuckDB holds the same rows in a keyed node table and an edge table. Each
figure is a fresh process: its time from the open to the last answer and
its peak RSS.

Workloads:
  open      the open alone (DuckDB: connect)
  scan      open + an edge count and a sum over one edge property (the
            reopen row of speed_table_bench.py)
  hop+key   open + a 1-hop count from one node given by key + a key lookup
            of another node's name (DuckDB: a count of the edge rows whose
            source is that key, a select by key)

Usage: PYTHONPATH=build/python python3 bench/reopen_bench.py
          [--builds main=/work/main/build/python,this=build/python]
          [--sizes 100000,1000000] [--runs 5] [--dir D]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import duckdb

import rel_copy_bench as rc

WORKLOADS = {
    "open": ([], []),
    "scan": (["MATCH ()-[k:K]->() RETURN count(*), sum(k.since)"], ["SELECT count(*), sum(since) FROM k"]),
    "hop+key": (["MATCH (a:P {id: 17})-[:K]->(b) RETURN count(*)", "MATCH (a:P) WHERE a.id = 99 RETURN a.name"],
                ["SELECT count(*) FROM k WHERE src = 17", "SELECT name FROM p WHERE id = 99"]),
}


def timed(script, path, statements, pythonpath=None):
    env = dict(os.environ)
    if pythonpath is not None:
        env["PYTHONPATH"] = pythonpath
    out = subprocess.run([sys.executable, "-c", script, path, *statements], check=True, capture_output=True,
                         text=True, env=env)
    seconds, peak_kb = out.stdout.split()
    return float(seconds), int(peak_kb) / 1024


def build_graphs(work, nodes):
    node_csv, _, edge_parquet = rc.write_files(work, nodes, 5 * nodes)
    t_dir = os.path.join(work, "tolv_reopen")
    db, conn = rc.tolv_graph(t_dir, node_csv)
    conn.execute(f"COPY K FROM '{edge_parquet}'")
    conn.execute("CHECKPOINT")
    conn.close()
    db.close()
    duck_path = os.path.join(work, "duck_reopen.db")
    duck = duckdb.connect(duck_path)
    duck.execute("CREATE TABLE p(id BIGINT PRIMARY KEY, name VARCHAR)")
    duck.execute(f"INSERT INTO p SELECT * FROM read_csv('{node_csv}')")
    duck.execute(f"CREATE TABLE k({rc.DUCK_EDGES})")
    duck.execute(f"INSERT INTO k SELECT * FROM read_parquet('{edge_parquet}')")
    duck.execute("CHECKPOINT")
    duck.close()
    return t_dir, duck_path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", default="this=" + os.environ.get("PYTHONPATH", ""))
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    builds = [tuple(item.split("=", 1)) for item in args.builds.split(",")]
    work = tempfile.mkdtemp(dir=args.dir)
    try:
        header = " | ".join(f"{name} ms (MB)" for name, _ in builds)
        ratios = " | ".join(f"{name} ÷ DuckDB" for name, _ in builds)
        print(f"| workload | n nodes / 5n edges | {header} | DuckDB ms (MB) | {ratios} |")
        print("|" + "---|" * (3 + 2 * len(builds)))
        for nodes in (int(s) for s in args.sizes.split(",")):
            t_dir, duck_path = build_graphs(work, nodes)
            for workload, (tolv_statements, duck_statements) in WORKLOADS.items():
                figures = {name: [] for name, _ in builds}
                duck = []
                for _ in range(args.runs):
                    for name, pythonpath in builds:
                        figures[name].append(timed(rc.OPEN_TOLV, t_dir, tolv_statements, pythonpath))
                    duck.append(timed(rc.OPEN_DUCK, duck_path, duck_statements))
                med = {name: (statistics.median(f[0] for f in v), statistics.median(f[1] for f in v))
                       for name, v in figures.items()}
                d_s, d_mb = statistics.median(f[0] for f in duck), statistics.median(f[1] for f in duck)
                cells = " | ".join(f"{med[name][0] * 1000:.0f} ({med[name][1]:.0f})" for name, _ in builds)
                ratio = " | ".join(f"{med[name][0] / d_s:.1f}" for name, _ in builds)
                print(f"| {workload} | {nodes:,} | {cells} | {d_s * 1000:.0f} ({d_mb:.0f}) | {ratio} |", flush=True)
            shutil.rmtree(t_dir, ignore_errors=True)
            os.remove(duck_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
