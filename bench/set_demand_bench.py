"""SET of one node found by its key, many times over a table with more
columns than the statement reads: the statement for an instruction count
per call of a SET whose scan reads only the target's ids and the columns
its items read, base build against this one.

  key    MATCH (a:V {id: $k}) SET a.x = a.x + 1
  every  MATCH (a:V) SET a.x = a.x + 1 RETURN a.name

(`key`'s rows no one reads, so its scan read the ids and x alone before
too: it shows what the placed id and carried columns save; `every`'s
RETURN reads a column the SET reads back from the table itself, which its
scan no longer builds.)

`--load DIR` writes V(id, x, name, note, y, z, tags) with 10,000 rows to
the database directory DIR; `--run DIR --statement NAME --calls N` runs
the statement N times there (its plan cached after the first) and prints
the last key's x. Measure with

  python3 bench/set_demand_bench.py --load /tmp/setdemand-db
  PYTHONPATH=<module> valgrind --tool=callgrind --collect-atstart=no \\
      --toggle-collect='*EngineConnection::execute_bound*' \\
      python3 bench/set_demand_bench.py --run /tmp/setdemand-db --statement key \\
      --calls 2000

and divide the total (`callgrind_annotate`) by the calls, for each module
in turn (load a fresh directory for each).
"""

import argparse

ROWS = 10_000
STATEMENTS = {
    "key": "MATCH (a:V {id: $k}) SET a.x = a.x + 1",
    "every": "MATCH (a:V) SET a.x = a.x + 1 RETURN a.name",
}


def load(path):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    conn.execute("CREATE NODE TABLE V(id INT64, x INT64, name STRING, note STRING, y DOUBLE, z INT64, "
                 "tags STRING[], PRIMARY KEY(id))")
    conn.execute(f"UNWIND range(0, {ROWS - 1}) AS i CREATE (:V {{id: i, x: i % 10, name: 'n' + string(i), "
                 "note: 'a longer note text', y: i / 3.0, z: i * 7, tags: ['p', 'q']})")


def run(path, name, calls):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    for i in range(calls):
        values = {"k": (i * 7919) % ROWS} if name == "key" else {}
        conn.execute(STATEMENTS[name], values).get_all()
    print(conn.execute("MATCH (a:V {id: $k}) RETURN a.x", {"k": ((calls - 1) * 7919) % ROWS}).get_all())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--load")
    parser.add_argument("--run")
    parser.add_argument("--statement", choices=sorted(STATEMENTS), default="key")
    parser.add_argument("--calls", type=int, default=2000)
    args = parser.parse_args()
    if args.load:
        load(args.load)
    if args.run:
        run(args.run, args.statement, args.calls)


if __name__ == "__main__":
    main()
