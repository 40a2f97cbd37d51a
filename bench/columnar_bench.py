"""Node-table storage against DuckDB, side by side in one run.

One table of 1,000,000 rows (--rows) and 7 columns (INT64 key, INT64 group
of 1,000 values, DOUBLE, STRING, DATE, BOOL, INT32), written once as CSV and
as Parquet. Each workload runs tolv, DuckDB with 1 thread and DuckDB with 4
threads in turn, --repeats times, and prints the medians and the ratios
against DuckDB on 1 thread:
  - COPY from CSV and from Parquet into an empty table;
  - a filtered count, a group-by over 1,000 keys and ORDER BY ... LIMIT 10 on
    the loaded table (a DOUBLE key, then an INT64 and a STRING key with ties,
    each ascending and descending), and an ORDER BY of all rows fetched;
  - reopen of the checkpointed table from disk (open plus a count);
  - peak RSS of a COPY of --rss-rows rows from CSV (10,000,000 by default;
    0 skips it), each engine in a child process of its own.
The machine's load (os.getloadavg) is printed before and after. Peak RSS is the child's
VmHWM (ru_maxrss would carry the parent's peak across exec).

Usage: PYTHONPATH=build/python python3 bench/columnar_bench.py [--rows N] [--repeats N] [--rss-rows N]
"""

import argparse
import gc
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SCHEMA = "id INT64, grp INT64, score DOUBLE, name STRING, day DATE, active BOOL, qty INT32, PRIMARY KEY(id)"
DUCK_SCHEMA = ("id BIGINT PRIMARY KEY, grp BIGINT, score DOUBLE, name VARCHAR, day DATE, active BOOLEAN, "
               "qty INTEGER")


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        f.write("id,grp,score,name,day,active,qty\n")
        chunk = []
        for i in range(rows):
            chunk.append(f"{i},{(i * 7919) % 1000},{i * 0.37!r},name_{i % 9973},"
                         f"{2000 + i % 25}-{1 + i % 12:02d}-{1 + i % 28:02d},{'true' if i % 3 == 0 else 'false'},"
                         f"{i % 100000}\n")
            if len(chunk) >= 100000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


def write_parquet(csv_path, path):
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.parquet as pq
    schema = pa.schema([("id", pa.int64()), ("grp", pa.int64()), ("score", pa.float64()), ("name", pa.string()),
                        ("day", pa.date32()), ("active", pa.bool_()), ("qty", pa.int32())])
    table = pacsv.read_csv(csv_path, convert_options=pacsv.ConvertOptions(column_types=schema))
    pq.write_table(table, path)


def timed(run):
    gc.collect()
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


class Tolv:
    name = "tolv"

    def __init__(self, directory=":memory:"):
        import tolv
        self.db = tolv.Database(directory)
        self.conn = tolv.Connection(self.db)

    def create(self):
        self.conn.execute(f"CREATE NODE TABLE Item({SCHEMA})")

    def copy(self, path):
        self.conn.execute(f"COPY Item FROM '{path}'")

    def one(self, query):
        return self.conn.execute(query).get_all()

    def count(self):
        return self.one("MATCH (i:Item) RETURN count(*)")[0][0]

    def filtered(self):
        return self.one("MATCH (i:Item) WHERE i.score > 1000.0 AND i.qty < 50000 RETURN count(*)")[0][0]

    def grouped(self):
        return len(self.one("MATCH (i:Item) RETURN i.grp, count(*), sum(i.qty)"))

    def top(self):
        return self.one("MATCH (i:Item) RETURN i.id, i.score ORDER BY i.score DESC LIMIT 10")[-1][0]

    def ordered(self, key, direction, limit):
        tail = f" LIMIT {limit}" if limit else ""
        rows = self.one(f"MATCH (i:Item) RETURN i.id, i.{key} ORDER BY i.{key} {direction}{tail}")
        return f"{len(rows)} rows, last id {rows[-1][0]}"

    def checkpoint(self):
        self.conn.execute("CHECKPOINT")

    def close(self):
        self.conn.close()
        self.db.close()


class Duck:
    def __init__(self, threads, directory=":memory:"):
        import duckdb
        self.name = f"duckdb {threads}t"
        self.con = duckdb.connect(directory)
        self.con.execute(f"SET threads={threads}")

    def create(self):
        self.con.execute(f"CREATE TABLE item({DUCK_SCHEMA})")

    def copy(self, path):
        if path.endswith(".csv"):
            self.con.execute(f"COPY item FROM '{path}' (HEADER)")
        else:
            self.con.execute(f"INSERT INTO item SELECT * FROM read_parquet('{path}')")

    def count(self):
        return self.con.execute("SELECT count(*) FROM item").fetchone()[0]

    def filtered(self):
        return self.con.execute("SELECT count(*) FROM item WHERE score > 1000.0 AND qty < 50000").fetchone()[0]

    def grouped(self):
        return len(self.con.execute("SELECT grp, count(*), sum(qty) FROM item GROUP BY grp").fetchall())

    def top(self):
        return self.con.execute("SELECT id, score FROM item ORDER BY score DESC LIMIT 10").fetchall()[-1][0]

    def ordered(self, key, direction, limit):
        tail = f" LIMIT {limit}" if limit else ""
        rows = self.con.execute(f"SELECT id, {key} FROM item ORDER BY {key} {direction}{tail}").fetchall()
        return f"{len(rows)} rows, last id {rows[-1][0]}"

    def checkpoint(self):
        self.con.execute("CHECKPOINT")

    def close(self):
        self.con.close()


def engines(directory=None):
    """Makers of the three engines, in the order they run."""
    def path(name):
        return os.path.join(directory, name) if directory else ":memory:"
    return [("tolv", lambda: Tolv(path("tolv_db"))), ("duckdb 1t", lambda: Duck(1, path("duck1.db"))),
            ("duckdb 4t", lambda: Duck(4, path("duck4.db")))]


def report(title, times, check):
    print(f"{title}")
    base = statistics.median(times["duckdb 1t"])
    for name, values in times.items():
        m = statistics.median(values)
        print(f"  {name:10s} {m * 1e3:9.1f} ms   ÷ duckdb 1t = {m / base:5.2f}x   ({check[name]})")
    sys.stdout.flush()


def bench_copy(paths, repeats):
    for label, path in paths:
        times = {n: [] for n, _ in engines()}
        check = {}
        for _ in range(repeats):
            for name, make in engines():
                engine = make()
                engine.create()
                elapsed, _ = timed(lambda: engine.copy(path))
                check[name] = engine.count()
                times[name].append(elapsed)
                engine.close()
        report(f"COPY from {label}", times, check)


def bench_queries(csv_path, repeats):
    loaded = []
    for name, make in engines():
        engine = make()
        engine.create()
        engine.copy(csv_path)
        loaded.append((name, engine))
    queries = [("filtered count", lambda e: e.filtered()), ("group by 1,000 keys", lambda e: e.grouped()),
               ("ORDER BY LIMIT 10", lambda e: e.top())]
    # Ties decide which rows a LIMIT keeps where keys repeat (grp, name):
    # the engines may then keep different rows; the checks show the last id.
    for key, kind in (("grp", "INT64, 1,000 values"), ("name", "STRING, 9,973 values")):
        for direction in ("ASC", "DESC"):
            queries.append((f"ORDER BY {key} ({kind}) {direction} LIMIT 10",
                            lambda e, k=key, d=direction: e.ordered(k, d, 10)))
    queries.append(("ORDER BY score DESC, all rows fetched", lambda e: e.ordered("score", "DESC", None)))
    for title, run in queries:
        times = {n: [] for n, _ in loaded}
        check = {}
        for _ in range(repeats):
            for name, engine in loaded:
                elapsed, check[name] = timed(lambda: run(engine))
                times[name].append(elapsed)
        report(title, times, check)
    for _, engine in loaded:
        engine.close()


def bench_reopen(csv_path, repeats):
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in engines(tmp)[:2]:
            engine = make()
            engine.create()
            engine.copy(csv_path)
            engine.checkpoint()
            engine.close()
        times = {n: [] for n, _ in engines()[:2]}
        check = {}
        for _ in range(repeats):
            for name, make in engines(tmp)[:2]:
                def run():
                    engine = make()
                    n = engine.count()
                    engine.close()
                    return n
                elapsed, check[name] = timed(run)
                times[name].append(elapsed)
        report("reopen of the checkpointed table (open + count)", times, check)


CHILD = """
import sys
sys.path[:0] = {path!r}
exec(open({script!r}).read().split("# -- " + "children --")[0])
engine = {make}
engine.create()
engine.copy({csv!r})
hwm = [l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1]
print(engine.count(), hwm)
"""


def bench_rss(rows, tmp):
    csv_path = os.path.join(tmp, "rss.csv")
    write_csv(csv_path, rows)
    print(f"peak RSS of COPY of {rows} rows from CSV ({os.path.getsize(csv_path) / 1e6:.0f} MB)")
    out = {}
    for name, make in (("tolv", "Tolv()"), ("duckdb 1t", "Duck(1)"), ("duckdb 4t", "Duck(4)")):
        code = CHILD.format(path=sys.path, script=os.path.abspath(__file__), make=make, csv=csv_path)
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        elapsed = time.perf_counter() - start
        # The child's last two words; an engine may print progress before them.
        count, rss_kb = done.stdout.split()[-2:]
        out[name] = int(rss_kb) / 1024
        print(f"  {name:10s} {out[name]:9.0f} MB   ({count} rows, {elapsed:.1f} s)")
    print(f"  tolv ÷ duckdb 1t = {out['tolv'] / out['duckdb 1t']:.2f}x")
    os.remove(csv_path)


# -- children --


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--rss-rows", type=int, default=10_000_000)
    parser.add_argument("--only", default="copy,queries,reopen,rss")
    args = parser.parse_args()
    only = set(args.only.split(","))
    print(f"load before: {os.getloadavg()}  (a shared machine: figures are medians of {args.repeats})")
    tmp = tempfile.mkdtemp()
    try:
        csv_path = os.path.join(tmp, "bench.csv")
        parquet_path = os.path.join(tmp, "bench.parquet")
        write_csv(csv_path, args.rows)
        write_parquet(csv_path, parquet_path)
        print(f"{args.rows} rows, 7 columns")
        if "copy" in only:
            bench_copy((("CSV", csv_path), ("Parquet", parquet_path)), args.repeats)
        if "queries" in only:
            bench_queries(csv_path, args.repeats)
        if "reopen" in only:
            bench_reopen(csv_path, args.repeats)
        if "rss" in only and args.rss_rows > 0:
            bench_rss(args.rss_rows, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
