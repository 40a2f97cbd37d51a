"""Parquet loads and the reopen of rel_copy_bench.py, two or more builds of
tolv beside DuckDB (1 thread) in one run: every side runs in a fresh process,
the sides take turns run by run (so each sees the same load on a shared
machine), and the medians are printed with the load average beside them.

Rows (n nodes, 5n edges):
  graph   COPY Parquet nodes (7 columns) + 5x edges into an empty in-memory
          database
  edges   an edge Parquet file alone (nodes loaded from CSV beforehand)
  reopen  open of an on-disk graph (written by the first build, checkpointed)
          and the first statement: a count and a sum over the edges

Usage: python3 bench/loads_builds_bench.py --builds /work/main/build,build
          [--sizes 1000000] [--runs 5] [--rows graph,edges,reopen] [--dir D]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import duckdb

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# One load in a fresh process of the given build; prints the seconds.
GRAPH_TOLV = """
import sys, rel_copy_bench as rc
elapsed, counts, db, conn = rc.tolv_load_graph(":memory:", sys.argv[1], sys.argv[2])
assert counts == (int(sys.argv[3]), 5 * int(sys.argv[3])), counts
print(elapsed)
"""
EDGES_TOLV = """
import sys, rel_copy_bench as rc
print(rc.tolv_copy(sys.argv[1], sys.argv[2], int(sys.argv[3])))
"""
GRAPH_DUCK = """
import sys, rel_copy_bench as rc
elapsed, counts, con = rc.duck_load_graph(":memory:", 1, sys.argv[1], sys.argv[2])
assert counts == (int(sys.argv[3]), 5 * int(sys.argv[3])), counts
print(elapsed)
"""
EDGES_DUCK = """
import sys, rel_copy_bench as rc
print(rc.duck_copy(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
"""


# The helpers module imports tolv, so every side (DuckDB's too) runs with a
# build's module on its path.
def run(script, build, *args):
    env = dict(os.environ)
    paths = [os.path.join(os.path.abspath(build), "python"), os.path.dirname(os.path.abspath(__file__))]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    out = subprocess.run([sys.executable, "-c", script, *map(str, args)], check=True, capture_output=True,
                         text=True, env=env)
    return out.stdout.split()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", required=True, help="comma-separated build directories")
    parser.add_argument("--sizes", default="1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rows", default="graph,edges,reopen")
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()
    builds = [b for b in args.builds.split(",") if b]
    rows = [r for r in args.rows.split(",") if r]
    # The helpers import the first build's module to write the files.
    sys.path.insert(0, os.path.join(os.path.abspath(builds[0]), "python"))
    import rel_copy_bench as rc

    print(f"builds {builds}; load {os.getloadavg()}", flush=True)
    for n in (int(s) for s in args.sizes.split(",")):
        work = tempfile.mkdtemp(dir=args.dir)
        try:
            node_csv, _, edge_parquet = rc.write_files(work, n, 5 * n)
            sides = {}
            if "graph" in rows:
                _, node_parquet = rc.write_graph_nodes(work, n)
                for b in builds:
                    sides[("graph", b)] = lambda b=b: float(run(GRAPH_TOLV, b, node_parquet, edge_parquet, n)[0])
                sides[("graph", "duckdb")] = lambda: float(run(GRAPH_DUCK, builds[0], node_parquet, edge_parquet, n)[0])
            if "edges" in rows:
                for b in builds:
                    sides[("edges", b)] = lambda b=b: float(run(EDGES_TOLV, b, node_csv, edge_parquet, 5 * n)[0])
                for threads in (1, 4):
                    sides[("edges", f"duckdb {threads}t")] = (
                        lambda t=threads: float(run(EDGES_DUCK, builds[0], node_csv, edge_parquet, 5 * n, t)[0]))
            if "reopen" in rows:
                t_dir = os.path.join(work, "tolv_reopen")
                run("import sys, rel_copy_bench as rc\n"
                    "db, conn = rc.tolv_graph(sys.argv[1], sys.argv[2])\n"
                    "conn.execute(f\"COPY K FROM '{sys.argv[3]}'\")\nconn.execute('CHECKPOINT')\n",
                    builds[0], t_dir, node_csv, edge_parquet)
                duck_path = os.path.join(work, "duck_reopen.db")
                duck = duckdb.connect(duck_path)
                duck.execute(f"CREATE TABLE k({rc.DUCK_EDGES})")
                duck.execute(f"INSERT INTO k SELECT * FROM read_parquet('{edge_parquet}')")
                duck.execute("CHECKPOINT")
                duck.close()
                statement = "MATCH ()-[k:K]->() RETURN count(*), sum(k.since)"
                for b in builds:
                    sides[("reopen", b)] = lambda b=b: tuple(map(float, run(rc.OPEN_TOLV, b, t_dir, statement)))
                sides[("reopen", "duckdb")] = lambda: tuple(
                    map(float, run(rc.OPEN_DUCK, builds[0], duck_path, "SELECT count(*), sum(since) FROM k")))
            times = {key: [] for key in sides}
            loads = []
            for _ in range(args.runs):
                loads.append(os.getloadavg()[0])
                for key, side in sides.items():
                    times[key].append(side())
            print(f"\n{n:,} nodes / {5 * n:,} edges, medians of {args.runs}; load (1 min) "
                  f"{min(loads):.1f}-{max(loads):.1f}")
            for row in rows:
                peer = "duckdb 1t" if row == "edges" else "duckdb"
                base = [v for (r, s), v in times.items() if r == row and s == peer]
                base_s = statistics.median(x[0] if isinstance(x, tuple) else x for x in base[0]) if base else None
                for (r, side), values in times.items():
                    if r != row:
                        continue
                    seconds = statistics.median(x[0] if isinstance(x, tuple) else x for x in values)
                    extra = ""
                    if isinstance(values[0], tuple):
                        extra = f", peak RSS {statistics.median(x[1] for x in values) / 1024:.0f} MB"
                    ratio = f" ({seconds / base_s:.2f}x {peer})" if base_s and not side.startswith("duckdb") else ""
                    print(f"  {row:7s} {side:32s} {seconds * 1000:8.0f} ms{ratio}{extra}")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
