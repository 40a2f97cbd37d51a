"""Filtered scans and a filtered step run many times over small tables: the
statements for an instruction count per call of a scan or step predicate
whose reads are placed before the plan runs, base build against this one.

  typed     MATCH (a:V) WHERE a.x > 5 AND a.y = 'q' RETURN count(*)
  computed  MATCH (a:V) WHERE a.x + 0 > 5 AND a.y = 'q' RETURN count(*)
  step      MATCH (a:V)-[:E]->(b:V) WHERE a.id = $k AND b.x + 0 > 5
            AND b.y = 'q' RETURN count(*)

`--load DIR` writes V(id, x, y, z) with 1,000 rows and E (each node to the
next ten) to the database directory DIR; `--run DIR --statement NAME
--calls N` runs one statement N times there (its plan cached after the
first) and prints its first answer. Measure with

  python3 bench/scan_predicates_bench.py --load /tmp/scanpred-db
  PYTHONPATH=<module> valgrind --tool=callgrind --collect-atstart=no \\
      --toggle-collect='*EngineConnection::execute_bound*' \\
      python3 bench/scan_predicates_bench.py --run /tmp/scanpred-db \\
      --statement typed --calls 2000

and divide the total (`callgrind_annotate`) by the calls, for each module
in turn.
"""

import argparse

ROWS = 1_000
STATEMENTS = {
    "typed": "MATCH (a:V) WHERE a.x > 5 AND a.y = 'q' RETURN count(*)",
    "computed": "MATCH (a:V) WHERE a.x + 0 > 5 AND a.y = 'q' RETURN count(*)",
    "step": "MATCH (a:V)-[:E]->(b:V) WHERE a.id = $k AND b.x + 0 > 5 AND b.y = 'q' RETURN count(*)",
}


def load(path):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    conn.execute("CREATE NODE TABLE V(id INT64, x INT64, y STRING, z DOUBLE, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM V TO V)")
    conn.execute(f"UNWIND range(0, {ROWS - 1}) AS i CREATE (:V {{id: i, x: i % 10, y: CASE WHEN i % 3 = 0 "
                 "THEN 'q' ELSE 'r' END, z: i * 0.5})")
    conn.execute(f"MATCH (a:V), (b:V) WHERE b.id > a.id AND b.id <= a.id + 10 CREATE (a)-[:E]->(b)")


def run(path, name, calls):
    import tolv
    conn = tolv.Connection(tolv.Database(path))
    first = None
    for i in range(calls):
        rows = conn.execute(STATEMENTS[name], {"k": i % ROWS} if name == "step" else None).get_all()
        first = rows if first is None else first
    print(first)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--load")
    parser.add_argument("--run")
    parser.add_argument("--statement", choices=sorted(STATEMENTS), default="typed")
    parser.add_argument("--calls", type=int, default=1000)
    args = parser.parse_args()
    if args.load:
        load(args.load)
    if args.run:
        run(args.run, args.statement, args.calls)


if __name__ == "__main__":
    main()
