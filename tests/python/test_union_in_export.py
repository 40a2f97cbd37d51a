"""A UNION inside an export's query is planned and run within the export's
own run; it gives the rows and the error a UNION statement gives."""
import re

import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    connection = tolv.Connection(db)
    connection.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    connection.execute("CREATE NODE TABLE Q(id INT64, s STRING, PRIMARY KEY(id))")
    connection.execute("CREATE (:P {id: 1})")
    connection.execute("CREATE (:Q {id: 2, s: 'x'})")
    yield connection
    db.close()


@pytest.mark.parametrize(
    "query, lines",
    [
        # Rows are told apart as DISTINCT does: numbers meet by value, the
        # two zeros are one key.
        ("UNWIND [1, 2] AS x RETURN x AS a UNION RETURN 1.0 AS a", ["a", "1", "2"]),
        ("RETURN 0.0 AS a UNION RETURN -0.0 AS a", ["a", "0"]),
        ("MATCH (p:P) WHERE p.id > 5 RETURN p.id AS a UNION MATCH (q:Q) RETURN q.id AS a", ["a", "2"]),
    ],
)
def test_rows_match_the_union_statement(conn, tmp_path, query, lines):
    path = tmp_path / "out.csv"
    conn.execute(f"CALL export_csv('{query}', '{path}') RETURN *")
    assert path.read_text().splitlines() == lines
    assert len(conn.execute(query).get_all()) == len(lines) - 1


@pytest.mark.parametrize("union", ["UNION", "UNION ALL"])
def test_sides_of_different_widths_fail_as_the_statement_does(conn, tmp_path, union):
    query = f"MATCH (p:P) RETURN p AS n {union} MATCH (q:Q) RETURN q AS n"
    message = re.escape("UNION sides must return the same number of columns (2 and 3)")
    with pytest.raises(RuntimeError, match=message):
        conn.execute(query)
    with pytest.raises(RuntimeError, match=message):
        conn.execute(f"CALL export_csv('{query}', '{tmp_path / 'out.csv'}') RETURN *")
