"""EXISTS inside an EXISTS body whose inner body names a node of the
outermost query, and an EXISTS body reading a value distinct per enclosing
row, on random graphs of P nodes (each with a few F edges to
Q nodes, two E edges per P node on average), one or two builds side by side.

Each run of a side is a child process (bounded to 4 GB and 300 s) that
loads the graph and times each query once; sides alternate run by run (the
first side of a run swaps every run), and the medians are printed with the
answers (which must agree between the sides).

Usage: python bench/nested_exists_bench.py BUILD [PEER_BUILD] [--runs N] [--nodes 200,400]"""

import argparse
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys

MEMORY, SECONDS = 4 << 30, 300

QUERIES = {
    "outermost": "MATCH (n1:P)-[:E {w: 2}]-(n3:P) WHERE EXISTS { MATCH (n1)-[:F]-(n5:Q)<-[:F]-(n7:P) "
                 "WHERE EXISTS { MATCH (n3)-[:F]-(n9:Q)<-[:F]-(n11:P) WHERE n11.a > 5 } } RETURN count(*)",
    "both_levels": "MATCH (n1:P)-[:E {w: 2}]-(n3:P) WHERE EXISTS { MATCH (n1)-[:F]-(n5:Q)<-[:F]-(n7:P) "
                   "WHERE EXISTS { MATCH (n3)-[:F]->(:Q)<-[:F]-(n7) WHERE n7.a > n3.a } } RETURN count(*)",
    "middle_only": "MATCH (n1:P)-[:E {w: 2}]-(n3:P) WHERE EXISTS { MATCH (n1)-[:F]-(n5:Q)<-[:F]-(n7:P) "
                   "WHERE EXISTS { MATCH (n7)-[:F]-(n9:Q)<-[:F]-(n11:P) WHERE n11.a > 5 } } RETURN count(*)",
    # A body that reads a value of each enclosing row, distinct row by row.
    "distinct_values": "MATCH (n1:P) WITH n1.id + 1 AS i WHERE EXISTS { MATCH (m:P {id: i})-[:F]->(q:Q) } "
                       "RETURN count(*)",
}

CHILD = r"""
import json, random, sys, time
import tolv
nodes = int(sys.argv[1])
queries = json.loads(sys.argv[2])
rng = random.Random(5)
db = tolv.Database(":memory:")
conn = tolv.Connection(db)
for s in ["CREATE NODE TABLE P(id INT64, a INT64, PRIMARY KEY(id))", "CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))",
          "CREATE REL TABLE E(FROM P TO P, w INT64)", "CREATE REL TABLE F(FROM P TO Q)"]:
    conn.execute(s)
q_nodes = max(1, nodes // 3)
conn.execute("UNWIND $rows AS r CREATE (:P {id: r[0], a: r[1]})", {"rows": [[i, rng.randrange(8)] for i in range(nodes)]})
conn.execute("UNWIND range(0, $n - 1) AS i CREATE (:Q {id: i})", {"n": q_nodes})
edges = [[rng.randrange(nodes), rng.randrange(nodes), rng.choice([1, 2, 3])] for _ in range(2 * nodes)]
conn.execute("UNWIND $rows AS r MATCH (u:P {id: r[0]}) WITH r, u MATCH (v:P {id: r[1]}) CREATE (u)-[:E {w: r[2]}]->(v)",
             {"rows": edges})
shares = sorted({(rng.randrange(nodes), rng.randrange(q_nodes)) for _ in range(4 * nodes)})
conn.execute("UNWIND $rows AS r MATCH (p:P {id: r[0]}) WITH r, p MATCH (q:Q {id: r[1]}) CREATE (p)-[:F]->(q)",
             {"rows": [list(s) for s in shares]})
out = {}
for name, text in queries.items():
    started = time.perf_counter()
    rows = conn.execute(text).get_all()
    out[name] = [(time.perf_counter() - started) * 1000.0, rows]
print(json.dumps(out))
"""


def bound():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def run_side(build, nodes):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(build).resolve() / "python"))
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(nodes), json.dumps(QUERIES)], env=env,
                              capture_output=True, text=True, timeout=SECONDS, preexec_fn=bound, check=False)
    except subprocess.TimeoutExpired:
        return None
    if done.returncode != 0:
        print(f"  {build}: failed: {done.stderr.strip().splitlines()[-1:]}", file=sys.stderr)
        return None
    return json.loads(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--nodes", default="200,400")
    args = parser.parse_args()
    print(f"load: {os.getloadavg()[0]:.1f} (1 min average)")
    for nodes in (int(n) for n in args.nodes.split(",")):
        times = {b: {q: [] for q in QUERIES} for b in args.builds}
        answers = {}
        for run in range(args.runs):
            order = args.builds if run % 2 == 0 else list(reversed(args.builds))
            for build in order:
                got = run_side(build, nodes)
                for q in QUERIES:
                    if got is None:
                        times[build][q].append(float("inf"))
                        continue
                    ms, rows = got[q]
                    times[build][q].append(ms)
                    if answers.setdefault(q, rows) != rows:
                        print(f"  {q}: the answers differ between the sides: {answers[q]} vs {rows}")
        for q in QUERIES:
            cells = "  ".join(f"{b}: {statistics.median(times[b][q]):10.1f} ms" for b in args.builds)
            print(f"P={nodes:5d} {q:15s} {cells}  answer {answers.get(q)}")
    print(f"load: {os.getloadavg()[0]:.1f} (1 min average)")


if __name__ == "__main__":
    main()
