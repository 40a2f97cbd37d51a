"""QueryResult: cursor, dict mode, iteration, length and truth value."""
import numpy
import pytest

import tolv


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    yield tolv.Connection(db)
    db.close()


def test_empty_result_members(conn):
    result = conn.query("INSTALL x")
    assert result.close() is None
    assert list(result) == [] and result.get_all() == [] and result.get_next() is None
    assert result.rows_as_dict(True) is None
    assert result.rows_as_dict(numpy.False_) is None
    with pytest.raises(TypeError, match="argument 'state'"):
        result.rows_as_dict(1)
    with pytest.raises(TypeError):
        result.rows_as_dict()


@pytest.mark.needs_execution
def test_cursor_iteration_and_length(conn):
    result = conn.query("UNWIND [1, 2, 3, 4, 5] AS x RETURN x")
    assert len(result) == 5 and result
    assert result.get_column_names() == ["x"]
    assert [result.get_next() for _ in range(3)] == [[1], [2], [3]]
    # Iteration reads the rest without moving the cursor.
    assert list(result) == [[4], [5]]
    assert list(result) == [[4], [5]]
    assert result.has_next()
    assert result.get_next() == [4]
    assert len(result) == 5
    result.close()
    result.rows_as_dict(True)
    assert result.get_next() == {"x": 5}
    assert result.get_next() is None and not result.has_next()
    assert result.get_all() == [] and len(result) == 5


@pytest.mark.needs_execution
def test_dict_mode_switches_and_duplicate_names(conn):
    result = conn.query("UNWIND [1, 2, 3] AS x RETURN x AS a, x * 10 AS a, x AS b")
    result.rows_as_dict(True)
    assert result.get_next() == {"a": 10, "b": 1}
    result.rows_as_dict(False)
    assert result.get_next() == [2, 20, 2]
    result.rows_as_dict(True)
    assert result.get_all() == [{"a": 30, "b": 3}]


@pytest.mark.needs_execution
def test_result_outlives_its_connection(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    result = conn.query("RETURN 'kept' AS v")
    db.close()
    assert result.get_all() == [["kept"]]


@pytest.mark.needs_execution
def test_stored_and_computed_cells_convert_with_their_nulls(conn):
    # Numbers, strings, vectors of doubles and lists of integers, with nulls
    # at every level, read from stored columns and from expressions.
    conn.execute("CREATE NODE TABLE T(id INT64, d DOUBLE, s STRING, v DOUBLE[], a DOUBLE[2], n INT64[], "
                 "PRIMARY KEY(id))")
    conn.execute("CREATE (:T {id: 1, d: 1.5, s: 'héllo', v: [1.0, NULL, -2.5], a: [0.5, 2.0], "
                 "n: [-9223372036854775807, NULL, 9223372036854775807]})")
    conn.execute("CREATE (:T {id: 2, d: NULL, s: '', v: [], a: NULL, n: []})")
    conn.execute("CREATE (:T {id: 3, s: NULL, v: NULL, n: NULL})")
    assert conn.execute("MATCH (t:T) RETURN t.id, t.d, t.s, t.v, t.a, t.n ORDER BY t.id").get_all() == [
        [1, 1.5, "héllo", [1.0, None, -2.5], [0.5, 2.0], [1 - 2**63, None, 2**63 - 1]],
        [2, None, "", [], None, []],
        [3, None, None, None, None, None],
    ]
    assert conn.execute("RETURN 1.0/0.0, [1.5, NULL], ['a', NULL], 'x', CAST(NULL, 'STRING'), [7, NULL]").get_all() == [
        [float("inf"), [1.5, None], ["a", None], "x", None, [7, None]]
    ]
    # Rows of a sliced list column: each row's own items.
    assert conn.execute("UNWIND [[1, 2], NULL, [], [3]] AS x RETURN x").get_all() == [[[1, 2]], [None], [[]], [[3]]]


@pytest.mark.needs_execution
def test_collecting_rows_leaves_the_cycle_collector_as_it_was(conn):
    # Rows are built with collection paused; the caller's setting comes back.
    import gc

    was = gc.isenabled()
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            result = conn.query("UNWIND range(1, 5000) AS x RETURN x, [x]")
            assert len(list(result)) == 5000 and len(result.get_all()) == 5000
            assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
