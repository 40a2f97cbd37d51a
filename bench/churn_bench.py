"""Churn: rounds of "insert 5,000 rows, delete them all" on a table on disk,
then CHECKPOINT: the directory's size and the process's memory against a
fresh open of the same contents.

Run: PYTHONPATH=build/python python3 bench/churn_bench.py [rounds (200)] [live rows kept (0)]

The table is C(id INT64, g INT64, name STRING); `live` rows inserted first
stay through every round. Prints the bytes on disk after the last
CHECKPOINT (every file but the log), the resident set size at the end of
the churn (VmRSS) and, from a child process, the resident set size after a
fresh open of the same directory and one query over the table.
"""
import os
import subprocess
import sys
import tempfile
import time

import tolv

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 200
LIVE = int(sys.argv[2]) if len(sys.argv) > 2 else 0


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
conn.execute("MATCH (c:C) RETURN count(*), sum(c.g)").get_all()
with open("/proc/self/status") as f:
    print(next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")))
"""


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        db = tolv.Database(path)
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE C(id INT64, g INT64, name STRING, PRIMARY KEY(id))")
        if LIVE:
            conn.execute(f"UNWIND range(0, {LIVE - 1}) AS i CREATE (:C {{id: -1 - i, g: i, name: 'live_' + string(i)}})")
        start = time.perf_counter()
        for r in range(ROUNDS):
            conn.execute(f"UNWIND range(0, 4999) AS i CREATE (:C {{id: {r * 5000} + i, g: i, name: 'row_' + string(i)}})")
            conn.execute("MATCH (c:C) WHERE c.id >= 0 DELETE c")
        elapsed = time.perf_counter() - start
        conn.execute("CHECKPOINT")
        live = conn.execute("MATCH (c:C) RETURN count(*)").get_all()[0][0]
        disk = dir_bytes(path)
        rss = rss_kb()
        db.close()
        fresh = int(subprocess.run([sys.executable, "-c", FRESH, path], capture_output=True, text=True,
                                   check=True).stdout.strip())
        print(f"{ROUNDS} rounds in {elapsed:.1f} s, live rows {live}: disk {disk / 1e6:.2f} MB, "
              f"RSS {rss / 1024:.0f} MB at the end of the churn, {fresh / 1024:.0f} MB after a fresh open "
              f"({rss / fresh:.2f}x)")


if __name__ == "__main__":
    main()
