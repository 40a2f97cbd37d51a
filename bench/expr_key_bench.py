"""Joins keyed by an expression: tolv builds side by side with DuckDB (1
thread) in one run, medians in ms per statement.

Graph: n nodes P(id INT64 primary key, g INT64 = id % 100); DuckDB holds the
same rows as table p(id BIGINT PRIMARY KEY, g BIGINT).
  pk key     UNWIND range(1, 500) AS i MATCH (a:P {id: i % n}) RETURN count(*)
  prop key   UNWIND range(1, 500) AS i MATCH (a:P) WHERE a.g = i + 1 RETURN count(*)
  both sides MATCH (a:P), (b:P) WHERE a.id + 1 = b.id RETURN count(*)  (n <= --both-max only)
Each tolv build runs in a process of its own (`--worker`); the sides take
turns round by round, so each sees the same load. A timed run repeats its
statement until it takes about MIN_RUN_MS (the count set by a first untimed
call); answers are compared ("!!" marks a difference).

Usage: python3 bench/expr_key_bench.py [--builds main=/work/main/build,new=build]
          [--sizes 1000,10000,100000] [--runs 5] [--both-max 10000]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import time

MIN_RUN_MS = 200.0


def statements(n, both_max):
    out = [
        ("pk key", f"UNWIND range(1, 500) AS i MATCH (a:P {{id: i % {n}}}) RETURN count(*)",
         f"SELECT count(*) FROM range(1, 501) r(i) JOIN p a ON a.id = i % {n}"),
        ("prop key", "UNWIND range(1, 500) AS i MATCH (a:P) WHERE a.g = i + 1 RETURN count(*)",
         "SELECT count(*) FROM range(1, 501) r(i) JOIN p a ON a.g = i + 1"),
    ]
    if n <= both_max:
        out.append(("both sides", "MATCH (a:P), (b:P) WHERE a.id + 1 = b.id RETURN count(*)",
                    "SELECT count(*) FROM p a JOIN p b ON a.id + 1 = b.id"))
    return out


def timed(run):
    """(answer, [ms per call]) of `runs` timed runs; see the module text."""
    started = time.perf_counter()
    answer = run()
    once = (time.perf_counter() - started) * 1000.0
    calls = max(1, math.ceil(MIN_RUN_MS / max(once, 1e-3)))
    started = time.perf_counter()
    for _ in range(calls):
        run()
    return answer, (time.perf_counter() - started) * 1000.0 / calls


def worker(build, n, both_max, rounds):
    """One tolv build: loads the graph, then per round line on stdin prints
    {label: [answer, ms]} for every statement."""
    sys.path.insert(0, os.path.join(build, "python"))
    import tolv

    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, g INT64, PRIMARY KEY(id))")
    conn.execute(f"UNWIND range(0, {n - 1}) AS i CREATE (:P {{id: i, g: i % 100}})")
    print("ready", flush=True)
    for _ in range(rounds):
        sys.stdin.readline()
        out = {}
        for label, q, _ in statements(n, both_max):
            out[label] = timed(lambda: conn.execute(q).get_all()[0][0])
        print(json.dumps(out), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builds", default="build")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--both-max", type=int, default=10000)
    parser.add_argument("--worker", default=None)
    parser.add_argument("--n", type=int, default=0)
    args = parser.parse_args()
    if args.worker:
        return worker(args.worker, args.n, args.both_max, args.runs)

    import duckdb

    builds = {}
    for item in args.builds.split(","):
        name, _, path = item.rpartition("=")
        builds[name or path] = os.path.abspath(path)
    print(f"load {os.getloadavg()}", flush=True)
    rows = []
    for n in (int(s) for s in args.sizes.split(",")):
        duck = duckdb.connect()
        duck.execute("SET threads TO 1")
        duck.execute("CREATE TABLE p (id BIGINT PRIMARY KEY, g BIGINT)")
        duck.execute(f"INSERT INTO p SELECT i, i % 100 FROM range(0, {n}) r(i)")
        workers = {}
        for name, path in builds.items():
            w = subprocess.Popen([sys.executable, __file__, "--worker", path, "--n", str(n), "--runs", str(args.runs),
                                  "--both-max", str(args.both_max)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
            assert w.stdout.readline().strip() == "ready"
            workers[name] = w
        times = {}
        answers = {}
        for _ in range(args.runs):
            for name, w in workers.items():
                w.stdin.write("go\n")
                w.stdin.flush()
                for label, (answer, ms) in json.loads(w.stdout.readline()).items():
                    times.setdefault((label, name), []).append(ms)
                    answers[(label, name)] = answer
            for label, _, sql in statements(n, args.both_max):
                answer, ms = timed(lambda: duck.execute(sql).fetchall()[0][0])
                times.setdefault((label, "duckdb"), []).append(ms)
                answers[(label, "duckdb")] = answer
        for w in workers.values():
            w.wait()
        duck.close()
        for label, _, _ in statements(n, args.both_max):
            for side in builds:
                if answers[(label, side)] != answers[(label, "duckdb")]:
                    print(f"!! {side} answers {answers[(label, side)]}, duckdb {answers[(label, 'duckdb')]}")
            rows.append((n, label, {side: statistics.median(times[(label, side)]) for side in [*builds, "duckdb"]}))
        print(f"  done: {n:,} nodes; load {os.getloadavg()}", file=sys.stderr, flush=True)
    sides = [*builds, "duckdb"]
    print(f"\n{args.runs} runs each, medians, ms per statement")
    print("| nodes | statement | " + " | ".join(sides) + " |")
    print("|---|---|" + "---|" * len(sides))
    for n, label, m in rows:
        print(f"| {n:,} | {label} | " + " | ".join(f"{m[s]:.2f}" for s in sides) + " |")


if __name__ == "__main__":
    sys.exit(main())
