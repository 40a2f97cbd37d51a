"""A small graph: people, who knows whom since when, and one question asked
of it. Run with `make demo`, or with the module on PYTHONPATH."""
import tempfile

import tolv

PEOPLE = [("Ana", 34), ("Budi", 29), ("Citra", 41), ("Dewi", 25)]
KNOWS = [("Ana", "Budi", 2015), ("Budi", "Citra", 2018), ("Ana", "Dewi", 2021), ("Dewi", "Citra", 2023)]


def main():
    with tempfile.TemporaryDirectory() as folder:
        db = tolv.Database(f"{folder}/people")
        conn = tolv.Connection(db)
        conn.query("CREATE NODE TABLE Person(name STRING, age INT64, PRIMARY KEY(name));"
                   "CREATE REL TABLE Knows(FROM Person TO Person, since INT64)")
        for name, age in PEOPLE:
            conn.execute("CREATE (:Person {name: $name, age: $age})", {"name": name, "age": age})
        for a, b, since in KNOWS:
            conn.execute("MATCH (a:Person {name: $a}), (b:Person {name: $b}) CREATE (a)-[:Knows {since: $since}]->(b)",
                         {"a": a, "b": b, "since": since})

        result = conn.query("MATCH (a:Person)-[k:Knows]->(b:Person) RETURN a.name, b.name, k.since ORDER BY k.since")
        print("Who knows whom:")
        for who, whom, since in result:
            print(f"  {who} knows {whom} since {since}")

        result = conn.execute("MATCH (p:Person) WHERE p.age >= $min RETURN p.name AS name, p.age AS age "
                              "ORDER BY p.age DESC", {"min": 29})
        result.rows_as_dict(True)
        print("People aged 29 or more:")
        for row in result.get_all():
            print(f"  {row['name']} ({row['age']})")
        db.close()


if __name__ == "__main__":
    main()
