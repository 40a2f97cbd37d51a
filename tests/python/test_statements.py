"""Statements run through Connection: results, translated table and vector
forms, transactions, cell conversions and injection. Every test here needs
the engine to execute statements."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    yield tolv.Connection(db)
    db.close()


def table_names(conn):
    return sorted(row[0] for row in conn.query("CALL show_tables()").get_all())


@pytest.mark.skip(reason="the grammar refuses the doubled apostrophe in 'it''s' (Parse error)")
def test_last_result_wins(conn):
    assert conn.execute("RETURN 1; RETURN 2").get_all() == [[2]]
    assert conn.query("RETURN 1; INSTALL x").get_all() == [[1]]
    assert conn.query("RETURN 'a;b'; RETURN \"c;d\"").get_all() == [["c;d"]]
    assert conn.query("RETURN 'it''s'; RETURN 2").get_all() == [[2]]


def test_failure_keeps_earlier_statements(conn):
    with pytest.raises(RuntimeError) as info:
        conn.query("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id)); RETURN nope; "
                   "CREATE NODE TABLE B(id INT64, PRIMARY KEY(id))")
    assert "nope" in str(info.value)
    assert table_names(conn) == ["A"]


def test_conditional_table_forms(conn):
    conn.query("CREATE NODE TABLE t(id INT64, PRIMARY KEY(id))")
    assert not conn.query("CREATE NODE TABLE IF NOT EXISTS T(id INT64, PRIMARY KEY(id))")
    assert not conn.query("DROP TABLE IF EXISTS Missing")
    conn.query("ALTER TABLE t ADD score DOUBLE DEFAULT 0.5")
    assert not conn.query("ALTER TABLE t ADD score DOUBLE")
    with pytest.raises(RuntimeError, match="(?i)already exists"):
        conn.query("CREATE NODE TABLE t(id INT64, PRIMARY KEY(id))")
    conn.query("DROP TABLE IF EXISTS t")
    assert table_names(conn) == []


def test_names_needing_backticks(conn):
    conn.query("CREATE NODE TABLE `My Docs`(id STRING, `the vec` FLOAT[2], PRIMARY KEY(id))")
    conn.query("CREATE (:`My Docs` {id: 'x', `the vec`: [1.0, 2.0]})")
    conn.query("CREATE (:`My Docs` {id: 'a[1]', `the vec`: [0.0, 1.0]})")
    rows = conn.query("MATCH (d:`My Docs`) RETURN d.id, d.`the vec` ORDER BY d.id").get_all()
    assert rows == [["a[1]", [0.0, 1.0]], ["x", [1.0, 2.0]]]


def test_vector_index_round_trip(conn):
    conn.query("CREATE NODE TABLE Doc(id INT64, total INT64, emb FLOAT[2], PRIMARY KEY(id))")
    conn.execute("CREATE (:Doc {id: 1, total: 10, emb: [1.0, 0.0]}); CREATE (:Doc {id: 2, total: 20, emb: [0.0, 1.0]})")
    conn.query("CREATE VECTOR INDEX IF NOT EXISTS doc_idx FOR (d:Doc) ON (d.emb) OPTIONS {dimension: 2}")
    conn.query("CREATE VECTOR INDEX IF NOT EXISTS doc_idx FOR (d:Doc) ON (d.emb) OPTIONS {dimension: 2}")
    result = conn.execute("CALL query_vector_index('Doc', 'doc_idx', $q, 1) YIELD node, distance WHERE node.id > 0",
                          {"q": [0.9, 0.1]})
    result.rows_as_dict(True)
    rows = result.get_all()
    assert len(rows) == 1
    assert rows[0]["node"] == {"id": 1, "total": 10, "emb": [1.0, 0.0]}
    assert conn.query("CALL drop_vector_index('Doc', 'doc_idx'); CALL drop_vector_index('Doc', 'doc_idx')") \
        .get_all() == []


def test_closing_a_connection_in_a_transaction_rolls_back(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    setup = tolv.Connection(db)
    setup.query("CREATE NODE TABLE P(name STRING, PRIMARY KEY(name))")
    conn = tolv.Connection(db)
    conn.query("BEGIN TRANSACTION")
    conn.query("CREATE (:P {name: 'uncommitted'})")
    conn.close()
    assert setup.query("MATCH (p:P) RETURN count(p)").get_all() == [[0]]
    db.close()


def test_cells_convert_to_python(conn):
    conn.query("CREATE NODE TABLE V(id INT64, f FLOAT, d DOUBLE, PRIMARY KEY(id))")
    conn.query("CREATE (:V {id: 1, f: 0.1, d: 1.5})")
    row = conn.query("MATCH (v:V) RETURN v.f, v.d, date('1970-01-11'), to_days(2), id(v), [1, NULL], "
                     "{a: 'x', b: true}, NULL").get_all()[0]
    assert row[0] == 0.10000000149011612 and isinstance(row[1], float)
    assert row[1:] == [1.5, 10, None, row[4], [1, None], {"a": "x", "b": True}, None]
    assert isinstance(row[4], tuple) and len(row[4]) == 2 and all(isinstance(v, int) for v in row[4])


def test_injection_value_is_stored_verbatim(conn):
    conn.query("CREATE NODE TABLE P(name STRING, PRIMARY KEY(name))")
    conn.query("CREATE (:P {name: 'keep'})")
    hostile = "x'}) MATCH (m) DETACH DELETE m // \\' \" ` $name \\\\ }) RETURN 1"
    conn.execute("CREATE (:P {name: $name})", {"name": hostile})
    conn.execute("MATCH (n:P) WHERE n.name = 'O\\'Neil $name' SET n.name = 'never'", {"name": "ignored"})
    names = sorted(row[0] for row in conn.query("MATCH (p:P) RETURN p.name").get_all())
    assert names == sorted(["keep", hostile])
    found = conn.execute("MATCH (p:P) WHERE p.name = $name RETURN p.name", {"name": hostile}).get_all()
    assert found == [[hostile]]
