"""What one-row writes cost on a table on disk: tolv beside SQLite (WAL,
synchronous=FULL) and DuckDB, in one run.

Run: PYTHONPATH=build/python python3 bench/write_cost_bench.py [--sizes 10000,100000,1000000] [--ops 15]
     [--engines tolv,sqlite,duckdb] [--no-batch] [--batch-runs 1] [--case rows|texts]

For each size N a table of six columns (id INT64 primary key, v INT64,
w DOUBLE, name STRING, grp INT64, tag STRING) is loaded with N rows, then
each engine runs, autocommit, one statement at a time by key:
  - SET:    MATCH (r:R) WHERE r.id = k SET r.v = ...   (UPDATE ... WHERE id = k)
  - DELETE: MATCH (r:R) WHERE r.id = k DELETE r        (DELETE ... WHERE id = k)
  - CREATE: CREATE (:R {...}) with a new key            (INSERT)
Each figure is the median over --ops statements (keys spread over the
table); "written" is the median of the bytes the process handed to the disk
per statement (/proc/self/io write_bytes, which counts every thread of the
process, the engines' background writers included). At the largest size
(1M when present) 1,000 SETs inside one transaction are timed too, per row:
tolv once with the key and value written into each text (a new text per
row) and once with `$k`/`$v` parameters (one text); SQLite and DuckDB bind
`?` parameters both times. With --batch-runs R each of the two is run R
times (other keys each time) and the median is shown.
Engines are run size by size, one after the other on the same machine.

With --case texts the table is T(id INT64 primary key, note STRING) with a
note of 40 to 56 characters (48 on average) per row (a page of notes is filled by its bytes, not by
its value count), and the statements, one row by its key, are:
  - SET shorter: the note becomes a 5-character text
  - SET longer:  the note becomes a 120-character text
  - DELETE
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import tempfile
import time

import tolv

try:
    import duckdb
except ImportError:  # DuckDB is optional
    duckdb = None


def write_bytes():
    with open("/proc/self/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


def write_csv(path, rows):
    with open(path, "w") as f:
        f.write("id,v,w,name,grp,tag\n")
        chunk = []
        for i in range(rows):
            chunk.append(f"{i},{i * 3},{i * 0.5},name_{i},{i % 97},t{i % 13}\n")
            if len(chunk) == 100_000:
                f.writelines(chunk)
                chunk = []
        f.writelines(chunk)


def keys(rows, count, salt):
    return [(i * 7919 + salt * 104_729 + 1) % rows for i in range(count)]


def measure(run, statements):
    times, written = [], []
    for statement in statements:
        before = write_bytes()
        start = time.perf_counter()
        run(statement)
        times.append(time.perf_counter() - start)
        written.append(write_bytes() - before)
    return statistics.median(times), statistics.median(written)


class Tolv:
    name = "tolv"

    def __init__(self, directory, csv, rows):
        self.db = tolv.Database(os.path.join(directory, "db"))
        self.conn = tolv.Connection(self.db)
        self.conn.execute("CREATE NODE TABLE R(id INT64, v INT64, w DOUBLE, name STRING, grp INT64, tag STRING, "
                          "PRIMARY KEY(id))")
        self.conn.execute(f"COPY R FROM '{csv}' (HEADER true)")
        self.conn.execute("CHECKPOINT")

    def set(self, key):
        self.conn.execute(f"MATCH (r:R) WHERE r.id = {key} SET r.v = {key + 1}")

    def delete(self, key):
        self.conn.execute(f"MATCH (r:R) WHERE r.id = {key} DELETE r")

    def create(self, key):
        self.conn.execute(f"CREATE (:R {{id: {key}, v: 1, w: 0.5, name: 'new_{key}', grp: 1, tag: 'n'}})")

    def batch(self, keys):
        self.conn.execute("BEGIN TRANSACTION")
        for key in keys:
            self.conn.execute(f"MATCH (r:R) WHERE r.id = {key} SET r.v = {key + 2}")
        self.conn.execute("COMMIT")

    def batch_params(self, keys):
        self.conn.execute("BEGIN TRANSACTION")
        for key in keys:
            self.conn.execute("MATCH (r:R) WHERE r.id = $k SET r.v = $v", {"k": key, "v": key + 3})
        self.conn.execute("COMMIT")

    def close(self):
        self.db.close()


class Sql:
    def __init__(self, connection, csv_rows):
        self.conn = connection
        self.conn.execute("CREATE TABLE R(id BIGINT PRIMARY KEY, v BIGINT, w DOUBLE, name TEXT, grp BIGINT, tag TEXT)")

    def set(self, key):
        self.conn.execute("UPDATE R SET v = ? WHERE id = ?", (key + 1, key))
        self.commit()

    def delete(self, key):
        self.conn.execute("DELETE FROM R WHERE id = ?", (key,))
        self.commit()

    def create(self, key):
        self.conn.execute("INSERT INTO R VALUES (?, 1, 0.5, ?, 1, 'n')", (key, f"new_{key}"))
        self.commit()

    def batch(self, keys):
        self.begin()
        for key in keys:
            self.conn.execute("UPDATE R SET v = ? WHERE id = ?", (key + 2, key))
        self.conn.execute("COMMIT")

    def batch_params(self, keys):
        self.batch(keys)

    def commit(self):
        pass

    def close(self):
        self.conn.close()


class Sqlite(Sql):
    name = "SQLite WAL FULL"

    def __init__(self, directory, csv, rows):
        connection = sqlite3.connect(os.path.join(directory, "db.sqlite"), isolation_level=None)
        connection.execute("PRAGMA journal_mode=WAL")
        connection.execute("PRAGMA synchronous=FULL")
        super().__init__(connection, rows)
        connection.execute("BEGIN")
        connection.executemany("INSERT INTO R VALUES (?, ?, ?, ?, ?, ?)",
                               ((i, i * 3, i * 0.5, f"name_{i}", i % 97, f"t{i % 13}") for i in range(rows)))
        connection.execute("COMMIT")
        connection.execute("PRAGMA wal_checkpoint(TRUNCATE)")

    def begin(self):
        self.conn.execute("BEGIN")


class DuckDb(Sql):
    name = "DuckDB"

    def __init__(self, directory, csv, rows):
        connection = duckdb.connect(os.path.join(directory, "db.duckdb"))
        super().__init__(connection, rows)
        connection.execute(f"INSERT INTO R SELECT * FROM read_csv('{csv}', header=true)")
        connection.execute("CHECKPOINT")

    def begin(self):
        self.conn.execute("BEGIN TRANSACTION")


def note_of(i):
    """40 to 56 characters, 48 on average."""
    return f"note {i:07} written in the year {1900 + i % 120} at {i % 97:02}".ljust(56, ".")[:40 + i % 17]


class TolvTexts:
    name = "tolv"

    def __init__(self, directory, csv, rows):
        self.db = tolv.Database(os.path.join(directory, "db"))
        self.conn = tolv.Connection(self.db)
        self.conn.execute("CREATE NODE TABLE T(id INT64, note STRING, PRIMARY KEY(id))")
        self.conn.execute(f"COPY T FROM '{csv}' (HEADER true)")
        self.conn.execute("CHECKPOINT")

    def shorter(self, key):
        self.conn.execute(f"MATCH (t:T) WHERE t.id = {key} SET t.note = 'short'")

    def longer(self, key):
        self.conn.execute(f"MATCH (t:T) WHERE t.id = {key} SET t.note = '{'L' * 120}'")

    def delete(self, key):
        self.conn.execute(f"MATCH (t:T) WHERE t.id = {key} DELETE t")

    def close(self):
        self.db.close()


class SqlTexts:
    def shorter(self, key):
        self.conn.execute("UPDATE T SET note = 'short' WHERE id = ?", (key,))

    def longer(self, key):
        self.conn.execute("UPDATE T SET note = ? WHERE id = ?", ("L" * 120, key))

    def delete(self, key):
        self.conn.execute("DELETE FROM T WHERE id = ?", (key,))

    def close(self):
        self.conn.close()


class SqliteTexts(SqlTexts):
    name = "SQLite WAL FULL"

    def __init__(self, directory, csv, rows):
        self.conn = sqlite3.connect(os.path.join(directory, "db.sqlite"), isolation_level=None)
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA synchronous=FULL")
        self.conn.execute("CREATE TABLE T(id BIGINT PRIMARY KEY, note TEXT)")
        self.conn.execute("BEGIN")
        self.conn.executemany("INSERT INTO T VALUES (?, ?)", ((i, note_of(i)) for i in range(rows)))
        self.conn.execute("COMMIT")
        self.conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")


class DuckTexts(SqlTexts):
    name = "DuckDB"

    def __init__(self, directory, csv, rows):
        self.conn = duckdb.connect(os.path.join(directory, "db.duckdb"))
        self.conn.execute("CREATE TABLE T(id BIGINT PRIMARY KEY, note VARCHAR)")
        self.conn.execute(f"INSERT INTO T SELECT * FROM read_csv('{csv}', header=true)")
        self.conn.execute("CHECKPOINT")


def run_texts(engine_class, rows, csv, ops):
    directory = tempfile.mkdtemp(prefix="write_cost_")
    try:
        engine = engine_class(directory, csv, rows)
        # Each statement on a row of its own, spread over the table.
        result = {"SET shorter": measure(engine.shorter, keys(rows, ops, 1)),
                  "SET longer": measure(engine.longer, keys(rows, ops, 2)),
                  "DELETE": measure(engine.delete, keys(rows, ops, 3))}
        engine.close()
        return result
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main_texts(sizes, engine_names, ops):
    engines = {"tolv": TolvTexts, "sqlite": SqliteTexts, "duckdb": DuckTexts}
    chosen = [engines[e] for e in engine_names if e != "duckdb" or duckdb is not None]
    labels = ["SET shorter", "SET longer", "DELETE"]
    print(f"| N rows | engine | ms {' / '.join(labels)} | KB written {' / '.join(labels)} |")
    print("|---|---|---|---|")
    for rows in sizes:
        csv = os.path.join(tempfile.gettempdir(), f"write_cost_texts_{rows}.csv")
        if not os.path.exists(csv):
            with open(csv, "w") as f:
                f.write("id,note\n")
                for start in range(0, rows, 100_000):
                    f.writelines(f"{i},{note_of(i)}\n" for i in range(start, min(rows, start + 100_000)))
        for engine_class in chosen:
            r = run_texts(engine_class, rows, csv, ops)
            ms = " / ".join(f"{r[k][0] * 1e3:.2f}" for k in labels)
            kb = " / ".join(f"{r[k][1] / 1024:.0f}" for k in labels)
            print(f"| {rows:,} | {engine_class.name} | {ms} | {kb} |", flush=True)


def run_engine(engine_class, rows, csv, ops, batch, batch_runs=1):
    directory = tempfile.mkdtemp(prefix="write_cost_")
    try:
        engine = engine_class(directory, csv, rows)
        result = {}
        result["SET"] = measure(engine.set, keys(rows, ops, 1))
        result["DELETE"] = measure(engine.delete, keys(rows, ops, 2))
        result["CREATE"] = measure(engine.create, [rows + i for i in range(ops)])
        if batch:
            texts, params = [], []
            for run in range(batch_runs):
                batch_keys = keys(rows, 1000, 3 + 2 * run)
                start = time.perf_counter()
                engine.batch(batch_keys)
                texts.append((time.perf_counter() - start) / len(batch_keys))
                batch_keys = keys(rows, 1000, 4 + 2 * run)
                start = time.perf_counter()
                engine.batch_params(batch_keys)
                params.append((time.perf_counter() - start) / len(batch_keys))
            result["batch"] = statistics.median(texts)
            result["batch_params"] = statistics.median(params)
        engine.close()
        return result
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--ops", type=int, default=15)
    parser.add_argument("--engines", default="tolv,sqlite,duckdb")
    parser.add_argument("--no-batch", action="store_true")
    parser.add_argument("--batch-runs", type=int, default=1)
    parser.add_argument("--case", choices=["rows", "texts"], default="rows")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    if args.case == "texts":
        main_texts(sizes, args.engines.split(","), args.ops)
        return
    engines = {"tolv": Tolv, "sqlite": Sqlite, "duckdb": DuckDb}
    chosen = [engines[e] for e in args.engines.split(",") if e != "duckdb" or duckdb is not None]
    print(f"{'N rows':>10} | {'engine':<16} | {'SET ms':>8} | {'DELETE ms':>9} | {'CREATE ms':>9} | "
          f"{'written SET/DEL/CREATE (KB)':>28} | {'1,000 SETs, us/row (texts / params)':>36}")
    for rows in sizes:
        csv = os.path.join(tempfile.gettempdir(), f"write_cost_{rows}.csv")
        if not os.path.exists(csv):
            write_csv(csv, rows)
        for engine_class in chosen:
            batch = not args.no_batch and rows == max(sizes)
            r = run_engine(engine_class, rows, csv, args.ops, batch, args.batch_runs)
            written = "/".join(f"{r[k][1] / 1024:.0f}" for k in ("SET", "DELETE", "CREATE"))
            per_row = f"{r['batch'] * 1e6:.1f} / {r['batch_params'] * 1e6:.1f}" if "batch" in r else "-"
            print(f"{rows:>10,} | {engine_class.name:<16} | {r['SET'][0] * 1e3:8.2f} | {r['DELETE'][0] * 1e3:9.2f} | "
                  f"{r['CREATE'][0] * 1e3:9.2f} | {written:>28} | {per_row:>36}", flush=True)


if __name__ == "__main__":
    main()
