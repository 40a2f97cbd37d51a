"""ANALYZE of the columnar bench's table against DuckDB, side by side in one run.

One node table of 1,000,000 rows (--rows) and the 7 columns of
columnar_bench.py (INT64 key, INT64 group of 1,000 values, DOUBLE, STRING,
DATE, BOOL, INT32), loaded by COPY from CSV into an on-disk database; then
ANALYZE of the table, timed. With --nested, a STRUCT(a INT64, b STRING)
column and an INT64[] column are added (the struct of the group and the
name, the list of the group and the quantity) so that the nested path is
timed too.

Each side (every --tolv build, then DuckDB on 1 thread) runs in a child
process of its own, the sides in turn and in alternating order, --repeats
times; the medians are printed, with each tolv build's ratio against DuckDB.
The machine's load (os.getloadavg) is printed before and after.

Usage: python3 bench/analyze_bench.py --tolv new=build/python [--tolv old=DIR] [--rows N] [--repeats N] [--nested]
"""

import argparse
import os

from child_sides import DUCK_HEAD, REPORT, TOLV_HEAD, add_tolv_argument, bench_run, run_sides
from columnar_bench import DUCK_SCHEMA, SCHEMA, write_csv

CHILD_TOLV = TOLV_HEAD + """db = tolv.Database({db!r})
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE Item({schema})")
timed("copy", lambda: conn.execute("COPY Item FROM '{csv}'"))
{extra}
timed("analyze", lambda: conn.execute("ANALYZE Item"))
out["check"] = conn.execute("MATCH (i:Item) RETURN count(*)").get_all()[0][0]
conn.close()
db.close()
""" + REPORT

TOLV_NESTED = """conn.execute("ALTER TABLE Item ADD pair STRUCT(a INT64, b STRING)")
conn.execute("ALTER TABLE Item ADD nums INT64[]")
conn.execute("MATCH (i:Item) SET i.pair = {a: i.grp, b: i.name}, i.nums = [i.grp, i.qty]")"""

CHILD_DUCK = DUCK_HEAD + """con = duckdb.connect({db!r})
con.execute("SET threads=1")
con.execute("CREATE TABLE item({schema})")
timed("copy", lambda: con.execute("COPY item FROM '{csv}' (HEADER)"))
{extra}
timed("analyze", lambda: con.execute("ANALYZE item"))
out["check"] = con.execute("SELECT count(*) FROM item").fetchone()[0]
con.close()
""" + REPORT

DUCK_NESTED = """con.execute("ALTER TABLE item ADD COLUMN pair STRUCT(a BIGINT, b VARCHAR)")
con.execute("ALTER TABLE item ADD COLUMN nums BIGINT[]")
con.execute("UPDATE item SET pair = {'a': grp, 'b': name}, nums = [grp, qty]")"""

MEASURES = ["copy", "analyze", "rss_mb"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--nested", action="store_true")
    add_tolv_argument(parser)
    args = parser.parse_args()
    with bench_run(args.tolv, args.repeats) as (sides, tmp):
        csv_path = os.path.join(tmp, "bench.csv")
        write_csv(csv_path, args.rows)
        print(f"{args.rows} rows, 7 columns" + (" + a struct and a list column" if args.nested else ""))

        def child(module, db):
            if module is None:
                return CHILD_DUCK.format(db=db, schema=DUCK_SCHEMA, csv=csv_path,
                                         extra=DUCK_NESTED if args.nested else "")
            return CHILD_TOLV.format(module=module, db=db, schema=SCHEMA, csv=csv_path,
                                     extra=TOLV_NESTED if args.nested else "")

        run_sides(sides, args.repeats, MEASURES, child, os.path.join(tmp, "db"))


if __name__ == "__main__":
    main()
