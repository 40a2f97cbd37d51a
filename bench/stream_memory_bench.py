"""Peak memory and time of statements whose intermediate results are large,
for two builds side by side in one run (before: a reference build such as
main's; after: this checkout's).

Statements:
  - product: MATCH (a:V),(b:V),(c:V),(d:V),(e:V),(f:V) RETURN count(*)
    over 30 nodes (729M rows never held);
  - scan:    a 1M-row scan -> filter -> projection (N, the rows' sum taken
    in Python so the result stays small);
  - 2-hop:   MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN count(*) at 1M nodes
    and 1M edges;
  - join:    N joined with M (100,000 rows) on a property, counted;
  - scan-agg:  the scan -> filter -> projection folded by aggregates
    without keys (nothing returned to hold);
  - 2-hop-agg: the 2-hop rows folded by aggregates without keys;
  - 2-hop-group: the 2-hop rows counted and summed in 100 groups;
  - 2-hop-distinct: the distinct pairs of two residues of the 2-hop rows;
  - 2-hop-topk: the 10 best 2-hop rows by a sum of properties;
  - scan-order: the 1M-row scan sorted without a limit, then summed;
  - group-1k / group-100k: the 1M-row scan grouped by 1,000 and 100,000
    keys (the shapes of read_ops_bench.cpp's GroupBy rows).
  - opt-step:  MATCH (a:D)-[:DE]->(b:D) OPTIONAL MATCH (b)-[r:DE]->(:D)
    RETURN count(*) over a complete graph of 400 nodes (63.7M rows);
  - opt-match: the same with the optional side's end named (c:D), so the
    optional side is planned apart and joined on b (63.7M rows);
  - walk 1..3: MATCH (x:W)-[:L]-(a:W)-[:L*1..3]->(b:W) RETURN count(*)
    over 5,000 nodes with 10 edges out of each (58.8M walks).

Each statement runs in a fresh child process per build (so ru_maxrss is its
own), bounded to CHILD_MEMORY of address space: one run for the peak, then
the median time of RUNS runs. Rows: peak RSS in MB of the child after the
statement, the part the statement added over the open database, and the
median time. The data is loaded once per build into its own directory.

Usage: python bench/stream_memory_bench.py BEFORE_BUILD AFTER_BUILD
"""
import json
import os
import pathlib
import random
import resource
import statistics
import subprocess
import sys
import tempfile

NODES, EDGES, OTHER = 1_000_000, 1_000_000, 100_000
RUNS = 3
CHILD_MEMORY = 8 << 30

STATEMENTS = {
    "product": ("small", "MATCH (a:V),(b:V),(c:V),(d:V),(e:V),(f:V) RETURN count(*)"),
    "scan": ("large", "MATCH (n:N) WHERE n.x % 3 = 0 RETURN n.id + n.x AS s"),
    "2-hop": ("large", "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN count(*)"),
    "join": ("large", "MATCH (a:N), (m:M) WHERE a.x = m.y RETURN count(*)"),
    "scan-agg": ("large", "MATCH (n:N) WHERE n.x % 3 = 0 RETURN sum(n.id + n.x), min(n.x), max(n.id)"),
    "2-hop-agg": ("large", "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN sum(c.x), max(a.x), avg(b.x)"),
    "2-hop-group": ("large", "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN c.x % 100 AS k, count(*), sum(a.x)"),
    "2-hop-distinct": ("large", "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN DISTINCT a.x % 100 AS i, c.x % 10 AS j"),
    "2-hop-topk": ("large", "MATCH (a:N)-[:E]->(b:N)-[:E]->(c:N) RETURN a.id, c.id ORDER BY a.x + c.x DESC, a.id, c.id LIMIT 10"),
    "scan-order": ("large", "MATCH (n:N) WITH n.id AS i, n.x AS x ORDER BY x RETURN sum(i)"),
    "group-1k": ("large", "MATCH (n:N) RETURN n.x % 1000 AS k, count(*), avg(n.x), max(n.id)"),
    "group-100k": ("large", "MATCH (n:N) RETURN n.id % 100000 AS k, count(*), avg(n.x), max(n.id)"),
    "opt-step": ("small", "MATCH (a:D)-[:DE]->(b:D) OPTIONAL MATCH (b)-[r:DE]->(:D) RETURN count(*)"),
    "opt-match": ("small", "MATCH (a:D)-[:DE]->(b:D) OPTIONAL MATCH (b)-[:DE]->(c:D) RETURN count(*)"),
    "walk 1..3": ("small", "MATCH (x:W)-[:L]-(a:W)-[:L*1..3]->(b:W) RETURN count(*)"),
}

CHILD = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[5]), int(sys.argv[5])))
import tolv
db = tolv.Database(sys.argv[2])
conn = tolv.Connection(db)
conn.execute("MATCH (v:V) RETURN count(*)").get_all()
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
times = []
out = {"base": base // 1024}
try:
    for _ in range(int(sys.argv[4])):
        started = time.perf_counter()
        rows = conn.execute(sys.argv[3]).get_all()
        times.append(time.perf_counter() - started)
        if len(rows) > 1:
            rows = [[len(rows), sum(r[0] for r in rows)]]
    out["peak"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
    out["times"] = times
    out["rows"] = rows
except MemoryError:
    out["error"] = "MemoryError"
print(json.dumps(out))
"""


def load(python_dir, folder):
    rng = random.Random(11)
    data = folder / "data"
    data.mkdir()
    with open(data / "n.csv", "w") as f:
        for i in range(NODES):
            f.write(f"{i},{rng.randrange(OTHER)}\n")
    with open(data / "m.csv", "w") as f:
        for i in range(OTHER):
            f.write(f"{i},{i}\n")
    with open(data / "e.csv", "w") as f:
        for _ in range(EDGES):
            f.write(f"{rng.randrange(NODES)},{rng.randrange(NODES)}\n")
    # With a header line: a file of one column would take its first row
    # for one.
    with open(data / "d.csv", "w") as f:
        f.write("id\n")
        f.writelines(f"{i}\n" for i in range(1, 401))
    with open(data / "de.csv", "w") as f:
        f.write("from,to\n")
        f.writelines(f"{i},{j}\n" for i in range(1, 401) for j in range(1, 401) if i != j)
    with open(data / "w.csv", "w") as f:
        f.write("id\n")
        f.writelines(f"{i}\n" for i in range(5000))
    with open(data / "l.csv", "w") as f:
        f.write("from,to\n")
        f.writelines(f"{i},{(i * 7 + j * 613) % 5000}\n" for i in range(5000) for j in range(1, 11))
    script = f"""
import sys
sys.path.insert(0, {str(python_dir)!r})
import tolv
for name, big in (("small", False), ("large", True)):
    db = tolv.Database({str(folder)!r} + "/" + name)
    c = tolv.Connection(db)
    c.execute("CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))")
    c.execute("UNWIND range(1, 30) AS i CREATE (:V {{id: i}})")
    if not big:
        c.execute("CREATE NODE TABLE D(id INT64, PRIMARY KEY(id))")
        c.execute("CREATE REL TABLE DE(FROM D TO D)")
        c.execute("CREATE NODE TABLE W(id INT64, PRIMARY KEY(id))")
        c.execute("CREATE REL TABLE L(FROM W TO W)")
        c.execute("COPY D FROM '{data}/d.csv'")
        c.execute("COPY DE FROM '{data}/de.csv'")
        c.execute("COPY W FROM '{data}/w.csv'")
        c.execute("COPY L FROM '{data}/l.csv'")
    if big:
        c.execute("CREATE NODE TABLE N(id INT64, x INT64, PRIMARY KEY(id))")
        c.execute("CREATE NODE TABLE M(id INT64, y INT64, PRIMARY KEY(id))")
        c.execute("CREATE REL TABLE E(FROM N TO N)")
        c.execute("COPY N FROM '{data}/n.csv'")
        c.execute("COPY M FROM '{data}/m.csv'")
        c.execute("COPY E FROM '{data}/e.csv'")
    del c
    db.close()
"""
    subprocess.run([sys.executable, "-c", script], check=True)


def run(python_dir, folder, which, statement, runs):
    done = subprocess.run([sys.executable, "-c", CHILD, str(python_dir), str(folder / which), statement, str(runs),
                           str(CHILD_MEMORY)], capture_output=True, text=True)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    builds = [pathlib.Path(b).resolve() / "python" for b in sys.argv[1:3]]
    if len(builds) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        folders = []
        for k, python_dir in enumerate(builds):
            folder = pathlib.Path(tmp) / f"build{k}"
            folder.mkdir()
            load(python_dir, folder)
            folders.append(folder)
        print(f"{'statement':<15}{'build':<8}{'peak MB':>10}{'added MB':>10}{'median s':>10}  result")
        for name, (which, statement) in STATEMENTS.items():
            for label, python_dir, folder in zip(("before", "after"), builds, folders):
                r = run(python_dir, folder, which, statement, RUNS)
                if "error" in r:
                    print(f"{name:<15}{label:<8}{r['error']}")
                    continue
                median = statistics.median(r["times"])
                print(f"{name:<15}{label:<8}{r['peak']:>10}{r['peak'] - r['base']:>10}{median:>10.3f}  {r['rows']}")


if __name__ == "__main__":
    main()
