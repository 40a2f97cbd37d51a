"""Statements with `$name` parameters beyond plain queries, run again and
again with new values: two builds of the module side by side.

Run: python3 bench/parameter_kinds_bench.py --build OLD=/path/to/build/python \
         --build NEW=build/python [--runs 5] [--calls 1000]

Each build runs in a child process of its own (a fresh interpreter with that
build's module on its path), the builds taking turns round by round so both
see the same load; each row is the median over the rounds of microseconds
per statement. Workloads, over 1,000 nodes P(id, name) and 100 nodes S(code):
  - UNION: `MATCH (p:P) WHERE p.id = $k RETURN p.name AS n UNION
    MATCH (s:S) WHERE s.code = $c RETURN s.code AS n`, a new $k and $c each
    call;
  - UNION ALL of two reads of P by key, a new key each call;
  - CALL: `CALL table_info($t)`, the table alternating between P and S;
  - EXPLAIN of the one-key read, a new key each call.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def child(calls):
    import tolv

    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE S(code STRING, PRIMARY KEY(code))")
    conn.execute("UNWIND range(0, 999) AS i CREATE (:P {id: i, name: 'n' + string(i)})")
    conn.execute("UNWIND range(0, 99) AS i CREATE (:S {code: 'c' + string(i)})")
    workloads = {
        "UNION": (
            "MATCH (p:P) WHERE p.id = $k RETURN p.name AS n UNION MATCH (s:S) WHERE s.code = $c RETURN s.code AS n",
            lambda i: {"k": (i * 7919) % 1000, "c": f"c{i % 100}"},
        ),
        "UNION ALL": (
            "MATCH (p:P {id: $a}) RETURN p.name AS n UNION ALL MATCH (p:P {id: $b}) RETURN p.name AS n",
            lambda i: {"a": i % 1000, "b": (i * 31) % 1000},
        ),
        "CALL table_info": ("CALL table_info($t)", lambda i: {"t": "P" if i % 2 else "S"}),
        "EXPLAIN": ("EXPLAIN MATCH (p:P) WHERE p.id = $k RETURN p.name", lambda i: {"k": i}),
    }
    out = {}
    for name, (text, values) in workloads.items():
        conn.execute(text, values(0)).get_all()
        start = time.perf_counter()
        for i in range(1, calls + 1):
            conn.execute(text, values(i)).get_all()
        out[name] = (time.perf_counter() - start) / calls * 1e6
    db.close()
    print(json.dumps(out))


def compare_builds(script, child):
    """Runs `child(calls)` of `script` under each --build in turn, round by
    round, and prints the median microseconds per workload for each build."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", action="append", required=False, default=[],
                        help="LABEL=path of a build's python directory (twice: the two builds)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.calls)
        return
    builds = [b.split("=", 1) for b in args.build] or [["this", "build/python"]]
    times = {label: {} for label, _ in builds}
    for _ in range(args.runs):
        for label, path in builds:
            env = dict(os.environ, PYTHONPATH=os.path.abspath(path))
            done = subprocess.run([sys.executable, script, "--child", "--calls", str(args.calls)], env=env,
                                  check=True, capture_output=True, text=True)
            for name, us in json.loads(done.stdout.strip().splitlines()[-1]).items():
                times[label].setdefault(name, []).append(us)
    labels = [label for label, _ in builds]
    print(f"{'workload':<18}" + "".join(f"{label + ' µs':>14}" for label in labels))
    for name in times[labels[0]]:
        print(f"{name:<18}" + "".join(f"{statistics.median(times[label][name]):>14.1f}" for label in labels))


def main():
    compare_builds(__file__, child)


if __name__ == "__main__":
    main()
