"""Reach and pair-walk statements of two or more builds side by side, each
beside networkx on the same graph: the "reach" and "pair" rows of
speed_table_bench.py, with the builds taking turns so that every build and
the peer see the same load on a shared machine.

The graph (n nodes, 5n edges, graph_bench.make_graph) is loaded once into
a database on disk by the first build; each turn of a build is a fresh
process that opens it and times both statements (enough calls for about
MIN_RUN_MS, medians over the turn's runs), and networkx is timed in this
process between the turns. Printed: per size, per build, the medians over
all turns (ms per workload: 100 reach statements, 20 pair statements) and
the ratio build / networkx (above 1: the build is slower). Each build's
answers are compared with networkx's ("!!" marks a difference).

Usage: python3 bench/walk_builds_bench.py --builds build,/work/main/build
          [--sizes 100000,1000000] [--rounds 3] [--runs 5] [--dir D]
"""

import argparse
import json
import math
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import graph_bench as gb  # noqa: E402

MIN_RUN_MS = 200.0
REACH = "MATCH (a:Person)-[:Knows*1..3]->(b:Person) WHERE a.id = $s RETURN DISTINCT b.id"
PAIR = "MATCH (a)-[r:Knows*1..6]->(b) WHERE a.id = $s AND b.id = $t RETURN r"

# One build's turn, run in a fresh process: argv = build folder, database
# folder, workload file, runs; prints {"reach": ms, "pair": ms, "answers": ...}.
TURN = r"""
import json, math, statistics, sys, time
sys.path.insert(0, sys.argv[1] + "/python")
import tolv
work = json.load(open(sys.argv[3]))
runs = int(sys.argv[4])
conn = tolv.Connection(tolv.Database(sys.argv[2]))
def reach():
    return [sorted(r[0] for r in conn.execute(%(reach)r, {"s": s}).get_all()) for s in work["sources"]]
def pair():
    return [[r[0] for r in conn.execute(%(pair)r, {"s": s, "t": t}).get_all()] for s, t in work["pairs"]]
out = {"answers": {}}
for name, run in (("reach", reach), ("pair", pair)):
    started = time.perf_counter()
    out["answers"][name] = run()
    calls = max(1, math.ceil(%(min_ms)r / max((time.perf_counter() - started) * 1000.0, 1e-3)))
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        for _ in range(calls):
            run()
        times.append((time.perf_counter() - started) * 1000.0 / calls)
    out[name] = statistics.median(times)
print(json.dumps(out))
""" % {"reach": REACH, "pair": PAIR, "min_ms": MIN_RUN_MS}


def near_pairs(g, sources, rng):
    """One pair per source at the largest distance <= 4 the source reaches."""
    import networkx as nx

    pairs = []
    for s in sources:
        reached = nx.single_source_shortest_path_length(g, s, cutoff=4)
        far = max(reached.values(), default=0)
        if far >= 1:
            pairs.append((s, rng.choice(sorted(v for v, d in reached.items() if d == far))))
        if len(pairs) == gb.PAIRS:
            break
    return pairs


def nx_times(g, sources, pairs, runs):
    import networkx as nx

    def reach():
        return [sorted(v for v, d in nx.single_source_shortest_path_length(g, s, cutoff=3).items() if d >= 1)
                for s in sources]

    def pair():
        return [gb.nx_pair(g, s, t) for s, t in pairs]

    out = {"answers": {}}
    for name, run in (("reach", reach), ("pair", pair)):
        started = time.perf_counter()
        out["answers"][name] = run()
        calls = max(1, math.ceil(MIN_RUN_MS / max((time.perf_counter() - started) * 1000.0, 1e-3)))
        times = []
        for _ in range(runs):
            started = time.perf_counter()
            for _ in range(calls):
                run()
            times.append((time.perf_counter() - started) * 1000.0 / calls)
        out[name] = statistics.median(times)
    return out


def load(build, folder, people, edges):
    """The graph into folder/db with `build`, in a process of its own."""
    (folder / "person.csv").write_text("id,name,age,score\n" + "".join(f"{i},{m},{a},{s}\n" for i, m, a, s in people))
    (folder / "knows.csv").write_text("src,dst\n" + "".join(f"{u},{v}\n" for u, v in edges))
    script = (
        "import sys; sys.path.insert(0, sys.argv[1] + '/python'); import tolv\n"
        "c = tolv.Connection(tolv.Database(sys.argv[2] + '/db'))\n"
        "c.execute('CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, PRIMARY KEY(id))')\n"
        "c.execute('CREATE REL TABLE Knows(FROM Person TO Person)')\n"
        "c.execute(f\"COPY Person FROM '{sys.argv[2]}/person.csv'\")\n"
        "c.execute(f\"COPY Knows FROM '{sys.argv[2]}/knows.csv'\")\n")
    subprocess.run([sys.executable, "-c", script, build, str(folder)], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--builds", required=True)
    ap.add_argument("--sizes", default="100000,1000000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()
    import networkx as nx

    builds = [str(pathlib.Path(b).resolve()) for b in args.builds.split(",")]
    print(f"uptime: {os.popen('uptime').read().strip()}", flush=True)
    for n in (int(x) for x in args.sizes.split(",")):
        people, edges, sources, _ = gb.make_graph(n)
        g = nx.DiGraph()
        g.add_nodes_from(range(n))
        g.add_edges_from(edges)
        pairs = near_pairs(g, sources, random.Random(5))
        with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
            folder = pathlib.Path(tmp)
            load(builds[0], folder, people, edges)
            (folder / "work.json").write_text(json.dumps({"sources": sources, "pairs": pairs}))
            times = {b: {"reach": [], "pair": []} for b in builds + ["networkx"]}
            answers = {}
            for _ in range(args.rounds):
                for b in builds:
                    done = subprocess.run([sys.executable, "-c", TURN, b, str(folder / "db"), str(folder / "work.json"),
                                           str(args.runs)], check=True, capture_output=True, text=True)
                    turn = json.loads(done.stdout.strip().splitlines()[-1])
                    answers[b] = turn["answers"]
                    for row in ("reach", "pair"):
                        times[b][row].append(turn[row])
                    peer = nx_times(g, sources, pairs, args.runs)
                    answers["networkx"] = peer["answers"]
                    for row in ("reach", "pair"):
                        times["networkx"][row].append(peer[row])
            for b in builds:
                for row in ("reach", "pair"):
                    if answers[b][row] != answers["networkx"][row]:
                        print(f"!! {b} answers {row} differently from networkx", flush=True)
            med = {b: {row: statistics.median(t) for row, t in rows.items()} for b, rows in times.items()}
            print(f"n={n}: {args.rounds} rounds x {args.runs} runs, medians (ms per workload)", flush=True)
            print(f"  {'side':<40} {'reach':>9} {'pair':>9} {'reach/nx':>9} {'pair/nx':>9}")
            for b in builds + ["networkx"]:
                r, p = med[b]["reach"], med[b]["pair"]
                print(f"  {b:<40} {r:>9.2f} {p:>9.2f} {r / med['networkx']['reach']:>9.2f} "
                      f"{p / med['networkx']['pair']:>9.2f}", flush=True)
    print(f"uptime: {os.popen('uptime').read().strip()}", flush=True)


if __name__ == "__main__":
    main()
