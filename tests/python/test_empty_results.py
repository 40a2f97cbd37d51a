"""Statements whose intermediate results hold no rows: an empty table, a
filter or a step that finds nothing, an empty list. Every operator still
hands on its named, typed columns, so the statement gives its rows (none,
nulls padded by an optional side, or one row of an aggregate without keys)
instead of failing on a name it cannot find."""
import pytest

import people_graph

pytestmark = pytest.mark.needs_execution

SCHEMA = people_graph.SCHEMA + people_graph.DATA

# What the writes below must leave unchanged.
STATE = ("MATCH (a:Person) OPTIONAL MATCH (a)-[k:Knows]->(b:Person) "
         "RETURN a.id, a.age, a.name, b.id, k.since, k.w ORDER BY a.id")


@pytest.fixture
def conn():
    db, connection = people_graph.open_with(SCHEMA)
    yield connection
    db.close()


def rows(conn, statement):
    return sorted((tuple(r) for r in conn.query(statement).get_all()), key=repr)


# City holds no node and LivesIn no edge; `a.id > 5` matches no Person.
READS = [
    # Steps after a scan that found nothing.
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN b.id", []),
    ("MATCH (ci:City)<-[:LivesIn]-(a:Person) WHERE a.age > 3 RETURN a.id", []),
    ("MATCH (a:Person {id: 7})-[:Knows]->(b:Person) RETURN b.id", []),
    ("MATCH (a:Person)-[:Knows]-(b:Person) WHERE a.id > 5 RETURN b.id", []),
    ("MATCH (a:Person)-[r:Knows]->(b:Person) WHERE a.id > 5 RETURN r.since, b.name, b.age + 1", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 MATCH (b)-[:Knows]->(c:Person) RETURN c.id", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person)<-[:Knows]-(c:Person) WHERE a.id > 5 RETURN c.id", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person), (a)-[:Knows]->(c:Person) WHERE a.id > 5 RETURN b.id, c.id", []),
    ("MATCH (a:Person) WHERE a.id > 5 WITH a MATCH (a)-[:Knows]->(b:Person) RETURN b.id", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 WITH b RETURN b.id, b.age + 1", []),
    ("MATCH (a:Person) WHERE a.id > 5 MATCH (a)-[:Knows*1..2]->(b:Person) RETURN a.id, b.id, b.name", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person), (c:City) RETURN a.id, c.id", []),
    # Aggregation with and without keys.
    ("MATCH (a:Person) WHERE a.id > 5 WITH a.id AS x, count(*) AS y WHERE y > 0 RETURN x, y", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 WITH b, count(*) AS n WHERE n > 0 RETURN b.id, n", []),
    ("MATCH (c:City) WITH c.name AS n, count(*) AS k WHERE k > 0 RETURN n, k", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN count(*)", [(0,)]),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN count(b), sum(b.age), collect(b.name)",
     [(0, None, [])]),
    ("MATCH (c:City) RETURN count(*)", [(0,)]),
    ("MATCH (a:Person) WHERE a.id > 5 WITH count(*) AS n WHERE n = 0 RETURN n", [(0,)]),
    ("OPTIONAL MATCH (c:City) RETURN count(c)", [(0,)]),
    # An optional side that finds nothing pads nulls.
    ("MATCH (a:Person) OPTIONAL MATCH (a)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN a.id, b.id",
     [(1, None), (2, None)]),
    ("MATCH (a:Person) OPTIONAL MATCH (c:City) RETURN a.id, c.name", [(1, None), (2, None)]),
    ("OPTIONAL MATCH (c:City) RETURN c.name", [(None,)]),
    ("OPTIONAL MATCH (c:City) WITH c RETURN c.name", [(None,)]),
    ("OPTIONAL MATCH (c:City) OPTIONAL MATCH (c)<-[:LivesIn]-(a:Person) RETURN c.id, a.id", [(None, None)]),
    ("MATCH (a:Person) WHERE a.id > 5 WITH a OPTIONAL MATCH (a)-[:Knows]->(b:Person) RETURN a.id, b.id", []),
    ("MATCH (a:Person) WITH a WHERE a.id > 5 OPTIONAL MATCH (a)-[:Knows]->(b:Person) RETURN a.id, b.id", []),
    ("MATCH (a:Person {id: 7}) OPTIONAL MATCH (a)-[:Knows]->(b:Person) RETURN a.id, b.id", []),
    # A later optional step from a padded (null) node finds nothing either
    # (it used to pair the nulls with every node it found).
    ("OPTIONAL MATCH (a:Person)<-[:Knows]-(b:Person) WHERE a.id > 5 OPTIONAL MATCH (b)-[:Knows]-(c:Person) "
     "RETURN a.id, c.id", [(None, None)]),
    ("MATCH (a:Person) OPTIONAL MATCH (a)-[:Knows*1..2]->(b:Person) WHERE b.id = 1 "
     "OPTIONAL MATCH (b)-[:Knows]->(c:Person) RETURN a.id, b.id, c.id", [(1, None, None), (2, None, None)]),
    # EXISTS bodies and UNION sides that find nothing.
    ("MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) WHERE b.id > 0 AND a.id > 5 } RETURN a.id", []),
    ("MATCH (a:Person) WHERE NOT EXISTS { MATCH (a)-[:Knows]->(b:Person) WHERE b.id > 0 AND a.id > 5 } RETURN a.id",
     [(1,), (2,)]),
    ("MATCH (a:Person) RETURN a.id AS v UNION ALL "
     "MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN b.id AS v", [(1,), (2,)]),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN b.id AS v UNION "
     "MATCH (a:Person) RETURN a.id AS v", [(1,), (2,)]),
    ("MATCH (c:City) RETURN c.id AS v UNION MATCH (a:Person) RETURN a.id AS v", [(1,), (2,)]),
    # ORDER BY, LIMIT and DISTINCT over nothing.
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN b.id ORDER BY b.id LIMIT 3", []),
    ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN DISTINCT b.id", []),
    ("MATCH (a:Person) WITH a ORDER BY a.id LIMIT 0 MATCH (a)-[:Knows]->(b:Person) RETURN b.id", []),
    # A later clause reading a constant kept after a window or a cross
    # product over nothing (it failed: no column was found for the variable x).
    ("MATCH (c:City) WITH 1 AS x ORDER BY 'x' LIMIT 1 UNWIND [1, 2] AS y RETURN x, y", []),
    ("MATCH (a:Person), (c:City) WITH 1 AS x UNWIND [1, 2] AS y RETURN x, y", []),
    # UNWIND of an empty list.
    ("UNWIND [] AS x WITH x WHERE x > 1 RETURN x", []),
    ("MATCH (a:Person) WHERE a.id > 5 WITH a UNWIND [1, 2] AS x RETURN a.id, x", []),
    # A variable-length step after nothing searches from nothing (it used to
    # search from every node and invent rows).
    ("MATCH (a:Person) UNWIND [] AS u MATCH (a)-[:Knows*1..2]->(c:Person) RETURN a.id, c.id", []),
    ("MATCH (a:Person)<-[:Knows]-(b:Person) WHERE b.id > 5 UNWIND [1, 2] AS u "
     "MATCH (b)-[:Knows*1..2]->(c:Person) RETURN count(*)", [(0,)]),
]


@pytest.mark.parametrize("statement, expected", READS)
def test_reads_over_empty_intermediate_results(conn, statement, expected):
    assert rows(conn, statement) == sorted(expected, key=repr)


@pytest.mark.parametrize(
    "statement, names",
    [
        ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN b.id AS i, b.name AS n", ["i", "n"]),
        ("MATCH (a:Person), (c:City) RETURN a.id AS i, c.name AS n", ["i", "n"]),
        ("MATCH (a:Person) RETURN a.id AS i ORDER BY i LIMIT 0", ["i"]),
        # ORDER BY a key that reads no column, then a window that keeps no
        # row: the window is taken before the RETURN of constants, over rows
        # without columns.
        ("MATCH (a:Person) RETURN 1 AS c, 'k' AS d ORDER BY 'x' LIMIT 0", ["c", "d"]),
        ("MATCH (a:Person) RETURN 1 AS c ORDER BY 'x' LIMIT 2 SKIP 5", ["c"]),
        ("MATCH (a:Person) WITH 1 AS x ORDER BY 'x' LIMIT 1 SKIP 2 RETURN x", ["x"]),
        # The same window over a pattern that finds no row at all: an empty
        # table, a filter, a step or a cross product with nothing. The
        # window got a chunk without rows or columns and handed on none.
        ("MATCH (c:City) RETURN 1 AS c, 'k' AS d ORDER BY 'x' LIMIT 2", ["c", "d"]),
        ("MATCH (a:Person) WHERE a.id > 5 WITH 1 AS x ORDER BY 'x' LIMIT 1 RETURN x", ["x"]),
        ("MATCH (a:Person)-[:Knows]->(b:Person) WHERE a.id > 5 RETURN 1 AS c ORDER BY 'x' LIMIT 1", ["c"]),
        ("MATCH (a:Person), (c:City) RETURN 1 AS c ORDER BY 'x' LIMIT 1 SKIP 1", ["c"]),
        # A cross product with nothing, of patterns read for their rows
        # alone, handed on no chunk either, window or not.
        ("MATCH (a:Person), (c:City) RETURN 1 AS c", ["c"]),
        ("MATCH (c:City) MATCH (a:Person) RETURN 1 AS c ORDER BY c LIMIT 1", ["c"]),
        ("MATCH (c:City) RETURN 1 AS c ORDER BY 'x' LIMIT 1 UNION ALL MATCH (d:City) RETURN 2 AS c ORDER BY 'x' LIMIT 1",
         ["c"]),
        ("MATCH (c:City) RETURN 1 AS c ORDER BY 'x' LIMIT 1 UNION MATCH (d:City) RETURN 2 AS c ORDER BY 'x' LIMIT 1",
         ["c"]),
        # Constants over no rows in the other shapes.
        ("MATCH (c:City) RETURN 1 AS c, 'k' AS d", ["c", "d"]),
        ("MATCH (c:City) RETURN 1 AS c ORDER BY c LIMIT 2", ["c"]),
        ("MATCH (a:Person) WHERE a.id > 5 RETURN DISTINCT 1 AS c, 'k' AS d", ["c", "d"]),
        ("MATCH (a:Person) WHERE a.id > 5 WITH a.name AS k, count(*) AS n RETURN 1 AS c, 'k' AS d", ["c", "d"]),
        ("UNWIND [] AS x RETURN 1 AS c ORDER BY 'x' LIMIT 1", ["c"]),
        ("MATCH (a:Person) WHERE a.id > 5 OPTIONAL MATCH (a)-[:Knows]->(b:Person) RETURN 1 AS c ORDER BY 'x' LIMIT 1",
         ["c"]),
        ("MATCH (a:Person) WHERE a.id > 5 RETURN 1 AS c UNION MATCH (b:Person) WHERE b.id > 5 RETURN 2 AS c", ["c"]),
        ("MATCH (a:Person) RETURN DISTINCT 1 AS c LIMIT 2 SKIP 5", ["c"]),
    ],
)
def test_a_result_without_rows_keeps_its_columns(conn, statement, names):
    result = conn.query(statement)
    assert result.get_all() == []
    assert result.get_column_names() == names


@pytest.mark.parametrize(
    "query",
    [
        "MATCH (a:Person) RETURN 1 AS c ORDER BY 'x' LIMIT 2 SKIP 5",
        "MATCH (a:Person) WHERE a.id > 5 RETURN 1 AS c ORDER BY 'x' LIMIT 2",
    ],
)
def test_copy_of_a_window_without_rows_writes_its_columns(conn, tmp_path, query):
    # The Parquet writer needs the columns: a result that lost them failed
    # with "a record batch needs at least one column"; the CSV header was
    # left out.
    pq = pytest.importorskip("pyarrow.parquet")
    path = tmp_path / "rows.parquet"
    conn.query(f"COPY ({query}) TO '{path}' (FORMAT PARQUET)")
    table = pq.read_table(path)
    assert table.column_names == ["c"]
    assert table.num_rows == 0
    csv = tmp_path / "rows.csv"
    conn.query(f"COPY ({query}) TO '{csv}' (HEADER true)")
    assert csv.read_text() == "c\n"


def test_export_calls_of_a_window_without_rows_write_its_columns(conn, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    query = "MATCH (a:Person) WHERE a.id > 5 RETURN 1 AS c ORDER BY true LIMIT 2"
    conn.query(f"CALL export_parquet('{query}', '{tmp_path / 'rows.parquet'}') RETURN *")
    assert pq.read_table(tmp_path / "rows.parquet").column_names == ["c"]
    conn.query(f"CALL export_csv('{query}', '{tmp_path / 'rows.csv'}') RETURN *")
    assert (tmp_path / "rows.csv").read_text() == "c\n"


@pytest.mark.parametrize(
    "statement",
    [
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 AND k.since > 0 DELETE k",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 DELETE k RETURN a.id, b.id",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 DETACH DELETE b",
        "MATCH (ci:City)<-[:LivesIn]-(a:Person) DELETE a",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 SET k.since = 9 RETURN k.since, b.id",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 SET b.age = b.age + 1, a.age = 1",
        "MATCH (a:Person) WHERE a.id > 5 SET a.age = 1 WITH a MATCH (a)-[:Knows]->(b:Person) RETURN b.id",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 CREATE (b)-[r:Knows {since: 7}]->(a) RETURN r.since",
        "MATCH (a:Person)-[k:Knows]->(b:Person) WHERE a.id > 5 CREATE (:Person {id: 50})",
        "MATCH (c:City) CREATE (:Person {id: 9})",
        "MATCH (a:Person), (b:Person) WHERE a.id > 5 MERGE (a)-[r:Knows]->(b) RETURN a.id, r.since",
        "MATCH (a:Person), (c:City) WITH 1 AS x MATCH (b:Person) SET b.age = x RETURN b.id",
    ],
)
def test_writes_after_an_empty_match_change_nothing(conn, statement):
    before = rows(conn, STATE)
    assert rows(conn, statement) == []
    assert rows(conn, STATE) == before


@pytest.mark.parametrize(
    "statement",
    [
        "MATCH (a:Person) WHERE a.id > 5 WITH a.id + 1 AS k ORDER BY k LIMIT 1 CREATE (:City {id: 5})",
        "MATCH (c:City) WITH c LIMIT 1 CREATE (:City {id: 5})",
        "MATCH (a:Person) WHERE a.id > 5 SET a.age = 1 CREATE (:City {id: 5})",
        "MATCH (a:Person), (b:Person) WHERE a.id > 5 AND a.id = b.id CREATE (:City {id: 5})",
        "MATCH (a:Person) WHERE a.id > 5 UNWIND [1] AS x MERGE (c:City {id: 6})",
        "MATCH (a:Person) OPTIONAL MATCH (c:City) WITH a, c WHERE c.id > 0 CREATE (:City {id: 5})",
    ],
)
def test_create_or_merge_after_an_empty_match_creates_nothing(conn, statement):
    # These used to create one node from no row at all.
    conn.query(statement)
    assert rows(conn, "MATCH (c:City) RETURN count(*)") == [(0,)]

