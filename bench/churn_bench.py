"""Churn: rounds of "insert 5,000 rows, delete them all" on a table on disk,
then CHECKPOINT: the directory's size and the process's memory against a
fresh open of the same contents.

Run: PYTHONPATH=build/python python3 bench/churn_bench.py [rounds (200)] [live rows kept (0)]
     PYTHONPATH=build/python python3 bench/churn_bench.py mixed [rounds (600)] [live rows at the start (5000)]
     PYTHONPATH=build/python python3 bench/churn_bench.py edges [rounds (40)]

The mixed workload starts from `live` rows and then, each round, deletes
50-150 random live rows or creates as many new ones (a fixed seed; the
live rows stay between half and one and a half times the start), one
autocommit statement per round, so deleted rows sit amid live ones. It
prints the same figures and the table's row capacity (the highest row
number plus one).

The edges case churns a rel table instead: K(FROM P TO P, w INT64, note
STRING) between 1,000 nodes P, each round creating 5,000 edges (a 40-byte
note each) and deleting them all, and prints the same figures.

The table is C(id INT64, g INT64, name STRING); `live` rows inserted first
stay through every round. Prints the bytes on disk after the last
CHECKPOINT (every file but the log), the resident set size at the end of
the churn (VmRSS) and, from a child process, the resident set size after a
fresh open of the same directory and one query over the table.
"""
import os
import random
import subprocess
import sys
import tempfile
import time

import tolv

MIXED = len(sys.argv) > 1 and sys.argv[1] == "mixed"
EDGES = len(sys.argv) > 1 and sys.argv[1] == "edges"
ARGS = sys.argv[2:] if MIXED or EDGES else sys.argv[1:]
ROUNDS = int(ARGS[0]) if ARGS else (600 if MIXED else 40 if EDGES else 200)
LIVE = int(ARGS[1]) if len(ARGS) > 1 else (5000 if MIXED else 0)


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def dir_bytes(path):
    return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path)
               if os.path.isfile(os.path.join(path, f)) and f != "wal.log")


FRESH = """
import sys, tolv
db = tolv.Database(sys.argv[1])
conn = tolv.Connection(db)
conn.execute(sys.argv[2]).get_all()
with open("/proc/self/status") as f:
    print(next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")))
"""


EDGE_SCHEMA = ["CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))",
               "CREATE REL TABLE K(FROM P TO P, w INT64, note STRING)",
               "UNWIND range(0, 999) AS i CREATE (:P {id: i})"]
EDGE_ROUND = ("UNWIND range(0, 4999) AS i WITH i, i % 1000 AS x, (i * 7) % 1000 AS y "
              "MATCH (a:P {id: x}), (b:P {id: y}) "
              "CREATE (a)-[:K {w: i, note: 'abcdefghijabcdefghijabcdefghijabcdefghij'}]->(b)")


def edges_main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        for statement in EDGE_SCHEMA:
            conn.execute(statement)
        start_disk = dir_bytes(path)
        start_rss = rss_kb()
        start = time.perf_counter()
        for _ in range(ROUNDS):
            conn.execute(EDGE_ROUND)
            conn.execute("MATCH ()-[k:K]->() DELETE k")
        elapsed = time.perf_counter() - start
        conn.execute("CHECKPOINT")
        live = conn.execute("MATCH ()-[k:K]->() RETURN count(*)").get_all()[0][0]
        disk = dir_bytes(path)
        rss = rss_kb()
        db.close()
        query = "MATCH ()-[k:K]->() RETURN count(*), sum(k.w)"
        fresh = int(subprocess.run([sys.executable, "-c", FRESH, path, query], capture_output=True, text=True,
                                   check=True).stdout.strip())
        print(f"edges, {ROUNDS} rounds in {elapsed:.1f} s, live edges {live}: "
              f"disk {start_disk / 1e6:.2f} -> {disk / 1e6:.2f} MB, "
              f"RSS {start_rss / 1024:.0f} -> {rss / 1024:.0f} MB at the end of the churn, "
              f"{fresh / 1024:.0f} MB after a fresh open ({rss / fresh:.2f}x)")


def main():
    if EDGES:
        edges_main()
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE C(id INT64, g INT64, name STRING, PRIMARY KEY(id))")
        if LIVE:
            conn.execute(f"UNWIND range(0, {LIVE - 1}) AS i CREATE (:C {{id: -1 - i, g: i, name: 'live_' + string(i)}})")
        start_disk = dir_bytes(path)
        start_rss = rss_kb()
        start = time.perf_counter()
        if MIXED:
            mixed_rounds(conn)
        else:
            for r in range(ROUNDS):
                conn.execute(f"UNWIND range(0, 4999) AS i CREATE (:C {{id: {r * 5000} + i, g: i, name: 'row_' + string(i)}})")
                conn.execute("MATCH (c:C) WHERE c.id >= 0 DELETE c")
        elapsed = time.perf_counter() - start
        conn.execute("CHECKPOINT")
        live = conn.execute("MATCH (c:C) RETURN count(*)").get_all()[0][0]
        capacity = max((r[0][1] for r in conn.execute("MATCH (c:C) RETURN id(c)").get_all()), default=-1) + 1
        disk = dir_bytes(path)
        rss = rss_kb()
        db.close()
        fresh = int(subprocess.run([sys.executable, "-c", FRESH, path, "MATCH (c:C) RETURN count(*), sum(c.g)"],
                                   capture_output=True, text=True,
                                   check=True).stdout.strip())
        print(f"{'mixed, ' if MIXED else ''}{ROUNDS} rounds in {elapsed:.1f} s, live rows {live}, "
              f"row capacity {capacity}: disk {start_disk / 1e6:.2f} -> {disk / 1e6:.2f} MB, "
              f"RSS {start_rss / 1024:.0f} -> {rss / 1024:.0f} MB at the end of the churn, "
              f"{fresh / 1024:.0f} MB after a fresh open ({rss / fresh:.2f}x)")


def mixed_rounds(conn):
    rng = random.Random(68)
    live = list(range(-LIVE, 0))  # the ids of the first rows (-1 - i)
    next_id = 0
    for _ in range(ROUNDS):
        k = rng.randint(50, 150)
        grow = len(live) - k < LIVE // 2 or (len(live) + k <= LIVE * 3 // 2 and rng.random() < 0.5)
        if grow:
            conn.execute(f"UNWIND range({next_id}, {next_id + k - 1}) AS i "
                         "CREATE (:C {id: i, g: i % 100, name: 'row_' + string(i)})")
            live.extend(range(next_id, next_id + k))
            next_id += k
        else:
            doomed = set(rng.sample(range(len(live)), k))
            ids = [live[j] for j in doomed]
            live = [x for j, x in enumerate(live) if j not in doomed]
            conn.execute(f"MATCH (c:C) WHERE c.id IN {ids} DELETE c")


if __name__ == "__main__":
    main()
