"""COPY FROM into a node table against DuckDB loading the same files.

Writes one CSV and one Parquet file of 1,000,000 rows with the columns of
bench/csv_read_bench.py (INT64 key, DOUBLE, STRING, DATE, BOOL), then times,
in the same run:
  - tolv: COPY FROM each file into an empty node table (a new in-memory
    database each time) through tolv.Database / tolv.Connection;
  - DuckDB: loading each file into a new table of the same columns
    (`COPY ... FROM` for CSV, `INSERT ... SELECT * FROM read_parquet`) with
    one thread (`SET threads=1`) and with its default thread count.
Prints the best time of each and the ratios against DuckDB's one-thread load.

Usage: PYTHONPATH=build/python python3 bench/copy_from_bench.py [--rows N] [--repeats N]
"""

import argparse
import gc
import os
import sys
import tempfile
import time

import duckdb
import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.parquet as pq

import tolv

SCHEMA = "id INT64, score DOUBLE, name STRING, day DATE, active BOOL, PRIMARY KEY(id)"
DUCK_SCHEMA = "id BIGINT PRIMARY KEY, score DOUBLE, name VARCHAR, day DATE, active BOOLEAN"


def write_files(directory, rows):
    csv_path = os.path.join(directory, "bench.csv")
    with open(csv_path, "w", newline="") as f:
        f.write("id,score,name,day,active\n")
        for i in range(rows):
            f.write(f"{i},{i * 0.37!r},name_{i % 9973},{2000 + i % 25}-{1 + i % 12:02d}-{1 + i % 28:02d},"
                    f"{'true' if i % 3 == 0 else 'false'}\n")
    schema = pa.schema([("id", pa.int64()), ("score", pa.float64()), ("name", pa.string()),
                        ("day", pa.date32()), ("active", pa.bool_())])
    table = pacsv.read_csv(csv_path, convert_options=pacsv.ConvertOptions(column_types=schema))
    parquet_path = os.path.join(directory, "bench.parquet")
    pq.write_table(table, parquet_path)
    return csv_path, parquet_path


def best_of(repeats, run):
    best = None
    for _ in range(repeats):
        gc.collect()
        elapsed, count = run()
        best = elapsed if best is None else min(best, elapsed)
    return best, count


def tolv_copy(path):
    def run():
        db = tolv.Database(":memory:")
        conn = tolv.Connection(db)
        conn.execute(f"CREATE NODE TABLE Item({SCHEMA})")
        start = time.perf_counter()
        conn.execute(f"COPY Item FROM '{path}'")
        elapsed = time.perf_counter() - start
        count = conn.execute("MATCH (i:Item) RETURN count(*)").get_all()[0][0]
        conn.close()
        db.close()
        return elapsed, count
    return run


def duckdb_load(path, threads):
    def run():
        con = duckdb.connect(":memory:")
        if threads is not None:
            con.execute(f"SET threads={threads}")
        con.execute(f"CREATE TABLE item({DUCK_SCHEMA})")
        start = time.perf_counter()
        if path.endswith(".csv"):
            con.execute(f"COPY item FROM '{path}' (HEADER)")
        else:
            con.execute(f"INSERT INTO item SELECT * FROM read_parquet('{path}')")
        elapsed = time.perf_counter() - start
        count = con.execute("SELECT count(*) FROM item").fetchone()[0]
        con.close()
        return elapsed, count
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        csv_path, parquet_path = write_files(tmp, args.rows)
        print(f"{args.rows} rows; csv {os.path.getsize(csv_path) / 1e6:.1f} MB, "
              f"parquet {os.path.getsize(parquet_path) / 1e6:.1f} MB")
        for label, path in (("csv", csv_path), ("parquet", parquet_path)):
            engine_s, engine_rows = best_of(args.repeats, tolv_copy(path))
            duck1_s, duck1_rows = best_of(args.repeats, duckdb_load(path, 1))
            duck_s, duck_rows = best_of(args.repeats, duckdb_load(path, None))
            if not engine_rows == duck1_rows == duck_rows == args.rows:
                sys.exit(f"row counts differ: tolv {engine_rows}, duckdb {duck1_rows} / {duck_rows}")
            print(f"{label:8s} tolv COPY FROM        {engine_s * 1e3:8.1f} ms")
            print(f"{label:8s} duckdb, 1 thread      {duck1_s * 1e3:8.1f} ms   tolv / duckdb(1) = {engine_s / duck1_s:.2f}x")
            print(f"{label:8s} duckdb, default       {duck_s * 1e3:8.1f} ms   tolv / duckdb    = {engine_s / duck_s:.2f}x")


if __name__ == "__main__":
    main()
