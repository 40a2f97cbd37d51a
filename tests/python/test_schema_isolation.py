"""Schema statements beside open transactions of other connections: the open
transaction goes on reading the rows of its snapshot with their values in
place, commits or rolls back whole across the change (also after a reopen),
and a table made after it began is not there for it; a schema statement
inside a transaction is refused and leaves the transaction as it was."""
import pytest

import tolv

DDL_REFUSAL = (
    "DDL statements cannot run inside an explicit transaction (BEGIN/COMMIT/ROLLBACK); they would bypass "
    "transaction rollback. Run DDL outside the transaction."
)


@pytest.fixture(params=["disk", "memory"])
def place(request, tmp_path):
    return str(tmp_path / "d") if request.param == "disk" else ":memory:"


def rows(conn, query):
    return sorted(map(tuple, conn.execute(query).get_all()))


def fill(conn):
    conn.execute("CREATE NODE TABLE P(id INT64, x INT64, y STRING, v FLOAT[2], PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.execute("UNWIND range(0, 4) AS i CREATE (:P {id: i, x: i * 10, y: 'y' + string(i), v: [1.0, i * 1.0]})")
    conn.execute("MATCH (p:P), (q:P) WHERE q.id = p.id + 1 CREATE (p)-[:K {w: p.id * 100}]->(q)")


# The open transaction's own writes: a new row, a changed value, a deleted
# row with its edges, a new edge.
OWN_WRITES = [
    "CREATE (:P {id: 10, x: 100, y: 'y10', v: [1.0, 10.0]})",
    "MATCH (p:P) WHERE p.id = 1 SET p.y = 'Y1'",
    "MATCH (p:P) WHERE p.id = 4 DETACH DELETE p",
    "MATCH (p:P), (q:P) WHERE p.id = 0 AND q.id = 2 CREATE (p)-[:K {w: 2}]->(q)",
]
BEFORE_NODES = [(0, 0, "y0"), (1, 10, "y1"), (2, 20, "y2"), (3, 30, "y3"), (4, 40, "y4")]
OWN_NODES = [(0, 0, "y0"), (1, 10, "Y1"), (2, 20, "y2"), (3, 30, "y3"), (10, 100, "y10")]
BEFORE_EDGES = [(0, 0, 1), (1, 100, 2), (2, 200, 3), (3, 300, 4)]
OWN_EDGES = [(0, 0, 1), (0, 2, 2), (1, 100, 2), (2, 200, 3)]
COPIED = [(200, 2000, "c200"), (201, 2010, "c201")]

# Each schema statement another connection runs while the transaction is
# open: the table's name afterwards, the node query if the statement changed
# what it reads, and the reply when the statement is refused.
CASES = {
    "add-column": ("ALTER TABLE P ADD n INT64", "P", "MATCH (p:P) WHERE p.n IS NULL RETURN p.id, p.x, p.y", None),
    "add-rel-column": ("ALTER TABLE K ADD u STRING", "P", None, None),
    "rename-column": ("ALTER TABLE P RENAME x TO xx", "P", "MATCH (p:P) RETURN p.id, p.xx, p.y", None),
    "rename-table": ("ALTER TABLE P RENAME TO PP", "PP", None, None),
    "drop-column": ("ALTER TABLE P DROP x", "P", None, "ALTER DROP: cannot drop a column while other transactions are open"),
    "copy": ("COPY P FROM '{csv}'", "P", None, None),
    "vector-index": ("CREATE VECTOR INDEX pv ON (P.v) WITH (metric = l2, dims = 2)", "P", None, None),
    "fts-index": ("CREATE FTS INDEX py ON (P.y)", "P", None, None),
}
NODES = "MATCH (p:{P}) RETURN p.id, p.x, p.y"
EDGES = "MATCH (p:{P})-[k:K]->(q:{P}) RETURN p.id, k.w, q.id"
# Searches through the index a case made, with the rows they find when the
# transaction's writes count and when they do not.
SEARCHES = {
    "vector-index": ("CALL vector_similarity_scan('P', 'v', [1.0, 10.0], 1) RETURN *", [10], [4]),
    "fts-index": ("MATCH (p:P) USING FTS INDEX py ('y4') RETURN p.id", [], [4]),
}


def found(conn, search):
    return [r[0] for r in conn.execute(search).get_all()]


@pytest.mark.parametrize("ending", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("case", CASES)
def test_open_transaction_keeps_its_rows_across_a_schema_statement(place, tmp_path, case, ending):
    ddl, table, nodes, refusal = CASES[case]
    nodes = nodes or NODES.format(P=table)
    edges = EDGES.format(P=table)
    csv = tmp_path / "p.csv"
    csv.write_text("id,x,y,v\n" + "".join(f'{r[0]},{r[1]},{r[2]},"[2.0, 0.0]"\n' for r in COPIED))
    db = tolv.Database(place)
    other, txn = tolv.Connection(db), tolv.Connection(db)
    fill(other)
    txn.execute("BEGIN TRANSACTION")
    for statement in OWN_WRITES:
        txn.execute(statement)
    if refusal:
        with pytest.raises(RuntimeError, match=refusal):
            other.execute(ddl)
    else:
        other.execute(ddl.format(csv=csv))
    # The transaction reads its snapshot and its own writes under the names
    # the table and columns have now; the other connection what was committed.
    copied = COPIED if case == "copy" else []
    assert rows(txn, nodes) == OWN_NODES
    assert rows(txn, edges) == OWN_EDGES
    assert rows(other, nodes) == sorted(BEFORE_NODES + copied)
    search, own, committed = SEARCHES.get(case, (None, None, None))
    if search and case != "fts-index":  # full-text search reads uncommitted texts (README)
        assert found(txn, search) == own
        assert found(other, search) == committed
    txn.execute(f"MATCH (p:{table}) WHERE p.id = 2 SET p.y = 'Y2'")
    txn.execute(ending)
    if ending == "COMMIT":
        expected_nodes = sorted([r if r[0] != 2 else (2, 20, "Y2") for r in OWN_NODES] + copied)
        expected_edges, expected_found = OWN_EDGES, own
    else:
        expected_nodes, expected_edges, expected_found = sorted(BEFORE_NODES + copied), BEFORE_EDGES, committed
    for conn in (other, txn):
        assert rows(conn, nodes) == expected_nodes
        assert rows(conn, edges) == expected_edges
        if search:
            assert found(conn, search) == expected_found
    if place != ":memory:":
        db.close()
        db = tolv.Database(place)
        again = tolv.Connection(db)
        assert rows(again, nodes) == expected_nodes
        assert rows(again, edges) == expected_edges
        if search:
            assert found(again, search) == expected_found
    db.close()


def test_table_made_after_a_transaction_began_is_not_there_for_it(place):
    db = tolv.Database(place)
    other, txn, later = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    fill(other)
    txn.execute("BEGIN TRANSACTION")
    other.execute("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    other.execute("CREATE REL TABLE L(FROM P TO Q)")
    other.execute("CREATE (:Q {id: 1})")
    other.execute("MATCH (p:P), (q:Q) WHERE p.id = 0 CREATE (p)-[:L]->(q)")
    refused = {
        "MATCH (q:Q) RETURN q.id": "Table 'Q' not found",
        "CREATE (:Q {id: 2})": "Table 'Q' not found",
        "MERGE (q:Q {id: 3})": "Table 'Q' not found",
        "MATCH (p:P)-[:L]->(q) RETURN count(*)": "Rel table 'L' not found",
        "MATCH (p:P), (r:P) WHERE p.id = 1 CREATE (p)-[:L]->(r)": "Rel table 'L' not found",
    }
    for statement, text in refused.items():
        with pytest.raises(RuntimeError, match=f"^Bind error: {text}$"):
            txn.execute(statement)
    # A transaction begun after the tables were made sees them, though the
    # older one is still open; so does the older one once it ends.
    later.execute("BEGIN TRANSACTION")
    assert rows(later, "MATCH (p:P)-[:L]->(q:Q) RETURN p.id, q.id") == [(0, 1)]
    later.execute("CREATE (:Q {id: 4})")
    later.execute("COMMIT")
    assert rows(txn, "MATCH (p:P) RETURN count(*)") == [(5,)]
    txn.execute("COMMIT")
    assert rows(txn, "MATCH (q:Q) RETURN q.id") == [(1,), (4,)]

    # A table dropped and made again under its name is a new table: the
    # transaction that read the old one does not read the new one as it.
    txn.execute("BEGIN TRANSACTION")
    assert rows(txn, "MATCH (q:Q) RETURN q.id") == [(1,), (4,)]
    other.execute("DROP TABLE L")
    other.execute("DROP TABLE Q")
    other.execute("CREATE NODE TABLE Q(id INT64, note STRING, PRIMARY KEY(id))")
    other.execute("CREATE (:Q {id: 7, note: 'new'})")
    with pytest.raises(RuntimeError, match="^Bind error: Table 'Q' not found$"):
        txn.execute("MATCH (q:Q) RETURN q.id")
    txn.execute("ROLLBACK")
    if place != ":memory:":
        db.close()
        db = tolv.Database(place)
        txn = tolv.Connection(db)
    txn.execute("BEGIN TRANSACTION")
    assert rows(txn, "MATCH (q:Q) RETURN q.id, q.note") == [(7, "new")]
    txn.execute("COMMIT")
    db.close()


def test_schema_statement_inside_a_transaction_is_refused_and_changes_nothing(place, tmp_path):
    csv = tmp_path / "p.csv"
    csv.write_text("id,x,y,v\n9,90,c9,\"[0.0, 0.0]\"\n")
    db = tolv.Database(place)
    conn = tolv.Connection(db)
    fill(conn)
    tables = rows(conn, "CALL show_tables() RETURN *")
    conn.execute("BEGIN TRANSACTION")
    conn.execute(OWN_WRITES[0])
    for statement in [
        "CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))",
        "CREATE REL TABLE L(FROM P TO P)",
        "DROP TABLE K",
        "ALTER TABLE P ADD n INT64",
        "ALTER TABLE P DROP x",
        "ALTER TABLE P RENAME x TO xx",
        "ALTER TABLE P RENAME TO PP",
        "CREATE VECTOR INDEX pv ON (P.v) WITH (metric = l2, dims = 2)",
        "CREATE FTS INDEX py ON (P.y)",
        f"COPY P FROM '{csv}'",
    ]:
        with pytest.raises(RuntimeError) as refused:
            conn.execute(statement)
        assert str(refused.value) == DDL_REFUSAL, statement
    assert rows(conn, "CALL show_tables() RETURN *") == tables
    assert rows(conn, NODES.format(P="P")) == sorted(BEFORE_NODES + [(10, 100, "y10")])
    conn.execute("COMMIT")
    assert rows(conn, NODES.format(P="P")) == sorted(BEFORE_NODES + [(10, 100, "y10")])
    db.close()
