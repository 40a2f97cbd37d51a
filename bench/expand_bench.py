"""Variable-length expansion against networkx, SQLite and DuckDB on one
random directed graph of 100,000 nodes and 1,000,000 edges (weights drawn
from 1.0..10.0 in steps of 0.5).

(a) reach: the distinct nodes within 1..3 hops of each of 100 sources;
(b) hops:  the unweighted shortest path length of 100 (source, target) pairs;
(c) cost:  the weighted shortest path cost of the same pairs (tolv and
    networkx only: a recursive CTE has no shortest-path stop).

The graph is loaded into tolv through tolv.Database (COPY FROM a CSV file)
and (a) is asked as a statement, in a child process bounded to 4 GB and
120 s; when that statement answers and agrees with networkx its time is
used for (a). Otherwise, and always for (b) and (c) (the hop count and
cost columns are not reachable from a statement), the tolv times come from
the expand_tool driver: the expansion operator over the same edges, timed
inside the driver (opening the graph, the searches, the result chunk).
SQLite (stdlib sqlite3, index on the source column) and DuckDB answer with
recursive CTEs that keep distinct (node, depth) rows; for (b) their depth
limit is the largest true distance among the pairs (taken from networkx)
and they run on the first SQL_PAIRS pairs only, scaled to 100 pairs.
Every system's answers are compared with networkx before any ratio is
printed; ratios are other / tolv (above 1: tolv is faster).

Usage: python bench/expand_bench.py [build-dir]"""

import json
import os
import pathlib
import resource
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

import duckdb
import networkx as nx

NODES, EDGES, SOURCES, PAIRS, SQL_PAIRS = 100_000, 1_000_000, 100, 100, 3
QUERY_MEMORY, QUERY_SECONDS = 4 << 30, 120


def timed(run):
    started = time.perf_counter()
    result = run()
    return result, (time.perf_counter() - started) * 1000.0


def make_graph():
    rng = random.Random(3)
    edges = [(rng.randrange(NODES), rng.randrange(NODES), rng.randrange(2, 21) / 2.0) for _ in range(EDGES)]
    sources = rng.sample(range(NODES), SOURCES)
    pairs = [(rng.randrange(NODES), rng.randrange(NODES)) for _ in range(PAIRS)]
    return edges, sources, pairs


def run_tool(build, edges, tail, mode):
    args = [str(build / "expand_tool"), "1", "3"] if mode == "reach" else [str(build / "expand_tool"), "1",
                                                                           str(2**64 - 1), "fwd", mode]
    if mode == "cost":
        lines = [f"{u} {v} {w}" for u, v, w in edges]
    else:
        lines = [f"{u} {v}" for u, v, _ in edges]
    text = "\n".join([str(NODES)] + lines + ["sources"] + tail)
    result = subprocess.run(args, input=text.encode(), capture_output=True,
                            env={**os.environ, "EXPAND_TOOL_TIMING": "1"})
    if result.returncode != 0:
        raise SystemExit(f"expand_tool failed: {result.stderr.decode()}")
    ms = float(result.stderr.decode().split()[1])
    return result.stdout.decode().splitlines(), ms


def tolv_operator(build, edges, sources, pairs):
    out, reach_ms = run_tool(build, edges, [str(s) for s in sources], "reach")
    reach = {}
    for line in out:
        source, _, targets = line.partition(":")
        reach[int(source)] = len(targets.split())
    pair_lines = [f"{s} {t}" for s, t in pairs]
    out, hops_ms = run_tool(build, edges, pair_lines, "hops")
    hops = [int(float(line.split()[2])) for line in out]
    out, cost_ms = run_tool(build, edges, pair_lines, "cost")
    cost = [float(line.split()[2]) for line in out]
    return (reach, reach_ms), (hops, hops_ms), (cost, cost_ms)


def tolv_query_path(build, folder, edges, sources):
    """Loads the graph through tolv.Database and asks the reach question
    through a statement, in a child process bounded in memory and time (a
    plan that expands from every node before filtering the sources would
    otherwise exhaust the machine). Answers ((reach, ms) or None, load ms or
    None)."""
    nodes_csv, edges_csv = folder / "nodes.csv", folder / "edges.csv"
    # COPY FROM reads a header line by default
    nodes_csv.write_text("id\n" + "".join(f"{i}\n" for i in range(NODES)))
    edges_csv.write_text("src,dst,w\n" + "".join(f"{u},{v},{w}\n" for u, v, w in edges))

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (QUERY_MEMORY, QUERY_MEMORY))

    try:
        result = subprocess.run([sys.executable, __file__, "--query-path", str(folder), json.dumps(sources)],
                                capture_output=True, timeout=QUERY_SECONDS, preexec_fn=limit,
                                env={**os.environ, "PYTHONPATH": os.pathsep.join(
                                    [str((build / "python").resolve())] + sys.path)})
    except subprocess.TimeoutExpired:
        print(f"tolv query path: no answer within {QUERY_SECONDS} s")
        return None, None
    out = result.stdout.decode().strip().splitlines()
    if result.returncode != 0 or not out:
        last = (result.stderr.decode().strip().splitlines() or ["killed"])[-1]
        print(f"tolv query path failed (exit {result.returncode}): {last}")
        return None, json.loads(out[0])["load_ms"] if out else None
    answer = json.loads(out[-1])
    return ({int(a): n for a, n in answer["reach"]}, answer["ms"]), answer["load_ms"]


def query_path_child(folder, sources):
    import tolv

    db = tolv.Database(str(folder / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM N TO N, w DOUBLE)")
    _, load_ms = timed(lambda: (conn.execute(f"COPY N FROM '{folder / 'nodes.csv'}'"),
                                conn.execute(f"COPY E FROM '{folder / 'edges.csv'}'")))
    print(json.dumps({"load_ms": load_ms}), flush=True)
    # a search reports each reached node once per source
    query = f"MATCH (a:N)-[:E*1..3]->(b:N) WHERE a.id IN {sources} RETURN a.id, count(b.id)"
    rows, ms = timed(lambda: conn.execute(query).get_all())
    db.close()
    print(json.dumps({"load_ms": load_ms, "ms": ms, "reach": rows}))


def networkx_runs(edges, sources, pairs):
    g = nx.DiGraph()
    g.add_nodes_from(range(NODES))
    for u, v, w in edges:
        # parallel edges: the cheapest one counts for the weighted search
        if not g.has_edge(u, v) or g[u][v]["w"] > w:
            g.add_edge(u, v, w=w)

    def reach():
        out = {}
        for s in sources:
            lengths = nx.single_source_shortest_path_length(g, s, cutoff=3)
            out[s] = sum(1 for v, d in lengths.items() if 1 <= d <= 3)
        return out

    # networkx's fastest pair searches: bidirectional BFS and Dijkstra
    def hops():
        out = []
        for s, t in pairs:
            try:
                out.append(len(nx.bidirectional_shortest_path(g, s, t)) - 1 if s != t else -1)
            except nx.NetworkXNoPath:
                out.append(-1)
        return out

    def cost():
        out = []
        for s, t in pairs:
            try:
                out.append(nx.bidirectional_dijkstra(g, s, t, weight="w")[0] if s != t else -1)
            except nx.NetworkXNoPath:
                out.append(-1)
        return out

    return timed(reach), timed(hops), timed(cost)


REACH_SQL = """
WITH RECURSIVE r(n, d) AS (
  SELECT CAST(? AS BIGINT), 0
  UNION
  SELECT e.dst, r.d + 1 FROM r JOIN e ON e.src = r.n WHERE r.d < 3)
SELECT count(DISTINCT n) FROM r WHERE d >= 1 AND n <> ?"""

HOPS_SQL = """
WITH RECURSIVE r(n, d) AS (
  SELECT CAST(? AS BIGINT), 0
  UNION
  SELECT e.dst, r.d + 1 FROM r JOIN e ON e.src = r.n WHERE r.d < {depth})
SELECT min(d) FROM r WHERE n = ? AND d >= 1"""


def sql_runs(conn, sources, pairs, depth):
    def reach():
        return {s: conn.execute(REACH_SQL, [s, s]).fetchone()[0] for s in sources}

    def hops():
        sql = HOPS_SQL.format(depth=depth)
        out = []
        for s, t in pairs:
            d = conn.execute(sql, [s, t]).fetchone()[0]
            out.append(-1 if d is None else d)
        return out

    return timed(reach), timed(hops)


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    edges, sources, pairs = make_graph()

    (nx_reach, nx_reach_ms), (nx_hops, nx_hops_ms), (nx_cost, nx_cost_ms) = networkx_runs(edges, sources, pairs)
    depth = max(nx_hops)
    reachable = sum(1 for h in nx_hops if h >= 0)
    print(f"graph: {NODES} nodes, {EDGES} edges; {reachable}/{PAIRS} pairs connected, longest {depth} hops")

    (reach, reach_ms), (hops, hops_ms), (cost, cost_ms) = tolv_operator(build, edges, sources, pairs)
    assert reach == nx_reach, "tolv operator: reach differs from networkx"
    assert hops == nx_hops, "tolv operator: hop counts differ from networkx"
    assert all(abs(a - b) < 1e-6 for a, b in zip(cost, nx_cost)), "tolv operator: costs differ from networkx"

    with tempfile.TemporaryDirectory() as tmp:
        query, load_ms = tolv_query_path(build, pathlib.Path(tmp), edges, sources)
    if load_ms is not None:
        print(f"tolv load through COPY FROM: {load_ms:.0f} ms")
    if query is not None and query[0] == nx_reach:
        reach_ms = query[1]
        print("tolv reach: through the query path")
    else:
        print("tolv reach: the query path does not answer it yet; operator driver times used")

    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE e (src INTEGER, dst INTEGER, w REAL)")
    lite.executemany("INSERT INTO e VALUES (?, ?, ?)", edges)
    lite.execute("CREATE INDEX e_src ON e(src)")
    lite.commit()
    duck = duckdb.connect()
    duck.execute("SET threads TO 4")
    duck.execute("CREATE TABLE e (src BIGINT, dst BIGINT, w DOUBLE)")
    with tempfile.TemporaryDirectory() as tmp:
        csv = pathlib.Path(tmp) / "e.csv"
        csv.write_text("".join(f"{u},{v},{w}\n" for u, v, w in edges))
        duck.execute(f"INSERT INTO e SELECT * FROM read_csv('{csv}', header = false, "
                     "columns = {'src': 'BIGINT', 'dst': 'BIGINT', 'w': 'DOUBLE'})")

    sql_pairs = pairs[:SQL_PAIRS]
    results = {}
    for name, conn in (("sqlite", lite), ("duckdb", duck)):
        (r, r_ms), (h, h_ms) = sql_runs(conn, sources, sql_pairs, depth)
        assert r == nx_reach, f"{name}: reach differs from networkx"
        assert h == nx_hops[:SQL_PAIRS], f"{name}: hop counts differ from networkx"
        results[name] = (r_ms, h_ms * PAIRS / SQL_PAIRS)

    print(f"{'':24}{'tolv':>10}{'networkx':>12}{'sqlite':>12}{'duckdb':>12}   ratios other/tolv")
    rows = [
        ("(a) reach 1..3, 100 src", reach_ms, nx_reach_ms, results["sqlite"][0], results["duckdb"][0]),
        ("(b) hops, 100 pairs", hops_ms, nx_hops_ms, results["sqlite"][1], results["duckdb"][1]),
        ("(c) cost, 100 pairs", cost_ms, nx_cost_ms, None, None),
    ]
    for label, t, n, s, d in rows:
        cells = [f"{t:10.0f}", f"{n:12.0f}", f"{s:12.0f}" if s else f"{'-':>12}", f"{d:12.0f}" if d else f"{'-':>12}"]
        ratios = " ".join(f"{name} {x / t:.2f}" for name, x in (("networkx", n), ("sqlite", s), ("duckdb", d)) if x)
        print(f"{label:24}{''.join(cells)}   {ratios}")
    print(f"(times in ms; SQL (b) measured on {SQL_PAIRS} pairs with depth limit {depth}, scaled to {PAIRS})")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--query-path":
        query_path_child(pathlib.Path(sys.argv[2]), json.loads(sys.argv[3]))
    else:
        main()
