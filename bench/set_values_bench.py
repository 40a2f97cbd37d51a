"""Written values (SET, MERGE's ON MATCH, a FOREACH list and its SET): two
builds of the module side by side.

Run: python3 bench/set_values_bench.py --build OLD=/path/to/build/python \
         --build NEW=build/python [--runs 5] [--calls 1000]

Each build runs in a child process of its own (a fresh interpreter with that
build's module on its path), the builds taking turns round by round so both
see the same load; each row is the median over the rounds of microseconds
per statement. Workloads, over 10,000 nodes P(id, age, name):
  - SET by key: `MATCH (p:P) WHERE p.id = $k SET p.age = p.age + $d`, a new
    key and value each call (one plan for every value);
  - SET, two items: `... SET p.age = $a, p.name = p.name + 'x'`;
  - MERGE ON MATCH: `MERGE (p:P {id: $k}) ON MATCH SET p.age = p.age * 2`;
  - FOREACH: `MATCH (p:P) WHERE p.id = $k FOREACH (x IN [1, $d, p.age] |
    SET p.age = x)`;
  - SET of every row: `MATCH (p:P) SET p.age = p.age + 1` over all 10,000
    (per statement, a tenth of the calls).
"""
import json
import time

from parameter_kinds_bench import compare_builds


def child(calls):
    import tolv

    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, age INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("UNWIND range(0, 9999) AS i CREATE (:P {id: i, age: i % 90, name: 'n'})")
    workloads = {
        "SET by key": ("MATCH (p:P) WHERE p.id = $k SET p.age = p.age + $d",
                       lambda i: {"k": (i * 7919) % 10000, "d": i % 3}, calls),
        "SET, two items": ("MATCH (p:P) WHERE p.id = $k SET p.age = $a, p.name = p.name + 'x'",
                           lambda i: {"k": (i * 31) % 10000, "a": i}, calls),
        "MERGE ON MATCH": ("MERGE (p:P {id: $k}) ON MATCH SET p.age = p.age * 2",
                           lambda i: {"k": (i * 13) % 10000}, calls),
        "FOREACH": ("MATCH (p:P) WHERE p.id = $k FOREACH (x IN [1, $d, p.age] | SET p.age = x)",
                    lambda i: {"k": (i * 17) % 10000, "d": i}, calls),
        "SET every row": ("MATCH (p:P) SET p.age = p.age + 1", lambda i: {}, max(1, calls // 10)),
    }
    out = {}
    for name, (text, values, n) in workloads.items():
        conn.execute(text, values(0)).get_all()
        start = time.perf_counter()
        for i in range(1, n + 1):
            conn.execute(text, values(i)).get_all()
        out[name] = (time.perf_counter() - start) / n * 1e6
    db.close()
    print(json.dumps(out))


def main():
    compare_builds(__file__, child)


if __name__ == "__main__":
    main()
