"""Scan and step predicates whose reads are placed at the columns of the rows
the scan or step builds for them, before the plan runs: the same rows as a
name lookup gives (check mode, on for the tests, compares each placed read
with it), also when a schema change moves, adds or removes a column between
two runs of one cached statement."""

import pytest

import tolv

ROWS = [
    # id, x, y, z
    (1, 3, "q", 0.5),
    (2, 6, "q", 1.5),
    (3, 9, "r", 2.5),
    (4, 7, "q", None),
    (5, None, "q", 4.5),
]
EDGES = [(1, 2, 1), (1, 3, 2), (1, 4, 3), (2, 5, 4)]


def make(conn):
    conn.execute("CREATE NODE TABLE V(id INT64, x INT64, y STRING, z DOUBLE, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM V TO V, w INT64)")
    for i, x, y, z in ROWS:
        conn.execute("CREATE (:V {id: $i, x: $x, y: $y, z: $z})", {"i": i, "x": x, "y": y, "z": z})
    for a, b, w in EDGES:
        conn.execute("MATCH (a:V), (b:V) WHERE a.id = $a AND b.id = $b CREATE (a)-[:E {w: $w}]->(b)",
                     {"a": a, "b": b, "w": w})


@pytest.fixture(scope="module")
def conn():
    c = tolv.Connection(tolv.Database(":memory:"))
    make(c)
    return c


@pytest.mark.parametrize(
    "statement, rows",
    [
        # Several properties, as typed comparisons and through arithmetic
        # (which the evaluator decides).
        ("MATCH (a:V) WHERE a.x > 5 AND a.y = 'q' RETURN count(*)", [[2]]),
        ("MATCH (a:V) WHERE a.x + 0 > 5 AND a.y = 'q' RETURN a.id ORDER BY a.id", [[2], [4]]),
        ("MATCH (a:V) WHERE a.z * 2 > 2 OR a.x - 1 = 2 RETURN a.id ORDER BY a.id", [[1], [2], [3], [5]]),
        # Key equality and IN lists.
        ("MATCH (a:V) WHERE a.id = 3 RETURN a.x", [[9]]),
        ("MATCH (a:V) WHERE a.id = 3 AND a.y = 'q' RETURN a.x", []),
        ("MATCH (a:V) WHERE a.id IN [1, 4, 9] AND a.x IN [3, 7] RETURN a.id ORDER BY a.id", [[1], [4]]),
        ("MATCH (a:V) WHERE a.y IN ['r', 'x'] RETURN a.id", [[3]]),
        # The variable as a whole beside a property.
        ("MATCH (a:V) WHERE id(a) IS NOT NULL AND a.z > 2.0 RETURN a.id ORDER BY a.id", [[3], [5]]),
        # A step's predicates on the destination's and the relationship's
        # properties.
        ("MATCH (a:V)-[:E]->(b:V) WHERE a.id = 1 AND b.z > 1.0 AND b.y = 'q' RETURN b.id", [[2]]),
        ("MATCH (a:V)-[:E]->(b:V) WHERE a.id = 1 AND b.x + 0 >= 7 RETURN b.id ORDER BY b.id", [[3], [4]]),
        ("MATCH (a:V)-[e:E]->(b:V) WHERE e.w > 1 AND b.y = 'q' RETURN a.id, b.id ORDER BY b.id", [[1, 4], [2, 5]]),
        ("MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) WHERE b.x > 5 AND c.z > 4.0 RETURN a.id, c.id", [[1, 5]]),
        ("MATCH (a:V)-[:E*1..2]->(b:V) WHERE a.id = 1 AND b.y = 'q' RETURN b.id ORDER BY b.id", [[2], [4], [5]]),
        ("MATCH (a:V) OPTIONAL MATCH (a)-[:E]->(b:V) WHERE b.x > 8 RETURN a.id, b.id ORDER BY a.id",
         [[1, 3], [2, None], [3, None], [4, None], [5, None]]),
    ],
)
def test_placed_predicate_rows(conn, statement, rows):
    assert conn.execute(statement).get_all() == rows


def test_cached_predicates_follow_schema_changes(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    a, b = tolv.Connection(db), tolv.Connection(db)
    make(b)
    scan = "MATCH (a:V) WHERE a.x > $x AND a.y = 'q' AND a.z > 1.0 RETURN a.id ORDER BY a.id"
    step = "MATCH (a:V)-[:E]->(b:V) WHERE a.id = $a AND b.x > 5 AND b.y = 'q' RETURN b.id ORDER BY b.id"
    kept = "MATCH (a:V) WHERE a.z > $z AND a.y = 'q' RETURN a.id ORDER BY a.id"
    kept_step = "MATCH (a:V)-[:E]->(b:V) WHERE a.id = $a AND b.z > 1.0 AND b.y = 'q' RETURN b.id"

    def runs():
        return [a.execute(scan, {"x": 5}).get_all(), a.execute(step, {"a": 1}).get_all()]

    def kept_runs():
        return [a.execute(kept, {"z": 1.0}).get_all(), a.execute(kept_step, {"a": 1}).get_all()]

    assert runs() == [[[2]], [[2], [4]]]
    assert kept_runs() == [[[2], [5]], [[2]]]
    # A column before the read ones goes: theirs move one place down.
    b.execute("ALTER TABLE V DROP x")
    assert kept_runs() == [[[2], [5]], [[2]]]
    for statement, parameters in [(scan, {"x": 5}), (step, {"a": 1})]:
        with pytest.raises(RuntimeError, match="Property 'x' not found"):
            a.execute(statement, parameters)
    # Made again, it comes after the others: the reads' order among the
    # table's columns turns round.
    b.execute("ALTER TABLE V ADD x INT64")
    assert runs() == [[], []]
    b.execute("MATCH (v:V) SET v.x = 8")
    assert runs() == [[[2], [5]], [[2], [4]]]
    assert kept_runs() == [[[2], [5]], [[2]]]
    b.execute("ALTER TABLE V ADD w INT64")
    b.execute("MATCH (v:V) WHERE v.id = 2 SET v.x = 1")
    assert runs() == [[[5]], [[4]]]
    db.close()
