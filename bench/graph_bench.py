"""Graph statements of tolv beside DuckDB (1 thread), SQLite and networkx on
one random graph: Person(id, name, age, score) nodes and Knows edges, 5 per
node on average (random ends, no self loops, no repeated pair).

The graph is loaded into tolv through COPY FROM (CSV files), into DuckDB
and SQLite as tables person(id, name, age, score) and knows(src, dst)
(SQLite with indexes on both knows columns), and into a networkx DiGraph.
Each statement runs on every system in turn, `repeats` times, interleaved
(tolv, duckdb, sqlite, networkx, tolv, ...), and the median of each is
printed with the ratio tolv / peer (below 1: tolv is faster). Every
system's answers are compared with tolv's before the table is printed.

Statements (s, t: node ids drawn from a fixed seed):
  edge filter   MATCH (a:Person)-[:Knows]->(b:Person) WHERE b.age > 50 RETURN count(*)
  top degree    MATCH (a:Person)-[:Knows]->(b:Person) RETURN a.id, count(*) AS d ORDER BY d DESC LIMIT 10
  2-hop count   MATCH (a:Person)-[:Knows]->(b:Person)-[:Knows]->(c:Person) RETURN count(*)
  reach 1..3    MATCH (a:Person)-[:Knows*1..3]->(b:Person) WHERE a.id = $s RETURN DISTINCT b.id  (100 sources)
  reach IN      MATCH (a:Person)-[:Knows*1..3]->(b:Person) WHERE a.id IN [s1, ...] RETURN DISTINCT a.id, b.id
                (one statement; the peers run their per-source form)
  pair walk     MATCH (a)-[r:Knows*1..6]->(b) WHERE a.id = $s AND b.id = $t RETURN r           (20 pairs)
  1-hop from s  MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id = $s RETURN count(*)          (100 statements)
  2-hop from s  MATCH (a:Person)-[:Knows]->(:Person)-[:Knows]->(c:Person) WHERE a.id = $s RETURN count(*)

Usage: python bench/graph_bench.py [nodes=100000] [--build DIR] [--repeats N]"""

import argparse
import pathlib
import random
import sqlite3
import statistics
import sys
import tempfile
import time

import duckdb
import networkx as nx

SOURCES, PAIRS = 100, 20


def make_graph(n):
    rng = random.Random(46)
    names = ["ada", "bo", "cy", "dee", "eli", "fay", "gus", "hal"]
    people = [(i, f"{names[i % len(names)]}{i}", rng.randrange(0, 100), round(rng.random() * 100, 3))
              for i in range(n)]
    seen = set()
    edges = []
    while len(edges) < 5 * n:
        u, v = rng.randrange(n), rng.randrange(n)
        if u != v and (u, v) not in seen:
            seen.add((u, v))
            edges.append((u, v))
    sources = rng.sample(range(n), SOURCES)
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(PAIRS)]
    return people, edges, sources, pairs


def load_tolv(folder, people, edges):
    import tolv

    (folder / "person.csv").write_text("id,name,age,score\n" + "".join(f"{i},{m},{a},{s}\n" for i, m, a, s in people))
    (folder / "knows.csv").write_text("src,dst\n" + "".join(f"{u},{v}\n" for u, v in edges))
    db = tolv.Database(str(folder / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE Knows(FROM Person TO Person)")
    started = time.perf_counter()
    conn.execute(f"COPY Person FROM '{folder / 'person.csv'}'")
    conn.execute(f"COPY Knows FROM '{folder / 'knows.csv'}'")
    print(f"tolv load through COPY FROM: {(time.perf_counter() - started) * 1000:.0f} ms")
    return db, conn


def load_sql(conn, people, edges, duck):
    conn.execute("CREATE TABLE person (id BIGINT PRIMARY KEY, name VARCHAR, age BIGINT, score DOUBLE)")
    conn.execute("CREATE TABLE knows (src BIGINT, dst BIGINT)")
    conn.executemany("INSERT INTO person VALUES (?, ?, ?, ?)", people) if not duck else None
    conn.executemany("INSERT INTO knows VALUES (?, ?)", edges) if not duck else None
    if duck:
        import pyarrow as pa

        p = pa.table({"id": [r[0] for r in people], "name": [r[1] for r in people],
                      "age": [r[2] for r in people], "score": [r[3] for r in people]})
        k = pa.table({"src": [e[0] for e in edges], "dst": [e[1] for e in edges]})
        conn.register("p_arrow", p)
        conn.register("k_arrow", k)
        conn.execute("INSERT INTO person SELECT * FROM p_arrow")
        conn.execute("INSERT INTO knows SELECT * FROM k_arrow")
        conn.unregister("p_arrow")
        conn.unregister("k_arrow")
    else:
        conn.execute("CREATE INDEX knows_src ON knows(src)")
        conn.execute("CREATE INDEX knows_dst ON knows(dst)")
        conn.commit()


REACH_SQL = """
WITH RECURSIVE r(n, d) AS (
  SELECT CAST(? AS BIGINT), 0
  UNION
  SELECT k.dst, r.d + 1 FROM r JOIN knows k ON k.src = r.n WHERE r.d < 3)
SELECT DISTINCT p.id FROM r JOIN person p ON p.id = r.n WHERE r.d >= 1 AND r.n <> ?"""

PAIR_SQL = """
WITH RECURSIVE r(n, d) AS (
  SELECT CAST(? AS BIGINT), 0
  UNION
  SELECT k.dst, r.d + 1 FROM r JOIN knows k ON k.src = r.n WHERE r.d < 6)
SELECT min(d) FROM r WHERE n = ? AND d >= 1"""


def statements(sources, pairs):
    """(label, tolv runner, sql runner, networkx runner); each answers a
    comparable value."""

    def tolv_rows(conn, q, params=None):
        return conn.execute(q, params).get_all() if params else conn.execute(q).get_all()

    def sql_one(conn, q, args=()):
        return conn.execute(q, args).fetchall()

    out = []
    q = "MATCH (a:Person)-[:Knows]->(b:Person) WHERE b.age > 50 RETURN count(*)"
    out.append(("edge filter b.age > 50",
                lambda c: tolv_rows(c, q)[0][0],
                lambda c: sql_one(c, "SELECT count(*) FROM knows k JOIN person a ON a.id = k.src "
                                     "JOIN person b ON b.id = k.dst WHERE b.age > 50")[0][0],
                lambda g, age: sum(1 for _, v in g.edges() if age[v] > 50)))

    q2 = "MATCH (a:Person)-[:Knows]->(b:Person) RETURN a.id, count(*) AS d ORDER BY d DESC LIMIT 10"
    out.append(("top out-degree, 10",
                lambda c: [r[1] for r in tolv_rows(c, q2)],
                lambda c: [r[1] for r in sql_one(c, "SELECT k.src, count(*) AS d FROM knows k JOIN person a ON "
                                                    "a.id = k.src JOIN person b ON b.id = k.dst GROUP BY k.src "
                                                    "ORDER BY d DESC LIMIT 10")],
                lambda g, age: sorted((d for _, d in g.out_degree()), reverse=True)[:10]))

    q3 = "MATCH (a:Person)-[:Knows]->(b:Person)-[:Knows]->(c:Person) RETURN count(*)"
    out.append(("2-hop count",
                lambda c: tolv_rows(c, q3)[0][0],
                lambda c: sql_one(c, "SELECT count(*) FROM knows k1 JOIN knows k2 ON k2.src = k1.dst")[0][0],
                lambda g, age: sum(g.in_degree(v) * g.out_degree(v) for v in g.nodes())))

    q4 = "MATCH (a:Person)-[:Knows*1..3]->(b:Person) WHERE a.id = $s RETURN DISTINCT b.id"
    out.append((f"reach 1..3, {SOURCES} src",
                lambda c: [sorted(r[0] for r in tolv_rows(c, q4, {"s": s})) for s in sources],
                lambda c: [sorted(r[0] for r in sql_one(c, REACH_SQL, (s, s))) for s in sources],
                lambda g, age: [sorted(v for v, d in nx.single_source_shortest_path_length(g, s, cutoff=3).items()
                                       if d >= 1) for s in sources]))

    q4b = ("MATCH (a:Person)-[:Knows*1..3]->(b:Person) WHERE a.id IN [" + ", ".join(map(str, sources)) +
           "] RETURN DISTINCT a.id, b.id")

    def tolv_reach_all(c):
        reached = {s: [] for s in sources}
        for a, b in tolv_rows(c, q4b):
            reached[a].append(b)
        return [sorted(reached[s]) for s in sources]

    out.append((f"reach 1..3, {SOURCES} src IN",
                tolv_reach_all,
                lambda c: [sorted(r[0] for r in sql_one(c, REACH_SQL, (s, s))) for s in sources],
                lambda g, age: [sorted(v for v, d in nx.single_source_shortest_path_length(g, s, cutoff=3).items()
                                       if d >= 1) for s in sources]))

    q5 = "MATCH (a)-[r:Knows*1..6]->(b) WHERE a.id = $s AND b.id = $t RETURN r"
    out.append((f"pair walk 1..6, {PAIRS} pairs",
                lambda c: [[r[0] for r in tolv_rows(c, q5, {"s": s, "t": t})] for s, t in pairs],
                lambda c: [[d] if (d := sql_one(c, PAIR_SQL, (s, t))[0][0]) is not None else [] for s, t in pairs],
                lambda g, age: [nx_pair(g, s, t) for s, t in pairs]))

    q6 = "MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id = $s RETURN count(*)"
    out.append((f"1-hop count, {SOURCES} stmts",
                lambda c: [tolv_rows(c, q6, {"s": s})[0][0] for s in sources],
                lambda c: [sql_one(c, "SELECT count(*) FROM knows WHERE src = ?", (s,))[0][0] for s in sources],
                lambda g, age: [g.out_degree(s) for s in sources]))

    q7 = "MATCH (a:Person)-[:Knows]->(:Person)-[:Knows]->(c:Person) WHERE a.id = $s RETURN count(*)"
    out.append((f"2-hop count, {SOURCES} stmts",
                lambda c: [tolv_rows(c, q7, {"s": s})[0][0] for s in sources],
                lambda c: [sql_one(c, "SELECT count(*) FROM knows k1 JOIN knows k2 ON k2.src = k1.dst "
                                      "WHERE k1.src = ?", (s,))[0][0] for s in sources],
                lambda g, age: [sum(g.out_degree(v) for v in g.successors(s)) for s in sources]))
    return out


def nx_pair(g, s, t):
    if s == t:  # a walk of 1..6 hops back to the start
        lengths = [nx.shortest_path_length(g, s, v) + 1 for v in g.predecessors(s) if nx.has_path(g, s, v)]
        best = min(lengths, default=None)
        return [best] if best is not None and best <= 6 else []
    try:
        d = nx.shortest_path_length(g, s, t)
    except nx.NetworkXNoPath:
        return []
    return [d] if d <= 6 else []


def timed(run, arg, *more):
    started = time.perf_counter()
    value = run(arg, *more)
    return value, (time.perf_counter() - started) * 1000.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("nodes", nargs="?", type=int, default=100_000)
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--only", default="", help="comma-separated statement numbers (1-based)")
    args = ap.parse_args()
    sys.path.insert(0, str((pathlib.Path(args.build) / "python").resolve()))

    people, edges, sources, pairs = make_graph(args.nodes)
    print(f"graph: {args.nodes} nodes, {len(edges)} edges; {args.repeats} runs each, medians")
    g = nx.DiGraph()
    g.add_nodes_from(range(args.nodes))
    g.add_edges_from(edges)
    age = [p[2] for p in people]
    lite = sqlite3.connect(":memory:")
    load_sql(lite, people, edges, duck=False)
    duck = duckdb.connect()
    duck.execute("SET threads TO 1")
    load_sql(duck, people, edges, duck=True)

    with tempfile.TemporaryDirectory() as tmp:
        db, conn = load_tolv(pathlib.Path(tmp), people, edges)
        chosen = {int(x) for x in args.only.split(",") if x}
        table = []
        for number, (label, t_run, s_run, n_run) in enumerate(statements(sources, pairs), 1):
            if chosen and number not in chosen:
                continue
            times = {"tolv": [], "duckdb": [], "sqlite": [], "networkx": []}
            answers = {}
            for _ in range(args.repeats):
                for name, run, target in (("tolv", t_run, (conn,)), ("duckdb", s_run, (duck,)),
                                          ("sqlite", s_run, (lite,)), ("networkx", n_run, (g, age))):
                    answers[name], ms = timed(run, *target)
                    times[name].append(ms)
            for name in ("duckdb", "sqlite", "networkx"):
                if answers[name] != answers["tolv"]:
                    print(f"!! {label}: {name} answers differently from tolv")
            table.append((label, {k: statistics.median(v) for k, v in times.items()}))
            print(f"  done: {label}", file=sys.stderr, flush=True)
        db.close()

    print(f"\n| statement | tolv ms | DuckDB 1 thread | SQLite | networkx |")
    print("|---|---|---|---|---|")
    for label, m in table:
        t = m["tolv"]
        print(f"| {label} | {t:.1f} | " + " | ".join(f"{t / m[p]:.2f}x" for p in ("duckdb", "sqlite", "networkx"))
              + " |")
    print("(ratios: tolv time / peer time; below 1 tolv is faster)")


if __name__ == "__main__":
    main()
