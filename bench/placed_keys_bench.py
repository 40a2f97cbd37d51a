"""Unwind, ORDER BY and a TopK over 1,000,000 rows whose list and sort key
reads are placed at their input columns before the plan runs: statements
for an instruction count of those operators under callgrind, base build
against this one.

  unwind   MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000
           UNWIND [x, y + 1] AS v RETURN count(v)
  order    MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000
           RETURN x, y ORDER BY y - x, x
  topk     MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000
           RETURN x, y ORDER BY y * 2 - x LIMIT 5

`--load DIR` writes the table T(id, x, y) to the database directory DIR;
`--run DIR --statement NAME` runs one statement there once and prints its
row count and first rows. Measure with

  python3 bench/placed_keys_bench.py --load /tmp/keys-db
  PYTHONPATH=<module> valgrind --tool=callgrind --collect-atstart=no \\
      --toggle-collect='*run_unwind*' \\
      python3 bench/placed_keys_bench.py --run /tmp/keys-db --statement unwind

(`*run_order_by*` for order, `*TopKSink::add*` and `*run_top_k*` for topk)
and read the totals (`callgrind_annotate`), for each module in turn.
"""

import argparse

# The same 1M-row table T(id, x, y) as the placed-reads bench.
from placed_reads_bench import load

HEAD = "MATCH (n:T) WITH n.x AS x, n.y AS y LIMIT 1000000000 "
STATEMENTS = {
    "unwind": HEAD + "UNWIND [x, y + 1] AS v RETURN count(v)",
    "order": HEAD + "RETURN x, y ORDER BY y - x, x",
    "topk": HEAD + "RETURN x, y ORDER BY y * 2 - x LIMIT 5",
}


def run(path, name):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    rows = conn.execute(STATEMENTS[name]).get_all()
    print(len(rows), rows[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--load")
    parser.add_argument("--run")
    parser.add_argument("--statement", choices=sorted(STATEMENTS), default="unwind")
    args = parser.parse_args()
    if args.load:
        load(args.load)
    if args.run:
        run(args.run, args.statement)


if __name__ == "__main__":
    main()
