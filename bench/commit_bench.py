"""Single-row commit throughput: 10,000 commits, each its own transaction,
on one connection, then the same number spread over 4 threads on 4
connections (explicit BEGIN / SET / COMMIT on a row of the thread's own,
and implicit CREATE of a new row). Run it once per build to compare:

    PYTHONPATH=build/python python3 bench/commit_bench.py
    PYTHONPATH=<other build>/python python3 bench/commit_bench.py

Prints commits per second for each workload (median of REPEAT runs, 1 by
default: every commit syncs the log, so a run of 10,000 takes about a
minute). Arguments: commits (10000), repeat (1), workloads (create,update).
"""
import statistics
import sys
import tempfile
import threading
import time

import tolv

COMMITS = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
REPEAT = int(sys.argv[2]) if len(sys.argv) > 2 else 1
KINDS = sys.argv[3].split(",") if len(sys.argv) > 3 else ["create", "update"]
THREADS = 4


def setup(path):
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE C(id INT64, v INT64, PRIMARY KEY(id))")
    for t in range(THREADS):
        conn.execute(f"CREATE (:C {{id: {t}, v: 0}})")
    return db


def work(db, thread, count, kind):
    conn = tolv.Connection(db)
    for i in range(count):
        if kind == "create":
            conn.execute(f"CREATE (:C {{id: {1000 + thread * count + i}, v: {i}}})")
        else:
            conn.execute("BEGIN TRANSACTION")
            conn.execute(f"MATCH (c:C) WHERE c.id = {thread} SET c.v = {i}")
            conn.execute("COMMIT")


def run(kind, threads):
    with tempfile.TemporaryDirectory() as tmp:
        db = setup(tmp + "/db")
        per = COMMITS // threads
        workers = [threading.Thread(target=work, args=(db, t, per, kind)) for t in range(threads)]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        elapsed = time.perf_counter() - start
        db.close()
    return per * threads / elapsed


for kind in KINDS:
    for threads in (1, THREADS):
        rates = [run(kind, threads) for _ in range(REPEAT)]
        print(f"{kind:6} x{threads}: {statistics.median(rates):8.0f} commits/s")
