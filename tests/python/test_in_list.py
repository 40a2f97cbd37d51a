"""IN / NOT IN over a list of constants gives the same rows as over the same
list built at run time (the general path), including nulls and numbers of
other kinds."""
import pytest

import tolv


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, x DOUBLE, s STRING, PRIMARY KEY(id))")
    for i in range(200):
        conn.execute("CREATE (:P {id: $i, x: $x, s: $s})", {"i": i, "x": i / 2 if i else -0.0, "s": f"n{i}"})
    conn.query("CREATE (:P {id: 1000})")
    yield conn
    db.close()


def rows(conn, query, params=None):
    return conn.execute(query, params or {}).get_all()


@pytest.mark.parametrize(
    "left, items",
    [
        ("a.id", "3, 7, -1, 150, 150"),
        ("a.id", "3, 7.0, 8.5, NULL"),
        ("a.id", ""),
        ("a.id", "NULL"),
        ("a.x", "1.5, 2, -0.0, 0.0, 99.5"),
        ("a.s", "'n1', 'n199', 'x', NULL"),
        ("a.id", "-3, --4, 'n1', true"),
    ],
)
@pytest.mark.parametrize("op", ["IN", "NOT IN"])
def test_constant_list_matches_general_path(conn, left, items, op):
    constant = rows(conn, f"MATCH (a:P) RETURN a.id, {left} {op} [{items}] ORDER BY a.id")
    # A list item that reads the row keeps the list off the constant path.
    general = rows(conn, f"MATCH (a:P) WITH a, list_concat([{items}], []) AS l RETURN a.id, {left} {op} l ORDER BY a.id")
    assert constant == general
    assert len(constant) == 201


def test_null_rules_and_parameter_list(conn):
    assert rows(conn, "RETURN 2 IN [1, 2, NULL], 3 IN [1, 2, NULL], 3 NOT IN [1, 2], NULL IN [1], 1 IN []") == [
        [True, None, True, None, False]
    ]
    ids = [i * 7 for i in range(100)]
    assert rows(conn, "MATCH (a:P) WHERE a.id IN $l RETURN count(*)", {"l": ids}) == [[29]]
    assert rows(conn, "MATCH (a:P) WHERE a.id NOT IN $l RETURN count(*)", {"l": ids}) == [[172]]
