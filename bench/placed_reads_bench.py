"""Filter and projection over 1,000,000 rows whose reads are placed at their
input columns before the plan runs: the statement for an instruction count
of the Filter and Projection operators under callgrind, base build against
this one.

  MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000
  WHERE x > 500000 AND y < 500 RETURN x * 2 + 1 AS a, y * 3 AS b

(the LIMIT keeps the WHERE over the WITH's columns), or with `--match` the
reads straight after the scan's columns:

  MATCH (n:T) WHERE n.x > 500000 RETURN n.x * 2 + 1 AS a, n.y AS b

`--load DIR` writes the table T(id, x, y) to the database directory DIR;
`--run DIR` runs the statement there once and prints its row count. Measure
with

  python3 bench/placed_reads_bench.py --load /tmp/placed-db
  PYTHONPATH=<module> valgrind --tool=callgrind --collect-atstart=no \\
      --toggle-collect='*run_filter*' --toggle-collect='*run_projection*' \\
      python3 bench/placed_reads_bench.py --run /tmp/placed-db

and read the totals (`callgrind_annotate`), for each module in turn.
"""

import argparse
import os
import tempfile

ROWS = 1_000_000
STATEMENT = ("MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000 "
             "WHERE x > 500000 AND y < 500 RETURN x * 2 + 1 AS a, y * 3 AS b")
MATCH_STATEMENT = "MATCH (n:T) WHERE n.x > 500000 RETURN n.x * 2 + 1 AS a, n.y AS b"


def load(path):
    import tolv
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE T(id INT64, x INT64, y INT64, PRIMARY KEY(id))")
    with tempfile.TemporaryDirectory() as folder:
        csv = os.path.join(folder, "t.csv")
        with open(csv, "w") as out:
            for i in range(ROWS):
                out.write(f"{i},{i * 7919 % ROWS},{i % 1000}\n")
        conn.execute(f"COPY T FROM '{csv}'")


def run(path, statement):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    print(len(conn.execute(statement).get_all()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--load")
    parser.add_argument("--run")
    parser.add_argument("--match", action="store_true")
    args = parser.parse_args()
    if args.load:
        load(args.load)
    if args.run:
        run(args.run, MATCH_STATEMENT if args.match else STATEMENT)


if __name__ == "__main__":
    main()
