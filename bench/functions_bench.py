"""Scalar functions over whole columns against DuckDB, side by side in one run.

One node table of 1,000,000 rows (--rows): an INT64 `x` (negative and
positive), a DOUBLE `d`, a STRING `s` of mixed case (one in five begins
with a non-ASCII letter), and an INT64 `n` that is null in every third
row. Each query applies one function to every row and aggregates the
results (so the result itself is one row); tolv and DuckDB with 1 thread
run it in turn (the side that starts alternates run by run), --repeats
times, and the medians are printed with the ratio against DuckDB. A
plain `sum(x)` shows what scanning and summing cost without a function.
The machine's load is printed before and after.

Usage: PYTHONPATH=build/python python3 bench/functions_bench.py [--rows N] [--repeats N] [--only WORD]
"""

import argparse
import gc
import os
import statistics
import sys
import tempfile
import time

SCHEMA = "id INT64, x INT64, d DOUBLE, s STRING, n INT64, PRIMARY KEY(id)"
DUCK_SCHEMA = "id BIGINT PRIMARY KEY, x BIGINT, d DOUBLE, s VARCHAR, n BIGINT"

# (title, tolv query, DuckDB query)
QUERIES = [
    ("sum(x) (no function)", "MATCH (p:P) RETURN sum(p.x)", "SELECT sum(x) FROM p"),
    ("sum(abs(x))", "MATCH (p:P) RETURN sum(abs(p.x))", "SELECT sum(abs(x)) FROM p"),
    ("sum(abs(d))", "MATCH (p:P) RETURN sum(abs(p.d))", "SELECT sum(abs(d)) FROM p"),
    ("sum(sign(d))", "MATCH (p:P) RETURN sum(sign(p.d))", "SELECT sum(sign(d)) FROM p"),
    ("sum(floor(d))", "MATCH (p:P) RETURN sum(floor(p.d))", "SELECT sum(floor(d)) FROM p"),
    ("sum(round(d))", "MATCH (p:P) RETURN sum(round(p.d))", "SELECT sum(round(d)) FROM p"),
    ("sum(sqrt(d))", "MATCH (p:P) RETURN sum(sqrt(p.d))", "SELECT sum(sqrt(d)) FROM p"),
    ("sum(cast_double(x))", "MATCH (p:P) RETURN sum(cast_double(p.x))", "SELECT sum(CAST(x AS DOUBLE)) FROM p"),
    ("sum(cast_int64(d))", "MATCH (p:P) RETURN sum(cast_int64(p.d))",
     "SELECT sum(CAST(trunc(d) AS BIGINT)) FROM p"),
    ("sum(coalesce(n, 0))", "MATCH (p:P) RETURN sum(coalesce(p.n, 0))", "SELECT sum(coalesce(n, 0)) FROM p"),
    ("sum(size(s))", "MATCH (p:P) RETURN sum(size(p.s))", "SELECT sum(strlen(s)) FROM p"),
    ("count lower(s) STARTS WITH", "MATCH (p:P) WHERE lower(p.s) STARTS WITH 'name_1' RETURN count(*)",
     "SELECT count(*) FROM p WHERE starts_with(lower(s), 'name_1')"),
    ("sum(size(upper(s)))", "MATCH (p:P) RETURN sum(size(upper(p.s)))", "SELECT sum(strlen(upper(s))) FROM p"),
    ("sum(size(trim(s)))", "MATCH (p:P) RETURN sum(size(trim(p.s)))",
     "SELECT sum(strlen(trim(s, ' \t\n'))) FROM p"),
    ("count s CONTAINS '77'", "MATCH (p:P) WHERE p.s CONTAINS '77' RETURN count(*)",
     "SELECT count(*) FROM p WHERE contains(s, '77')"),
    ("sum(size(substring(s, 2, 4)))", "MATCH (p:P) RETURN sum(size(substring(p.s, 2, 4)))",
     "SELECT sum(strlen(substring(s, 2, 4))) FROM p"),
    ("sum(size(left(s, 5)))", "MATCH (p:P) RETURN sum(size(left(p.s, 5)))", "SELECT sum(strlen(left(s, 5))) FROM p"),
    ("sum(CASE WHEN x > 0 THEN x ELSE 0 END)", "MATCH (p:P) RETURN sum(CASE WHEN p.x > 0 THEN p.x ELSE 0 END)",
     "SELECT sum(CASE WHEN x > 0 THEN x ELSE 0 END) FROM p"),
    ("sum(size(CASE WHEN d > 1e5 THEN s ELSE 'x' END))",
     "MATCH (p:P) RETURN sum(size(CASE WHEN p.d > 100000.0 THEN p.s ELSE 'x' END))",
     "SELECT sum(strlen(CASE WHEN d > 100000.0 THEN s ELSE 'x' END)) FROM p"),
    ("sum(size(replace(s, 'a', 'xy')))", "MATCH (p:P) RETURN sum(size(replace(p.s, 'a', 'xy')))",
     "SELECT sum(strlen(replace(s, 'a', 'xy'))) FROM p"),
]


def write_csv(path, rows):
    with open(path, "w", newline="") as f:
        f.write("id,x,d,s,n\n")
        chunk = []
        for i in range(rows):
            x = (i * 7919) % 200001 - 100000
            d = ((i * 104729) % 1000003) / 7.0
            s = f"{'É' if i % 5 == 0 else ''}Name_{i % 9973} Tag{i % 7}"
            n = "" if i % 3 == 0 else str(i % 1000)
            chunk.append(f"{i},{x},{d!r},{s},{n}\n")
            if len(chunk) >= 100000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))


class Tolv:
    name = "tolv"

    def __init__(self, csv_path):
        import tolv
        self.db = tolv.Database(":memory:")
        self.conn = tolv.Connection(self.db)
        self.conn.execute(f"CREATE NODE TABLE P({SCHEMA})")
        self.conn.execute(f"COPY P FROM '{csv_path}'")

    def run(self, query):
        return self.conn.execute(query).get_all()


class Duck:
    name = "duckdb 1t"

    def __init__(self, csv_path):
        import duckdb
        self.con = duckdb.connect(":memory:")
        self.con.execute("SET threads=1")
        self.con.execute(f"CREATE TABLE p({DUCK_SCHEMA})")
        self.con.execute(f"COPY p FROM '{csv_path}' (HEADER)")

    def run(self, query):
        return self.con.execute(query).fetchall()


def timed(run):
    gc.collect()
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--only", default=None, help="run only the queries whose title contains this")
    args = parser.parse_args()
    print(f"load before: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as directory:
        csv_path = os.path.join(directory, "p.csv")
        write_csv(csv_path, args.rows)
        tolv_side = Tolv(csv_path)
        duck_side = Duck(csv_path)
        print(f"{args.rows} rows, {args.repeats} runs each, medians")
        for title, tolv_query, duck_query in QUERIES:
            if args.only and args.only not in title:
                continue
            sides = [(tolv_side, tolv_query), (duck_side, duck_query)]
            times = {tolv_side.name: [], duck_side.name: []}
            answers = {}
            for repeat in range(args.repeats):
                order = sides if repeat % 2 == 0 else sides[::-1]
                for side, query in order:
                    elapsed, result = timed(lambda: side.run(query))
                    times[side.name].append(elapsed)
                    answers[side.name] = result[0][0]
            t = statistics.median(times["tolv"])
            b = statistics.median(times["duckdb 1t"])
            print(f"{title:34s} tolv {t * 1e3:8.1f} ms  duckdb 1t {b * 1e3:7.1f} ms  ratio {t / b:6.1f}x  "
                  f"({answers['tolv']!r} / {answers['duckdb 1t']!r})")
            sys.stdout.flush()
    print(f"load after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
