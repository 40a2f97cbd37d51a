"""A 1,000,000-row join with a group-by, a group-by over placed columns and a
2-hop count: the statements for an instruction count under callgrind, base
build against this one.

  join:  MATCH (a:T), (b:U) WHERE a.x = b.k RETURN b.g, count(*)
  group: MATCH (n:T) WITH n.x % 1000 AS k, n.y AS y LIMIT 1000000000
         RETURN k, count(*), sum(y)
  hops:  MATCH (a:T)-[:E]->(b:T)-[:E]->(c:T) WHERE a.id < 1000 RETURN count(*)

`--load DIR` writes T(id, x, y) (1,000,000 rows), U(k, g) (1,000 rows) and
E (two edges per node of T) to the database directory DIR; `--run DIR NAME`
runs one statement there once and prints its rows. Measure with

  python3 bench/placed_joins_bench.py --load /tmp/joins-db
  PYTHONPATH=<module> valgrind --tool=callgrind \\
      <python3 binary> bench/placed_joins_bench.py --run /tmp/joins-db join

(the interpreter's own binary, not a launcher script valgrind would stop
at; one process per database directory) and compare the totals
(`callgrind_annotate`), for each module in turn.
"""

import argparse
import os
import tempfile

ROWS = 1_000_000
KEYS = 1_000
STATEMENTS = {
    "join": "MATCH (a:T), (b:U) WHERE a.x = b.k RETURN b.g, count(*)",
    "group": ("MATCH (n:T) WITH n.x % 1000 AS k, n.y AS y LIMIT 1000000000 "
              "RETURN k, count(*), sum(y)"),
    "hops": "MATCH (a:T)-[:E]->(b:T)-[:E]->(c:T) WHERE a.id < 1000 RETURN count(*)",
}


def load(path):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    conn.execute("CREATE NODE TABLE T(id INT64, x INT64, y INT64, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE U(k INT64, g INT64, PRIMARY KEY(k))")
    conn.execute("CREATE REL TABLE E(FROM T TO T)")
    with tempfile.TemporaryDirectory() as folder:
        nodes = os.path.join(folder, "t.csv")
        with open(nodes, "w") as out:
            out.write("id,x,y\n")
            for i in range(ROWS):
                out.write(f"{i},{i * 7919 % ROWS},{i % 1000}\n")
        keys = os.path.join(folder, "u.csv")
        with open(keys, "w") as out:
            out.write("k,g\n")
            for k in range(KEYS):
                out.write(f"{k * 1000},{k % 10}\n")
        edges = os.path.join(folder, "e.csv")
        with open(edges, "w") as out:
            out.write("from,to\n")
            for i in range(ROWS):
                out.write(f"{i},{(i * 31 + 7) % ROWS}\n{i},{(i * 17 + 3) % ROWS}\n")
        conn.execute(f"COPY T FROM '{nodes}'")
        conn.execute(f"COPY U FROM '{keys}'")
        conn.execute(f"COPY E FROM '{edges}'")


def run(path, name):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    rows = conn.execute(STATEMENTS[name]).get_all()
    print(len(rows), sorted(rows)[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--load")
    parser.add_argument("--run", nargs=2, metavar=("DIR", "NAME"))
    args = parser.parse_args()
    if args.load:
        load(args.load)
    if args.run:
        run(*args.run)


if __name__ == "__main__":
    main()
