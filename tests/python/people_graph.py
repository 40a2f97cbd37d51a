"""The small graph many statement tests start from: two people, one city
table without rows and one relationship (1 -> 2)."""
import tolv

SCHEMA = [
    "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, born DATE, PRIMARY KEY(id))",
    "CREATE NODE TABLE City(id INT64, name STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE Knows(FROM Person TO Person, since INT64, w DOUBLE)",
    "CREATE REL TABLE LivesIn(FROM Person TO City)",
]
DATA = [
    "CREATE (:Person {id: 1, age: 10})",
    "CREATE (:Person {id: 2, age: 20})",
    "MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:Knows {since: 1}]->(b)",
]


def open_with(statements):
    """An in-memory database and a connection that ran `statements`."""
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    for statement in statements:
        conn.execute(statement)
    return db, conn
