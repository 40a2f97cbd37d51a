"""SQLite and DuckDB on the data and queries of read_ops_bench.cpp.

Run: python3 bench/read_ops_bench.py; compare with build-bench/read_ops_bench.
Prints the median of five runs per query, in milliseconds.
"""
import sqlite3
import statistics
import time

import duckdb

PERSONS = 1_000_000
LINKS = 200_000
LINK_NODES = 50_000

QUERIES = {
    "filtered scan": "SELECT count(*) FROM person WHERE age > 90",
    "group by": "SELECT city, count(*), avg(score), max(age) FROM person GROUP BY city",
    "group by 100k": "SELECT id % 100000 AS g, count(*), avg(score), max(age) FROM person GROUP BY g",
    "2-hop join count": "SELECT count(*) FROM link a JOIN link b ON b.src = a.dst",
    "unique-key join": "SELECT count(*) FROM person a JOIN person b ON b.id = a.id",
}


def persons():
    for i in range(PERSONS):
        yield (i, (i * 7919) % 80 + 18, (i * 31) % 1000, (i % 1000) / 10.0)


def links():
    for i in range(LINKS):
        yield (i, i % LINK_NODES, (i * 7) % LINK_NODES)


def timed(run):
    times = []
    for _ in range(5):
        start = time.perf_counter()
        run()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times)


def main():
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE person (id INTEGER PRIMARY KEY, age INTEGER, city INTEGER, score REAL)")
    lite.execute("CREATE TABLE link (id INTEGER PRIMARY KEY, src INTEGER, dst INTEGER)")
    lite.executemany("INSERT INTO person VALUES (?, ?, ?, ?)", persons())
    lite.executemany("INSERT INTO link VALUES (?, ?, ?)", links())
    lite.commit()

    duck = duckdb.connect()
    duck.execute("SET threads TO 4")
    duck.execute("CREATE TABLE person (id BIGINT PRIMARY KEY, age BIGINT, city BIGINT, score DOUBLE)")
    duck.execute("CREATE TABLE link (id BIGINT PRIMARY KEY, src BIGINT, dst BIGINT)")
    duck.execute("INSERT INTO person SELECT i, (i * 7919) % 80 + 18, (i * 31) % 1000, (i % 1000) / 10.0 "
                 f"FROM range({PERSONS}) t(i)")
    duck.execute(f"INSERT INTO link SELECT i, i % {LINK_NODES}, (i * 7) % {LINK_NODES} FROM range({LINKS}) t(i)")

    for name, sql in QUERIES.items():
        lite_ms = timed(lambda: lite.execute(sql).fetchall())
        duck_ms = timed(lambda: duck.execute(sql).fetchall())
        print(f"{name:18s} sqlite {lite_ms:9.2f} ms   duckdb {duck_ms:9.2f} ms")


if __name__ == "__main__":
    main()
