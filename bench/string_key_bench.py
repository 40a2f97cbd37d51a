"""A node table keyed by STRING against DuckDB, side by side in one run.

One CSV of 1,000,000 rows (--rows): a STRING primary key (short texts that
share prefixes, in no order) and an INT64. --key INT32, DOUBLE, DATE or
TIMESTAMP keys the table by distinct values of that type instead (in no
order, negative ones among them). Each engine runs in a child
process of its own, the engines in turn and in alternating order,
--repeats times; the medians are printed:
  - COPY from the file into an empty on-disk table (tolv also fills the
    key's hash map and ART index);
  - CHECKPOINT;
  - a reopen (tolv rebuilds the key's map and ART index from the column)
    and a count of the rows;
  - the child's peak RSS (VmHWM) at the end.
Several tolv builds can run side by side: --tolv NAME=DIR puts DIR (a
folder holding the extension) first on the child's path, once per build.
The machine's load (os.getloadavg) is printed before and after.

Usage: python3 bench/string_key_bench.py --tolv new=build/python [--tolv old=DIR] [--rows N] [--repeats N]
       [--key STRING|INT32|DOUBLE|DATE|TIMESTAMP]
"""

import argparse
import datetime
import os

from child_sides import DUCK_HEAD, REPORT, TOLV_HEAD, add_tolv_argument, bench_run, run_sides


# The key column's type: the tolv and DuckDB type names and the key text of
# row i (distinct for up to 1,000,003 rows: i * 7919 mod that prime is).
KEYS = {
    "STRING": ("STRING", "VARCHAR", lambda i: f"user-{(i * 2654435761) % 4294967296:010d}-{i % 7}"),
    "INT32": ("INT32", "INTEGER", lambda i: str((i * 7919) % 1000003 * 2113 - 1000000000)),
    "DOUBLE": ("DOUBLE", "DOUBLE", lambda i: str(((i * 7919) % 1000003 - 500000) / 8)),
    "DATE": ("DATE", "DATE", lambda i: str(datetime.date(1000, 1, 1) + datetime.timedelta(days=(i * 7919) % 1000003 * 3))),
    "TIMESTAMP": ("TIMESTAMP", "TIMESTAMP",
                  lambda i: str(datetime.datetime(1960, 1, 1) + datetime.timedelta(seconds=(i * 7919) % 1000003 * 977))),
}


def write_keys(path, rows, key):
    with open(path, "w") as f:
        f.write("id,v\n")
        for i in range(rows):
            f.write(f"{key(i)},{i * 3 - 1000}\n")


CHILD_TOLV = TOLV_HEAD + """db = tolv.Database({db!r})
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE Item(id {tolv_type}, v INT64, PRIMARY KEY(id))")
timed("copy", lambda: conn.execute("COPY Item FROM '{input}'"))
timed("checkpoint", lambda: conn.execute("CHECKPOINT"))
conn.close()
db.close()
def reopen():
    db = tolv.Database({db!r})
    conn = tolv.Connection(db)
    n = conn.execute("MATCH (i:Item) RETURN count(*)").get_all()[0][0]
    conn.close()
    db.close()
    return n
out["check"] = timed("reopen+count", reopen)
""" + REPORT

CHILD_DUCK = DUCK_HEAD + """con = duckdb.connect({db!r})
con.execute("SET threads=1")
con.execute("CREATE TABLE item(id {duck_type} PRIMARY KEY, v BIGINT)")
timed("copy", lambda: con.execute("INSERT INTO item SELECT * FROM read_csv('{input}', columns={{'id': '{duck_type}', 'v': 'BIGINT'}}, header=true)"))
timed("checkpoint", lambda: con.execute("CHECKPOINT"))
con.close()
def reopen():
    con = duckdb.connect({db!r})
    con.execute("SET threads=1")
    n = con.execute("SELECT count(*) FROM item").fetchone()[0]
    con.close()
    return n
out["check"] = timed("reopen+count", reopen)
""" + REPORT

MEASURES = ["copy", "checkpoint", "reopen+count", "rss_mb"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--key", choices=sorted(KEYS), default="STRING")
    add_tolv_argument(parser)
    args = parser.parse_args()
    with bench_run(args.tolv, args.repeats) as (sides, tmp):
        source = os.path.join(tmp, "input.csv")
        tolv_type, duck_type, key = KEYS[args.key]
        write_keys(source, args.rows, key)
        print(f"{args.rows} rows, {args.key} key + INT64 ({os.path.getsize(source) / 1e6:.0f} MB csv)")
        def child(module, db):
            if module is None:
                return CHILD_DUCK.format(db=db, input=source, duck_type=duck_type)
            return CHILD_TOLV.format(module=module, db=db, input=source, tolv_type=tolv_type)

        run_sides(sides, args.repeats, MEASURES, child, os.path.join(tmp, "db"), width=14)


if __name__ == "__main__":
    main()
