"""Readers beside writers, on a database on disk. Run it once per build to
compare (same machine, same run of minutes):

    PYTHONPATH=build/python python3 bench/snapshot_reads_bench.py
    PYTHONPATH=<other build>/python python3 bench/snapshot_reads_bench.py

Workloads (median of REPEAT runs each, 3 by default):
  copy    a reader runs `MATCH (q:Q) RETURN count(*)` back to back while
          another connection COPYs 3,000,000 rows into table P: the
          reader's longest statement, and the COPY's own time;
  set     the same reader while another connection SETs a column of all
          1,000,000 rows of table S in one statement;
  setsame a reader looks one row of S up by its key back to back while
          another connection SETs a column of all rows of that very table
          (the write holds the table a slice of rows at a time);
  commits four writers move amounts between six accounts with two-statement
          transactions (BEGIN, SET, SET, COMMIT, again after a conflict) for
          SECONDS seconds: commits per second alone, then beside three
          connections that read the accounts back to back, and the ratio;
          as the peer, beside three threads that only spin in Python (no
          database work): the share the interpreter lock alone leaves the
          writers, a ceiling for the readers' row. Then beside three readers
          whose statements spend their time in the engine rather than in
          Python: each reads the accounts and counts through 20,000 numbers
          (`ENGINE_READ`). All connections share one Python process, and
          readers issuing short reads back to back mostly hold the
          interpreter lock the writers need to return from each statement:
          this row measures what the engine leaves the writers.
  scans   the same writers beside three connections that each sum the
          balance column of A, which here holds 200,000 rows besides the six
          accounts (each read holds the table for a scan of its rows). As
          the peer, beside three readers whose statements work in the
          engine for about as long without reading A (`OTHER_READ`): the
          share the readers' use of the machine alone leaves the writers.
On a machine shared with other work only ratios within one run mean much.
Arguments: repeat (3), seconds per throughput run (5), workloads
(copy,set,commits,scans), rows for copy (3000000), rows for set (1000000).
"""
import os
import random
import statistics
import sys
import tempfile
import threading
import time

import tolv

REPEAT = int(sys.argv[1]) if len(sys.argv) > 1 else 3
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
KINDS = sys.argv[3].split(",") if len(sys.argv) > 3 else ["copy", "set", "setsame", "commits", "scans"]
COPY_ROWS = int(sys.argv[4]) if len(sys.argv) > 4 else 3_000_000
SET_ROWS = int(sys.argv[5]) if len(sys.argv) > 5 else 1_000_000
WRITERS, READERS, ACCOUNTS = 4, 3, 6
ENGINE_READ = "MATCH (x:A) WITH sum(x.balance) AS total UNWIND range(1, 20000) AS k RETURN total, count(k)"
OTHER_READ = "UNWIND range(1, 20000) AS k RETURN count(k)"


def write_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,v\n")
        step = 100_000
        for start in range(0, rows, step):
            f.write("".join(f"{i},{i % 1000}\n" for i in range(start, min(rows, start + step))))


def reader_beside(db, write, query="MATCH (q:Q) RETURN count(*)"):
    """The longest `query` (a count over Q) while `write()` runs on its own
    connection, the write's time, and the number of reads."""
    conn = tolv.Connection(db)
    conn.execute(query)
    stop = threading.Event()
    longest, reads = [0.0], [0]

    def read():
        while not stop.is_set():
            t = time.perf_counter()
            conn.execute(query).get_all()
            longest[0] = max(longest[0], time.perf_counter() - t)
            reads[0] += 1

    thread = threading.Thread(target=read)
    thread.start()
    t = time.perf_counter()
    write()
    took = time.perf_counter() - t
    stop.set()
    thread.join()
    return longest[0], took, reads[0]


def fresh_db(tmp, name):
    db = tolv.Database(os.path.join(tmp, name))
    conn = tolv.Connection(db)
    # Q first, then the written tables: each table its own registry shard.
    conn.execute("CREATE NODE TABLE Q(id INT64, v INT64, PRIMARY KEY(id))")
    conn.execute("UNWIND range(0, 99999) AS i CREATE (:Q {id: i, v: i})")
    return db, conn


def copy_run(tmp, csv):
    db, conn = fresh_db(tmp, f"copy{time.monotonic_ns()}")
    conn.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    writer = tolv.Connection(db)
    result = reader_beside(db, lambda: writer.execute(f"COPY P FROM '{csv}'"))
    db.close()
    return result


def set_run(tmp, csv):
    db, conn = fresh_db(tmp, f"set{time.monotonic_ns()}")
    conn.execute("CREATE NODE TABLE S(id INT64, v INT64, PRIMARY KEY(id))")
    conn.execute(f"COPY S FROM '{csv}'")
    writer = tolv.Connection(db)
    result = reader_beside(db, lambda: writer.execute("MATCH (s:S) SET s.v = s.v + 1"))
    db.close()
    return result


def set_same_run(tmp, csv):
    db, conn = fresh_db(tmp, f"same{time.monotonic_ns()}")
    conn.execute("CREATE NODE TABLE S(id INT64, v INT64, PRIMARY KEY(id))")
    conn.execute(f"COPY S FROM '{csv}'")
    writer = tolv.Connection(db)
    result = reader_beside(db, lambda: writer.execute("MATCH (s:S) SET s.v = s.v + 1"),
                           "MATCH (s:S {id: 7}) RETURN s.v")
    db.close()
    return result


def transfers(db, readers, spin=False, engine=False, read=None):
    stop_at = time.monotonic() + SECONDS
    stop = threading.Event()
    commits = [0] * WRITERS
    errors = []

    def writer(i):
        conn, rng = tolv.Connection(db), random.Random(i)
        while time.monotonic() < stop_at:
            a, b = rng.sample(range(ACCOUNTS), 2)
            try:
                conn.execute("BEGIN TRANSACTION")
                conn.execute(f"MATCH (x:A) WHERE x.id = {a} SET x.balance = x.balance - 1")
                conn.execute(f"MATCH (x:A) WHERE x.id = {b} SET x.balance = x.balance + 1")
                conn.execute("COMMIT")
                commits[i] += 1
            except RuntimeError as error:
                if "conflict" not in str(error):
                    errors.append(error)
                    return
                try:
                    conn.execute("ROLLBACK")
                except RuntimeError:
                    pass

    def reader():
        if spin:
            while not stop.is_set():
                sum(range(100))
            return
        conn = tolv.Connection(db)
        text = read or (ENGINE_READ if engine else "MATCH (x:A) RETURN sum(x.balance)")
        while not stop.is_set():
            conn.execute(text).get_all()

    reading = [threading.Thread(target=reader) for _ in range(readers)]
    writing = [threading.Thread(target=writer, args=(i,)) for i in range(WRITERS)]
    for t in reading + writing:
        t.start()
    for t in writing:
        t.join()
    stop.set()
    for t in reading:
        t.join()
    assert not errors, errors
    return sum(commits) / SECONDS


def commits_run(tmp, extra_rows=0):
    db = tolv.Database(os.path.join(tmp, f"acc{time.monotonic_ns()}"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE A(id INT64, balance INT64, PRIMARY KEY(id))")
    conn.execute(f"UNWIND range(0, {ACCOUNTS - 1}) AS i CREATE (:A {{id: i, balance: 100}})")
    if extra_rows:
        conn.execute(f"UNWIND range(1000, {999 + extra_rows}) AS i CREATE (:A {{id: i, balance: 0}})")
    alone = transfers(db, 0)
    beside = transfers(db, READERS)
    spinning = transfers(db, READERS, spin=True) if not extra_rows else 0.0
    engine = transfers(db, READERS, engine=True) if not extra_rows else transfers(db, READERS, read=OTHER_READ)
    total = conn.execute("MATCH (x:A) RETURN sum(x.balance)").get_all()[0][0]
    assert total == 100 * ACCOUNTS, total
    db.close()
    return alone, beside, spinning, engine


def main():
    print(f"tolv from {os.path.dirname(tolv.__file__)}; median of {REPEAT}")
    with tempfile.TemporaryDirectory() as tmp:
        if "copy" in KINDS:
            csv = os.path.join(tmp, "p.csv")
            write_csv(csv, COPY_ROWS)
            runs = [copy_run(tmp, csv) for _ in range(REPEAT)]
            print(f"copy {COPY_ROWS} rows: reader's longest statement "
                  f"{statistics.median(r[0] for r in runs) * 1000:.1f} ms, COPY "
                  f"{statistics.median(r[1] for r in runs):.2f} s, reads {statistics.median(r[2] for r in runs):.0f}")
            os.remove(csv)
        if "set" in KINDS:
            csv = os.path.join(tmp, "s.csv")
            write_csv(csv, SET_ROWS)
            runs = [set_run(tmp, csv) for _ in range(REPEAT)]
            print(f"set {SET_ROWS} rows: reader's longest statement "
                  f"{statistics.median(r[0] for r in runs) * 1000:.1f} ms, SET "
                  f"{statistics.median(r[1] for r in runs):.2f} s, reads {statistics.median(r[2] for r in runs):.0f}")
            os.remove(csv)
        if "setsame" in KINDS:
            csv = os.path.join(tmp, "s.csv")
            write_csv(csv, SET_ROWS)
            runs = [set_same_run(tmp, csv) for _ in range(REPEAT)]
            print(f"set {SET_ROWS} rows, reader of the same table: longest key lookup "
                  f"{statistics.median(r[0] for r in runs) * 1000:.1f} ms, SET "
                  f"{statistics.median(r[1] for r in runs):.2f} s, reads {statistics.median(r[2] for r in runs):.0f}")
            os.remove(csv)
        if "commits" in KINDS:
            runs = [commits_run(tmp) for _ in range(REPEAT)]
            alone = statistics.median(r[0] for r in runs)
            beside = statistics.median(r[1] for r in runs)
            ratio = statistics.median(r[1] / r[0] for r in runs)
            spin = statistics.median(r[2] / r[0] for r in runs)
            engine = statistics.median(r[3] / r[0] for r in runs)
            print(f"transfers: {alone:.1f} commits/s alone, {beside:.1f} beside {READERS} readers "
                  f"(ratio {ratio:.2f}; beside {READERS} threads spinning in Python: ratio {spin:.2f}; "
                  f"beside {READERS} readers working in the engine: ratio {engine:.2f})")
        if "scans" in KINDS:
            runs = [commits_run(tmp, 200_000) for _ in range(REPEAT)]
            alone = statistics.median(r[0] for r in runs)
            beside = statistics.median(r[1] for r in runs)
            ratio = statistics.median(r[1] / r[0] for r in runs)
            other = statistics.median(r[3] / r[0] for r in runs)
            print(f"transfers beside scans of 200,000 rows: {alone:.1f} commits/s alone, {beside:.1f} beside "
                  f"{READERS} readers (ratio {ratio:.2f}; beside {READERS} readers working in the engine "
                  f"without reading A: ratio {other:.2f})")


if __name__ == "__main__":
    main()
