"""CSV reading against Python's csv module, on the same file in one run.

Writes a file of 1,000,000 rows with five columns (INT64, DOUBLE, STRING,
DATE, BOOL), runs the C++ benchmark `csv_read_bench` on it (built by
`make bench` into build-bench/), which reads the file into rows of typed
values and into column batches (one thread, pools of 4 and 8), then times Python's csv module reading the same file into tuples of
strings, and prints both times and their ratio.

Usage: python3 bench/csv_read_bench.py [path/to/csv_read_bench] [--rows N]
"""

import argparse
import csv
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_file(path, rows):
    with open(path, "w", newline="") as f:
        f.write("id,score,name,day,active\n")
        for i in range(rows):
            f.write(f"{i},{i * 0.37!r},name_{i % 9973},{2000 + i % 25}-{1 + i % 12}-{1 + i % 28},"
                    f"{'true' if i % 3 == 0 else 'false'}\n")


def time_python_csv(path, repeats):
    best = None
    count = 0
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        with open(path, newline="") as f:
            reader = csv.reader(f)
            next(reader)
            rows = [tuple(r) for r in reader]
        elapsed = time.perf_counter() - start
        count = len(rows)
        del rows
        best = elapsed if best is None else min(best, elapsed)
    return best, count


def time_engine(binary, path):
    env = dict(os.environ, TOLV_CSV_BENCH_FILE=path)
    out = subprocess.run([binary, "--benchmark_format=json"], env=env, check=True, capture_output=True, text=True)
    report = json.loads(out.stdout)
    units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    times = {}
    for bench in report["benchmarks"]:
        name = bench["name"].split("/")[0]
        times[name] = (bench["real_time"] * units[bench["time_unit"]], bench)
    read_s, read = times["BM_ReadCsvFiveColumns"]
    split_s, _ = times["BM_SplitCsvRecords"]
    columns = {}
    for bench in report["benchmarks"]:
        if bench["name"].startswith("BM_ReadCsvColumns/"):
            threads = int(bench["name"].split("/")[1])
            columns[threads] = bench["real_time"] * units[bench["time_unit"]]
    return read_s, int(read["rows"]), split_s, columns


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build-bench", "csv_read_bench"))
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    if not os.path.exists(args.binary):
        sys.exit(f"{args.binary} not found: run `make bench` first")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.csv")
        write_file(path, args.rows)
        size_mb = os.path.getsize(path) / 1e6
        engine_s, engine_rows, split_s, columns = time_engine(args.binary, path)
        python_s, python_rows = time_python_csv(path, args.repeats)
    print(f"file: {args.rows} rows, {size_mb:.1f} MB")
    print(f"engine read_csv_file (typed values): {engine_s * 1e3:8.1f} ms  ({engine_rows} rows)")
    for threads, seconds in sorted(columns.items()):
        label = f"engine read_csv_columns, {threads or 'no'} pool threads:"
        print(f"{label:37s}{seconds * 1e3:8.1f} ms  ({python_s / seconds:.2f}x python, {engine_s / seconds:.2f}x rows)")
    print(f"engine record reader only (fields):  {split_s * 1e3:8.1f} ms")
    print(f"python csv.reader (string tuples):   {python_s * 1e3:8.1f} ms  ({python_rows} rows)")
    print(f"ratio python / engine read_csv_file: {python_s / engine_s:.2f}x")
    print(f"ratio python / engine record reader: {python_s / split_s:.2f}x")


if __name__ == "__main__":
    main()
