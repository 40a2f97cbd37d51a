"""What a statement says is what it gets: every aggregate call reads its own
result, a computed column is named by its text as written, UNION sides must
agree in width, and a `$name` that was never given or a property key that
is no column fails the statement instead of becoming a silent Null or a
dropped value."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    """Person 1 (age 10, ann) and 2 (age 20, bob), Knows 1->2 (since 1)."""
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    for s in [
        "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, score DOUBLE, born DATE, PRIMARY KEY(id))",
        "CREATE NODE TABLE City(id INT64, name STRING, PRIMARY KEY(id))",
        "CREATE REL TABLE Knows(FROM Person TO Person, since INT64, w DOUBLE)",
        "CREATE (:Person {id: 1, age: 10, name: 'ann'})",
        "CREATE (:Person {id: 2, age: 20, name: 'bob'})",
        "MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:Knows {since: 1}]->(b)",
    ]:
        c.query(s)
    yield c
    db.close()


def rows(conn, query):
    return [tuple(r) for r in conn.query(query).get_all()]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (a:Person) RETURN sum(a.age + 1) AS s1, sum(a.age * 2) AS s2", [(32, 60)]),
        ("MATCH (a:Person) RETURN min(upper(a.name)) AS m, min(a.age / 2 + a.id) AS n", [("ANN", 6)]),
        ("MATCH (a:Person) RETURN sum(a.age) AS s, sum(65) AS t, sum(a.age - 1) AS u", [(30, 130, 28)]),
        ("MATCH (a:Person) RETURN count(a.score + 1) AS c, count(a.age + 1) AS d, count(*) AS e", [(0, 2, 2)]),
        ("MATCH (a:Person) RETURN avg(a.age + 2) AS x, avg(a.age * 3) AS y", [(17.0, 45.0)]),
        ("MATCH (a:Person) RETURN max(a.age - 1) AS x, max(-a.age) AS y, min(a.age - 1) AS z", [(19, -10, 9)]),
        ("MATCH (a:Person) RETURN collect(a.age + 1) AS x, collect(a.id * 100) AS y", [([11, 21], [100, 200])]),
        ("MATCH (a:Person) RETURN sum(a.age + 1) + 1 AS x, sum(a.age + 2) AS y", [(33, 34)]),
        # equal calls share a column and still give the same value
        ("MATCH (a:Person) RETURN sum(a.age + 1) AS x, sum(a.age + 1) * 2 AS y", [(32, 64)]),
        # grouped, and through WITH
        ("MATCH (a:Person) RETURN a.id AS k, sum(a.age + 1) AS x, sum(a.age * 2) AS y ORDER BY k",
         [(1, 11, 20), (2, 21, 40)]),
        ("MATCH (a:Person) WITH sum(a.age + 1) AS s1, sum(a.age * 2) AS s2 RETURN s1, s2", [(32, 60)]),
        ("MATCH (a:Person) WITH min(upper(a.name)) AS m, min(a.age / 2 + a.id) AS n RETURN m, n", [("ANN", 6)]),
        ("MATCH (a:Person) WITH collect(a.age + 1) AS c, collect(a.age * 2) AS l RETURN c, l", [([11, 21], [20, 40])]),
    ],
)
def test_each_aggregate_call_reads_its_own_result(conn, query, expected):
    assert rows(conn, query) == expected


@pytest.mark.parametrize(
    "query, names",
    [
        ("MATCH (a:Person) RETURN a.age + 1, count(*)", ["a.age + 1", "COUNT(*)"]),
        # white space inside the expression stays as written
        ("MATCH (a:Person) RETURN a.age  +1", ["a.age  +1"]),
        ("MATCH (a:Person)-[r:Knows]->(b:Person) RETURN [a, r, b], [a.id]", ["[a, r, b]", "[a.id]"]),
        ("MATCH (a:Person) RETURN upper(a.name), a.name, a, a.age AS years",
         ["upper(a.name)", "a.name", "a.id", "a.name", "a.age", "a.score", "a.born", "a._id", "years"]),
        # aggregates keep their upper-cased names; the argument as written
        ("MATCH (a:Person) RETURN count(a), sum(a.age), Max(a.age + 1), sum(a.age) + 1",
         ["COUNT(a)", "SUM(a.age)", "MAX(a.age + 1)", "sum(a.age) + 1"]),
        ("MATCH (a:Person) WITH a RETURN DISTINCT a.age * 2", ["a.age * 2"]),
        ("MATCH (a:Person) RETURN a.age % 7 ORDER BY a.age % 7 DESC", ["a.age % 7"]),
        ("RETURN 1 + 2, 'x', CASE WHEN true THEN 1 END", ["1 + 2", "'x'", "CASE WHEN true THEN 1 END"]),
        ("UNWIND [1, 2] AS x RETURN x * 10 UNION ALL RETURN 5", ["x * 10"]),
    ],
)
def test_computed_columns_are_named_by_their_text(conn, query, names):
    assert conn.query(query).get_column_names() == names


def test_named_columns_give_readable_dict_keys(conn):
    result = conn.query("MATCH (a:Person) RETURN a.id, a.age + 1, count(*) ORDER BY a.id")
    result.rows_as_dict(True)
    assert result.get_all() == [
        {"a.id": 1, "a.age + 1": 11, "COUNT(*)": 1},
        {"a.id": 2, "a.age + 1": 21, "COUNT(*)": 1},
    ]
    assert rows(conn, "MATCH (a:Person) RETURN a.age * 2 ORDER BY a.age * 2 DESC") == [(40,), (20,)]


@pytest.mark.parametrize(
    "query, error",
    [
        ("MATCH (a:Person) RETURN a.id UNION MATCH (a:Person) RETURN a.id, a.age",
         "UNION sides must return the same number of columns (1 and 2)"),
        ("MATCH (a:Person) RETURN a.id, a.age UNION ALL RETURN 1 AS x",
         "UNION sides must return the same number of columns (2 and 1)"),
        ("MATCH (a:Person), (c:City) RETURN * UNION ALL RETURN 1 AS x",
         "UNION sides must return the same number of columns (2 and 1)"),
        # refused also when a side finds no rows
        ("MATCH (a:Person) WHERE a.id > 5 RETURN a.id, a.age UNION ALL MATCH (a:Person) RETURN a.id",
         "UNION sides must return the same number of columns (2 and 1)"),
    ],
)
def test_union_sides_of_different_widths_are_refused(conn, query, error):
    with pytest.raises(RuntimeError, match=error.replace("(", r"\(").replace(")", r"\)")):
        conn.query(query)


def test_union_of_whole_nodes_of_different_tables_is_refused(conn):
    # One item each, but a node spreads over its table's columns.
    conn.query("CREATE (:City {id: 5, name: 'x'})")
    with pytest.raises(RuntimeError, match=r"UNION sides must return the same number of columns \(6 and 3\)"):
        conn.query("MATCH (a:Person) RETURN a UNION ALL MATCH (c:City) RETURN c")
    assert len(rows(conn, "MATCH (a:Person) RETURN a UNION ALL MATCH (b:Person) RETURN b")) == 4


def test_union_sides_of_equal_width_still_join(conn):
    assert rows(conn, "MATCH (a:Person) RETURN a.id, a.age UNION ALL RETURN 7 AS i, 8 AS j") == [
        (1, 10), (2, 20), (7, 8)]


@pytest.mark.parametrize(
    "query, name",
    [
        ("MATCH (a:Person) WHERE a.id = $x RETURN a.id", "x"),
        ("RETURN $x", "x"),
        ("MATCH (a:Person) RETURN a.id ORDER BY a.age + $k", "k"),
        ("UNWIND $items AS i RETURN i", "items"),
        ("MATCH (a:Person {id: $id}) RETURN a.age", "id"),
        ("MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) WHERE b.id = $q } RETURN a.id", "q"),
        ("MATCH (a:Person) SET a.age = $age", "age"),
        ("CREATE (:Person {id: 9, age: $age})", "age"),
        ("MATCH (a:Person) CREATE (:Person {id: a.id + 10, age: $age})", "age"),
        ("MERGE (p:Person {id: $id})", "id"),
        ("RETURN 1 AS x UNION RETURN $second AS x", "second"),
    ],
)
def test_parameter_not_given_fails(conn, query, name):
    for params in (None, {}):
        with pytest.raises(RuntimeError, match=f"Parameter '{name}' was not given"):
            conn.execute(query, params)
    # Nothing was written.
    assert rows(conn, "MATCH (a:Person) RETURN a.id, a.age ORDER BY a.id") == [(1, 10), (2, 20)]


def test_given_parameters_and_dollar_texts_still_work(conn):
    assert conn.execute("MATCH (a:Person) WHERE a.id = $x RETURN a.age", {"x": 2}).get_all() == [[20]]
    assert rows(conn, "RETURN '$x' AS s") == [("$x",)]


@pytest.mark.parametrize(
    "query, error",
    [
        ("CREATE (:Person {id: 3, nmae: 'x'})", "Property 'nmae' not found on table 'Person'"),
        ("CREATE (:Person {id: 3, Age: 1})", "Property 'Age' not found on table 'Person'"),
        ("CREATE (a:Person {id: 3})-[:Knows {sinse: 1}]->(b:Person {id: 4})",
         "Property 'sinse' not found on table 'Knows'"),
        ("MATCH (a:Person {id: 1}) CREATE (:Person {id: 5, nmae: a.name})", "Property 'nmae' not found on table 'Person'"),
        ("MATCH (a:Person {id: 1}), (b:Person {id: 2}) CREATE (a)-[:Knows {sincee: 2}]->(b)",
         "Property 'sincee' not found on table 'Knows'"),
        ("FOREACH (x IN [7] | CREATE (:City {id: x, nmae: 'c'}))", "Property 'nmae' not found on table 'City'"),
    ],
)
def test_create_with_an_unknown_property_is_refused(conn, query, error):
    with pytest.raises(RuntimeError, match=error):
        conn.query(query)
    assert rows(conn, "MATCH (a:Person) RETURN count(*)") == [(2,)]
    assert rows(conn, "MATCH ()-[k:Knows]->() RETURN count(*)") == [(1,)]
    assert rows(conn, "MATCH (c:City) RETURN count(*)") == [(0,)]


def test_create_with_known_properties_writes_them(conn):
    conn.query("CREATE (a:Person {id: 3, name: 'cy'})-[:Knows {since: 4, w: 0.5}]->(b:Person {id: 4})")
    conn.query("MATCH (a:Person {id: 1}), (b:Person {id: 4}) CREATE (a)-[:Knows {since: 9}]->(b)")
    assert rows(conn, "MATCH (a:Person)-[k:Knows]->(b:Person) RETURN a.id, k.since, k.w, b.id ORDER BY k.since") == [
        (1, 1, None, 2), (3, 4, 0.5, 4), (1, 9, None, 4)]
