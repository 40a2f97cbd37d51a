"""One set of expression rules wherever an expression runs: a WHERE moved
into a node scan, a SET value, a projection, a join or grouping key. Rows
are compared with their Python types (1 is not 1.0 here) and NaN equal to
NaN."""
import math

import pytest

import tolv

import people_graph

pytestmark = pytest.mark.needs_execution

SCHEMA = people_graph.SCHEMA
DATA = people_graph.DATA
INF = math.inf


def typed(value):
    """A value with the type of every number spelt out."""
    if isinstance(value, list):
        return [typed(v) for v in value]
    if isinstance(value, float):
        return ("float", "nan" if math.isnan(value) else value)
    if isinstance(value, bool) or value is None or isinstance(value, str):
        return value
    if isinstance(value, int):
        return ("int", value)
    return value


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    for statement in SCHEMA + DATA:
        conn.execute(statement)
    yield conn
    db.close()


def rows(conn, statement):
    return conn.execute(statement).get_all()


def check(conn, setup, statement, expected):
    for s in setup:
        conn.execute(s)
    assert typed(rows(conn, statement)) == typed(expected), statement


CASE_PEOPLE = ["CREATE (:Person {id: 14, age: 2})", "CREATE (:Person {id: 39, age: 88})"]
CASE_WHERE = "CASE WHEN p.id > p.age THEN p.age ELSE p.id END"


@pytest.mark.parametrize(
    "setup, statement, expected",
    [
        (CASE_PEOPLE, f"MATCH (p:Person) WHERE {CASE_WHERE} >= p.age RETURN p.id", [[14]]),
        (CASE_PEOPLE, f"MATCH (p:Person) WHERE {CASE_WHERE} < p.age RETURN p.id ORDER BY p.id", [[1], [2], [39]]),
        (CASE_PEOPLE, f"MATCH (p:Person) WITH p, {CASE_WHERE} AS v WHERE v >= p.age AND p.id > 2 RETURN p.id",
         [[14]]),
        (["CREATE (:Person {id: 39, age: 88})"],
         "MATCH (p:Person) WHERE CASE WHEN p.id > 5 THEN 1 ELSE p.age END = p.age RETURN p.id ORDER BY p.id",
         [[1], [2]]),
        # CASE with a subject, a map and a list predicate read the scan's columns too.
        ([], "MATCH (p:Person) WHERE CASE p.age WHEN 20 THEN true ELSE false END RETURN p.id", [[2]]),
        ([], "MATCH (p:Person) WHERE {a: p.age}.a = 10 RETURN p.id", [[1]]),
        ([], "MATCH (p:Person) WHERE ANY(x IN [p.age] WHERE x > 15) RETURN p.id", [[2]]),
        # A CASE naming another variable is not the scan's to apply.
        ([], "MATCH (p:Person), (q:Person) WHERE CASE WHEN q.id = 2 THEN p.age > 15 ELSE false END "
             "RETURN p.id, q.id", [[2, 2]]),
    ],
)
def test_scan_predicate_matches_filter(conn, setup, statement, expected):
    check(conn, setup, statement, expected)


def test_set_under_case_where_changes_the_right_rows(conn):
    for s in CASE_PEOPLE:
        conn.execute(s)
    conn.execute(f"MATCH (p:Person) WHERE {CASE_WHERE} >= p.age SET p.name = 'bobby'")
    assert rows(conn, "MATCH (p:Person) WHERE p.name = 'bobby' RETURN p.id") == [[14]]


@pytest.mark.parametrize(
    "setup, statement, expected",
    [
        ([], "RETURN 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, 1 / 0.0, 7.5 % 2.0", [[INF, -INF, math.nan, INF, 1.5]]),
        (["MATCH (p:Person {id: 1}) SET p.score = 0.0", "MATCH (p:Person {id: 2}) SET p.score = 4.0"],
         "MATCH (p:Person) RETURN p.id, 1.0 / p.score, p.age / p.score ORDER BY p.id", [[1, INF, INF], [2, 0.25, 5.0]]),
        (["MATCH (p:Person {id: 1}) SET p.score = 0.0"],
         "MATCH (p:Person {id: 1}) SET p.score = p.age / p.score RETURN p.score", [[INF]]),
    ],
)
def test_float_division_by_zero_is_ieee(conn, setup, statement, expected):
    check(conn, setup, statement, expected)


@pytest.mark.parametrize("statement", ["RETURN 1 / 0", "RETURN 1 % 0", "MATCH (p:Person) RETURN p.age / 0"])
def test_integer_division_by_zero_fails(conn, statement):
    with pytest.raises(RuntimeError, match="(Division|Modulo) by zero"):
        rows(conn, statement)


@pytest.mark.parametrize(
    "statement, expected",
    [
        ("RETURN [1, 2.0]", [[[1, 2.0]]]),
        ("RETURN [9007199254740993, 0.5]", [[[9007199254740993, 0.5]]]),
        ("UNWIND [1, 2.0] AS x RETURN x", [[1], [2.0]]),
        ("UNWIND [1, 2.0, 5] AS x RETURN max(x), min(x)", [[5, 1]]),
        ("UNWIND [[1, 2.5], [3]] AS l RETURN l", [[[1, 2.5]], [[3]]]),
        ("MATCH (p:Person) WITH collect(p.age) AS l RETURN list_concat(l, [0.5])", [[[10, 20, 0.5]]]),
        # Mixed numbers still sort, group and aggregate as numbers.
        ("UNWIND [3, 2.5, 1, 0.5] AS x RETURN x ORDER BY x", [[0.5], [1], [2.5], [3]]),
        ("UNWIND [3, 2.5, 1, 0.5] AS x RETURN x ORDER BY x DESC LIMIT 2", [[3], [2.5]]),
        ("UNWIND [1, 1.0, 2, -0.0, 0] AS x RETURN x, count(*)", [[1, 2], [2, 1], [-0.0, 2]]),
        ("UNWIND [1, 2.5, 3] AS x RETURN sum(x), count(x), collect(x)", [[6.5, 3, [1, 2.5, 3]]]),
        ("MATCH (p:Person) SET p.score = CASE WHEN p.id = 1 THEN 1 ELSE 2.5 END RETURN p.id, p.score ORDER BY p.id",
         [[1, 1.0], [2, 2.5]]),
        ("RETURN {a: [1, 2.0]}, [{a: 1}, {a: 2.0}], {a: [1, 'x']}", [[{"a": [1, 2.0]}, [{"a": 1}, {"a": 2.0}],
                                                                   {"a": [1, "x"]}]]),
    ],
)
def test_numbers_keep_their_kind_in_lists(conn, statement, expected):
    check(conn, [], statement, expected)


@pytest.mark.parametrize(
    "statement, expected",
    [
        ("RETURN 1 - 2.5, 2 * 1.5, 7 / 2.0, 7 % 2.5, 2.5 - 1", [[-1.5, 3.0, 3.5, 2.0, 1.5]]),
        ("MATCH (p:Person {id: 1}) SET p.score = 1.5 RETURN p.age * p.score, p.age - p.score, p.score / p.age",
         [[15.0, 8.5, 0.15]]),
        ("RETURN 2 IN [2.0], 2.0 IN [2], 0 IN [-0.0], 3 IN [1, 3.0, 'x']", [[True, True, True, True]]),
        ("MATCH (p:Person) WHERE p.age IN [10.0, 2.5] RETURN p.id", [[1]]),
        ("UNWIND [10.0, 2.5] AS x MATCH (p:Person) WHERE p.age = x RETURN p.id", [[1]]),
        ("MATCH (p:Person {id: 2}) SET p.score = 10.0 WITH p MATCH (q:Person) WHERE q.age = p.score RETURN q.id",
         [[1]]),
    ],
)
def test_arithmetic_widens_mixed_numbers(conn, statement, expected):
    check(conn, [], statement, expected)


def test_every_integer_width_takes_part_in_arithmetic(conn):
    conn.execute("CREATE NODE TABLE T(id INT64, a INT32, b INT16, c INT8, u UINT8, v UINT32, f FLOAT, "
                 "PRIMARY KEY(id))")
    conn.execute("CREATE (:T {id: 1, a: 5, b: 3, c: -2, u: 7, v: 4, f: 1.5})")
    check(conn, [], "MATCH (t:T) RETURN t.a + t.id, t.a - 1, t.a * t.b, t.a / t.u, t.a % t.v, t.c * t.u, "
                    "-t.a, t.a + t.f, t.b - 0.5, t.a > 4.5, t.a + t.a",
          [[6, 4, 15, 0, 1, -14, -5, 6.5, 2.5, True, 10]])


@pytest.mark.parametrize(
    "statement, expected",
    [
        ("RETURN -0.0 = 0.0", [[True]]),
        ("UNWIND [0.0, -0.0, 0.0] AS x RETURN DISTINCT x", [[0.0]]),
        ("UNWIND [0.0, -0.0, 1.0] AS x RETURN x, count(*) ORDER BY x", [[0.0, 2], [1.0, 1]]),
        ("UNWIND [0.0] AS x UNWIND [-0.0] AS y WITH x, y WHERE x = y RETURN count(*)", [[1]]),
    ],
)
def test_signed_zero_is_one_key(conn, statement, expected):
    result = rows(conn, statement)
    assert typed([[abs(v) if isinstance(v, float) else v for v in row] for row in result]) == typed(expected)


def test_nan_keys_stay_apart(conn):
    # Each NaN is a group of its own, as before.
    assert rows(conn, "UNWIND [0.0 / 0.0, 0.0 / 0.0] AS x RETURN count(*) AS c, x")[0][0] == 1
