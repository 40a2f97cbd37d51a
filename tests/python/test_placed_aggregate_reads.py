"""Aggregates whose keys and arguments read columns placed before the plan
runs (a WITH's exact columns) and aggregates after a node's columns, whose
reads stay for the run to map: the same rows either way, with every placed
read checked against the name lookup (check mode is on for the tests)."""

import pytest

import tolv


@pytest.fixture(scope="module")
def conn():
    c = tolv.Connection(tolv.Database(":memory:"))
    c.execute("CREATE NODE TABLE P(id INT64, g INT64, v INT64, PRIMARY KEY(id))")
    for i, g, v in [(1, 1, 10), (2, 1, 20), (3, 2, 5), (4, None, 7)]:
        g_text = "NULL" if g is None else g
        c.execute(f"CREATE (:P {{id: {i}, g: {g_text}, v: {v}}})")
    return c


@pytest.mark.parametrize(
    "statement, rows",
    [
        ("UNWIND [1, 2, 2, 3] AS x WITH x, x * 10 AS y RETURN y, count(*), sum(x) ORDER BY y",
         [[10, 1, 1], [20, 2, 4], [30, 1, 3]]),
        ("UNWIND [1, 2, 3] AS x WITH x WHERE x > 1 RETURN count(x), sum(x)", [[2, 5]]),
        ("UNWIND [1, NULL, 2, NULL] AS x WITH x AS k RETURN k, count(*) ORDER BY k", [[1, 1], [2, 1], [None, 2]]),
        # A key read twice and an argument computed from two columns.
        ("UNWIND [1, 2, 3] AS x WITH x, x % 2 AS m RETURN m, m + 1, sum(x * m) ORDER BY m", [[0, 1, 0], [1, 2, 4]]),
        # Over a WITH of a node's properties, and over the node's own columns.
        ("MATCH (p:P) WITH p.g AS g, p.v AS v RETURN g, sum(v), collect(v) ORDER BY g",
         [[1, 30, [10, 20]], [2, 5, [5]], [None, 7, [7]]]),
        ("MATCH (p:P) RETURN p.g, sum(p.v) ORDER BY p.g", [[1, 30], [2, 5], [None, 7]]),
        ("MATCH (p:P) WITH p, p.v AS v RETURN p.id, max(v) ORDER BY p.id", [[1, 10], [2, 20], [3, 5], [4, 7]]),
        # No rows: the keys' columns without rows; no keys: one row.
        ("UNWIND [] AS x WITH x RETURN x, count(*)", []),
        ("UNWIND [] AS x WITH x RETURN count(x), sum(x)", [[0, None]]),
    ],
)
def test_placed_aggregate_rows(conn, statement, rows):
    assert conn.execute(statement).get_all() == rows
