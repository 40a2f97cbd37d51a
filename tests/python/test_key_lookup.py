"""Primary-key equalities read the key map: same rows as a scan, in and
across transactions."""

import pytest

import tolv


def rows(conn, query, params=None):
    return conn.execute(query, params or {}).get_all()


@pytest.fixture
def db(tmp_path):
    database = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(database)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE S(k STRING, v INT64, PRIMARY KEY(k))")
    for i in range(6):
        conn.execute(f"CREATE (:P {{id: {i}, name: 'n{i}'}})")
    conn.execute("CREATE (:P {id: -1, name: 'neg'})")
    conn.execute("CREATE (:S {k: '5', v: 1})")
    yield database
    database.close()


@pytest.mark.parametrize("query, expected", [
    ("MATCH (p:P {id: 4}) RETURN p.name", [["n4"]]),
    ("MATCH (p:P) WHERE p.id = 4 RETURN p.name", [["n4"]]),
    ("MATCH (p:P) WHERE 4 = p.id AND p.name = 'n4' RETURN p.id", [[4]]),
    ("MATCH (p:P) WHERE p.id = 4 AND p.name = 'x' RETURN p.id", []),
    ("MATCH (p:P) WHERE p.id IN [5, 1, 5, 99] RETURN p.name", [["n1"], ["n5"]]),
    ("MATCH (p:P) WHERE p.id = 99 RETURN p.name", []),
    ("MATCH (p:P) WHERE p.id IN [-1, 4] RETURN p.name", [["n4"], ["neg"]]),
    # Only `=` decides: the map matches '5' and 5 by text, the comparison
    # does not; 5.0 equals the INT64 key 5.
    ("MATCH (p:P) WHERE p.id = '5' RETURN p.name", []),
    ("MATCH (p:P) WHERE p.id = 5.0 RETURN p.name", [["n5"]]),
    ("MATCH (p:P) WHERE p.id IN [5.0, '1'] RETURN p.name", [["n5"]]),
    ("MATCH (s:S) WHERE s.k = 5 RETURN s.v", []),
    ("MATCH (s:S {k: '5'}) RETURN s.v", [[1]]),
    ("MATCH (p:P) WHERE p.id = $k RETURN p.name", [["n2"]]),
])
def test_key_equalities_find_their_rows(db, query, expected):
    conn = tolv.Connection(db)
    assert rows(conn, query, {"k": 2} if "$k" in query else None) == expected


# Each lookup with the same condition written so that no key is looked up.
LOOKUPS = [
    ("MATCH (p:P) WHERE p.id = {k} RETURN p.name", "MATCH (p:P) WHERE p.id + 0 = {k} RETURN p.name"),
    ("MATCH (p:P {{id: {k}}}) RETURN p.name", "MATCH (p:P) WHERE p.id + 0 = {k} RETURN p.name"),
    ("MATCH (p:P) WHERE p.id IN [{k}, 1] RETURN p.name", "MATCH (p:P) WHERE p.id + 0 IN [{k}, 1] RETURN p.name"),
]


def assert_as_scanned(conn, keys=(1, 3, 7, -1)):
    for k in keys:
        for lookup, scan in LOOKUPS:
            assert rows(conn, lookup.format(k=k)) == rows(conn, scan.format(k=k)), lookup.format(k=k)


def test_lookups_see_what_scans_see_across_transactions(db):
    writer, other = tolv.Connection(db), tolv.Connection(db)
    writer.execute("BEGIN TRANSACTION")
    writer.execute("MATCH (p:P {id: 3}) DELETE p")
    writer.execute("CREATE (:P {id: 3, name: 'again'})")
    writer.execute("CREATE (:P {id: 7, name: 'seven'})")
    # The writer sees its own rows through the key map.
    assert rows(writer, "MATCH (p:P) WHERE p.id IN [3, 7] RETURN p.name") == [["again"], ["seven"]]
    assert_as_scanned(writer)
    # Another connection's snapshot does not see the uncommitted insert the
    # map already holds.
    assert rows(other, "MATCH (p:P {id: 7}) RETURN p.name") == []
    assert_as_scanned(other)
    other.execute("BEGIN TRANSACTION")
    writer.execute("COMMIT")
    assert rows(other, "MATCH (p:P {id: 7}) RETURN p.name") == [], "committed after the snapshot began"
    assert_as_scanned(other)
    other.execute("COMMIT")
    assert rows(other, "MATCH (p:P) WHERE p.id IN [3, 7] RETURN p.name") == [["again"], ["seven"]]
    assert_as_scanned(other)


def test_rolled_back_rows_are_not_found(db):
    conn = tolv.Connection(db)
    conn.execute("BEGIN TRANSACTION")
    conn.execute("CREATE (:P {id: 8, name: 'gone'})")
    conn.execute("MATCH (p:P {id: 2}) DELETE p")
    assert rows(conn, "MATCH (p:P {id: 8}) RETURN p.name") == [["gone"]]
    conn.execute("ROLLBACK")
    assert rows(conn, "MATCH (p:P {id: 8}) RETURN p.name") == []
    assert rows(conn, "MATCH (p:P {id: 2}) RETURN p.name") == [["n2"]]
    assert_as_scanned(conn, keys=(2, 8))
