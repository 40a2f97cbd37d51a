"""Parquet writing and reading against DuckDB, on the same data in one run.

Runs the C++ benchmark `parquet_bench` (built by `make bench` into
build-bench/), which writes a 1,000,000-row result (INT64, DOUBLE, STRING,
DATE, LIST of INT64) with write_parquet_file and reads it back with
read_parquet_file into rows of values and with read_parquet_columns into
column batches (also DuckDB's file, which has smaller row groups), then times DuckDB writing the same
rows to a Snappy Parquet file and loading that file into a table, once
with one thread (our reader and writer use one) and once with its default
threads. Prints the times and the ratios.

Usage: python3 bench/parquet_bench.py [path/to/parquet_bench] [--repeats N]
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import duckdb

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SOURCE_SQL = """
CREATE TABLE src AS SELECT
  i AS id,
  CAST(i * 0.37 AS DOUBLE) AS score,
  'name_' || (i % 9973) AS name,
  DATE '1970-01-01' + CAST(i % 20000 AS INTEGER) AS day,
  CASE WHEN i % 10 = 0 THEN NULL ELSE [i, i + 1, i + 2] END AS items
FROM range(1000000) t(i)
"""


def time_engine(binary, path, other_path):
    env = dict(os.environ, TOLV_PARQUET_BENCH_FILE=path, TOLV_PARQUET_BENCH_OTHER_FILE=other_path)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        name = b["name"].split("/iterations")[0].replace("/real_time", "")
        times[name] = b["real_time"] * units[b["time_unit"]]
        times.setdefault(name.split("/")[0], times[name])
    return times


def best_of(repeats, fn):
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def time_duckdb(path, threads, repeats):
    con = duckdb.connect()
    if threads:
        con.execute(f"SET threads = {threads}")
    con.execute(SOURCE_SQL)
    write_s = best_of(repeats, lambda: con.execute(f"COPY src TO '{path}' (FORMAT parquet, COMPRESSION snappy)"))
    read_s = best_of(repeats, lambda: con.execute(f"CREATE OR REPLACE TABLE dst AS SELECT * FROM read_parquet('{path}')"))
    rows = con.execute("SELECT count(*) FROM dst").fetchone()[0]
    return write_s, read_s, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build-bench", "parquet_bench"))
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        sys.exit(f"{args.binary} not found: run `make bench` first")
    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "ours.parquet")
        theirs_path = os.path.join(tmp, "duckdb.parquet")
        one = time_duckdb(theirs_path, 1, args.repeats)
        default = time_duckdb(theirs_path, None, args.repeats)
        engine = time_engine(args.binary, ours_path, theirs_path)
        size_mb = os.path.getsize(ours_path) / 1e6
    write_s, read_s, decode_s = engine["BM_WriteParquet"], engine["BM_ReadParquet"], engine["BM_DecodeParquet"]
    print(f"file: 1000000 rows, ours {size_mb:.1f} MB")
    print(f"engine write_parquet_file:      {write_s * 1e3:8.1f} ms")
    print(f"engine read_parquet_file:       {read_s * 1e3:8.1f} ms  (decoding alone {decode_s * 1e3:.1f} ms)")
    print(f"duckdb 1 thread  write / read:  {one[0] * 1e3:8.1f} ms / {one[1] * 1e3:8.1f} ms  ({one[2]} rows)")
    print(f"duckdb default   write / read:  {default[0] * 1e3:8.1f} ms / {default[1] * 1e3:8.1f} ms")
    print(f"ratio engine / duckdb (1 thread): write {write_s / one[0]:.2f}x, read {read_s / one[1]:.2f}x")
    print(f"ratio engine / duckdb (default):  write {write_s / default[0]:.2f}x, read {read_s / default[1]:.2f}x")
    print(f"value conversion / decoding:      {(read_s - decode_s) / decode_s:.2f}x")
    for threads in (0, 8):
        seconds = engine[f"BM_ReadParquetColumns/{threads}"]
        print(f"engine read_parquet_columns, {threads or 'no'} pool threads, our file: {seconds * 1e3:8.1f} ms  "
              f"({read_s / seconds:.2f}x faster than rows, {seconds / default[1]:.2f}x duckdb default)")
    other_rows = engine["BM_ReadOtherParquet/0/0"]
    print(f"duckdb's file (smaller row groups), read_parquet_file:  {other_rows * 1e3:8.1f} ms")
    for threads in (0, 4, 8):
        seconds = engine[f"BM_ReadOtherParquet/1/{threads}"]
        print(f"duckdb's file, read_parquet_columns, {threads or 'no'} pool threads: {seconds * 1e3:8.1f} ms  "
              f"({other_rows / seconds:.2f}x rows, {seconds / one[1]:.2f}x duckdb 1 thread, "
              f"{seconds / default[1]:.2f}x duckdb default)")


if __name__ == "__main__":
    main()
