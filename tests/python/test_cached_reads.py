"""A read statement run again by parameter runs its cached plan: the plan
follows schema statements made on another connection, and each run reads
the snapshot of its own start."""
import pytest

import tolv

ONE_HOP = "MATCH (a:P)-[:R]->(b:P) WHERE a.id = $k RETURN count(*)"
NAMED = "MATCH (p:P) WHERE p.id = $k RETURN p.c"


@pytest.fixture
def pair(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    a, b = tolv.Connection(db), tolv.Connection(db)
    b.execute("CREATE NODE TABLE P(id INT64, b STRING, c STRING, PRIMARY KEY(id))")
    b.execute("CREATE REL TABLE R(FROM P TO P)")
    for i in range(1, 4):
        b.execute("CREATE (:P {id: $i, b: $b, c: $c})", {"i": i, "b": f"b{i}", "c": f"c{i}"})
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id > 1 CREATE (x)-[:R]->(y)")
    yield a, b
    db.close()


def test_cached_read_follows_schema_statements_of_another_connection(pair):
    a, b = pair
    assert a.execute(NAMED, {"k": 1}).get_all() == [["c1"]]
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    # The dropped column moves "c" to the place "b" had.
    b.execute("ALTER TABLE P DROP b")
    assert a.execute(NAMED, {"k": 2}).get_all() == [["c2"]]
    # A dropped table fails the cached statement as it fails a new text,
    # and the connection stays usable.
    b.execute("DROP TABLE R")
    with pytest.raises(RuntimeError) as cached:
        a.execute(ONE_HOP, {"k": 1})
    with pytest.raises(RuntimeError) as fresh:
        a.execute(ONE_HOP.replace("$k", "1"))
    assert str(cached.value) == str(fresh.value)
    assert a.execute(NAMED, {"k": 3}).get_all() == [["c3"]]
    # Made again, the table is read as the new one.
    b.execute("CREATE REL TABLE R(FROM P TO P)")
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id = 1 CREATE (x)-[:R]->(y)")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[1]]


def test_cached_read_sees_only_what_committed_before_it_began(pair):
    a, b = pair
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    b.execute("BEGIN TRANSACTION")
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id = 1 CREATE (x)-[:R]->(y)")
    b.execute("MATCH (p:P) WHERE p.id = 3 SET p.c = 'new'")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    assert a.execute(NAMED, {"k": 3}).get_all() == [["c3"]]
    b.execute("COMMIT")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[3]]
    assert a.execute(NAMED, {"k": 3}).get_all() == [["new"]]


def test_each_call_passes_only_its_own_values():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    both = "RETURN $x AS x, $y AS y"
    assert conn.execute(both, {"x": 1, "y": 2}).get_all() == [[1, 2]]
    # No value carries over from the call before.
    with pytest.raises(RuntimeError, match=r"Missing parameter \$y"):
        conn.execute(both, {"x": 3})
    assert conn.execute(both, {"y": "b", "x": [1.5]}).get_all() == [[[1.5], "b"]]
    assert conn.execute(both, {"x": 5, "y": None}).get_all() == [[5, None]]
    db.close()
