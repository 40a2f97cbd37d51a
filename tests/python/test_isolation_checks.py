"""Isolation between connections of one database beyond the row reads the
concurrency suite covers: the vector search never shows another
transaction's uncommitted rows or vectors, and a primary key that an open
transaction gave up (by a delete or a key change) cannot be taken by
another one, which would leave the first unable to roll back."""
import pytest

import tolv


@pytest.fixture
def db(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    yield db
    db.close()


def nearest(conn, k=3):
    return conn.execute(f"CALL vector_similarity_scan('Doc', 'emb', [1.0, 100.0], {k}) RETURN *").get_all()


def test_vector_search_sees_only_committed_rows(db, tmp_path):
    writer, reader = tolv.Connection(db), tolv.Connection(db)
    writer.execute("CREATE NODE TABLE Doc(id INT64, note STRING, emb FLOAT[2], PRIMARY KEY(id))")
    for i in range(20):
        writer.execute(f"CREATE (:Doc {{id: {i}, note: 'n{i}', emb: [1.0, {float(i)}]}})")
    writer.execute("CREATE VECTOR INDEX doc_emb ON (Doc.emb) WITH (metric = l2, dims = 2)")
    before = nearest(reader)
    assert [r[0] for r in before] == [19, 18, 17]

    writer.execute("BEGIN TRANSACTION")
    writer.execute("CREATE (:Doc {id: 100, note: 'new', emb: [1.0, 100.0]})")
    writer.execute("MATCH (d:Doc) WHERE d.id = 3 SET d.emb = [1.0, 99.0], d.note = 'moved'")
    writer.execute("MATCH (d:Doc) WHERE d.id = 19 DELETE d")
    writer.execute("MATCH (d:Doc) WHERE d.id = 18 SET d.note = 'renamed'")
    # The writer sees its own work; the reader, in and out of a transaction
    # of its own, what was committed.
    assert [r[:2] for r in nearest(writer)] == [[100, "new"], [3, "moved"], [18, "renamed"]]
    assert nearest(reader) == before
    reader.execute("BEGIN TRANSACTION")
    assert nearest(reader) == before
    writer.execute("ROLLBACK")
    assert nearest(reader) == before
    reader.execute("COMMIT")
    assert nearest(writer) == before

    writer.execute("BEGIN TRANSACTION")
    writer.execute("MATCH (d:Doc) WHERE d.id = 3 SET d.emb = [1.0, 99.0]")
    writer.execute("COMMIT")
    assert [r[0] for r in nearest(reader)] == [3, 19, 18]


RELEASES = {
    "delete": "MATCH (x:T) WHERE x.k = {a} DELETE x",
    "key-change": "MATCH (x:T) WHERE x.k = {a} SET x.k = {b}",
}
KEYS = pytest.mark.parametrize("kind,a,b", [("INT64", "1", "2"), ("STRING", "'one'", "'two'")], ids=["int", "text"])


def keyed(conn, kind, a):
    conn.execute(f"CREATE NODE TABLE T(k {kind}, v INT64, PRIMARY KEY(k))")
    conn.execute(f"CREATE (:T {{k: {a}, v: 1}})")


def rows(conn):
    return sorted(map(tuple, conn.execute("MATCH (x:T) RETURN x.k, x.v").get_all()), key=str)


@KEYS
@pytest.mark.parametrize("release", RELEASES)
def test_key_given_up_by_an_open_transaction_is_not_taken(tmp_path, kind, a, b, release):
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    first, second = tolv.Connection(db), tolv.Connection(db)
    keyed(first, kind, a)
    original = rows(first)
    first.execute("BEGIN TRANSACTION")
    first.execute(RELEASES[release].format(a=a, b=b))
    with pytest.raises(RuntimeError, match=r"transaction: write conflict on table \d+ row \d+: txn#\d+ also modified"):
        second.execute(f"CREATE (:T {{k: {a}, v: 2}})")
    # The refused statement left nothing; the first transaction rolls back
    # whole, and the key is free to take once nothing can want it back.
    assert rows(second) == original
    first.execute("ROLLBACK")
    assert rows(second) == original
    with pytest.raises(RuntimeError, match="Duplicate primary key"):
        second.execute(f"CREATE (:T {{k: {a}, v: 2}})")
    db.close()
    again = tolv.Connection(tolv.Database(str(path)))
    assert rows(again) == original


@KEYS
def test_key_given_up_after_a_transaction_began_is_not_taken_by_it(db, kind, a, b):
    first, second, third = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    keyed(first, kind, a)
    second.execute("BEGIN TRANSACTION")
    assert len(rows(second)) == 1  # its snapshot still holds the key
    first.execute(f"MATCH (x:T) WHERE x.k = {a} DELETE x")
    with pytest.raises(RuntimeError, match="write conflict"):
        second.execute(f"CREATE (:T {{k: {a}, v: 2}})")
    second.execute("ROLLBACK")
    # Begun after the delete, a transaction takes the key freely, also in
    # one statement with a delete of its own.
    third.execute(f"CREATE (:T {{k: {a}, v: 3}})")
    third.execute("BEGIN TRANSACTION")
    third.execute(f"MATCH (x:T) WHERE x.k = {a} DELETE x")
    third.execute(f"CREATE (:T {{k: {a}, v: 4}})")
    third.execute("COMMIT")
    assert [r[1] for r in rows(first)] == [4]


def test_copy_does_not_take_a_key_an_open_transaction_gave_up(db, tmp_path):
    first, second = tolv.Connection(db), tolv.Connection(db)
    keyed(first, "INT64", "1")
    first.execute("CREATE (:T {k: 5, v: 5})")
    csv = tmp_path / "t.csv"
    csv.write_text("k,v\n" + "".join(f"{i},{i}\n" for i in range(10, 2000)) + "1,7\n")
    first.execute("BEGIN TRANSACTION")
    first.execute("MATCH (x:T) WHERE x.k = 1 DELETE x")
    with pytest.raises(RuntimeError, match="write conflict"):
        second.execute(f"COPY T FROM '{csv}'")
    first.execute("ROLLBACK")
    assert rows(second) == [(1, 1), (5, 5)]
    # With nothing given up, the same file loads.
    csv.write_text("k,v\n" + "".join(f"{i},{i}\n" for i in range(10, 2000)))
    second.execute(f"COPY T FROM '{csv}'")
    assert len(rows(first)) == 1992


ORDERS = {
    # The edge's transaction writes first, the delete's second, or the
    # other way round; the later statement is refused either way.
    "edge-first": ("edge", "delete"),
    "delete-first": ("delete", "edge"),
}


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("ending", ["commit", "rollback"])
def test_edge_and_delete_of_its_node_in_two_transactions(tmp_path, order, ending):
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    setup, first, second = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    setup.execute("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    setup.execute("CREATE REL TABLE L(FROM N TO N, w INT64)")
    setup.execute("UNWIND range(0, 4) AS i CREATE (:N {id: i})")
    statements = {
        "edge": "MATCH (x:N), (y:N) WHERE x.id = 0 AND y.id = 4 CREATE (x)-[:L {w: 9}]->(y)",
        "delete": "MATCH (n:N) WHERE n.id = 4 DETACH DELETE n",
    }
    earlier, later = ORDERS[order]
    first.execute("BEGIN TRANSACTION")
    second.execute("BEGIN TRANSACTION")
    first.execute(statements[earlier])
    with pytest.raises(RuntimeError, match=r"transaction: write conflict on table \d+ row \d+: txn#\d+ also modified"):
        second.execute(statements[later])
    second.execute("COMMIT")
    first.execute(ending.upper())
    done = earlier if ending == "commit" else None
    nodes = [[i] for i in range(5) if not (done == "delete" and i == 4)]
    edges = [[0, 9, 4]] if done == "edge" else []
    for conn in (setup, tolv.Connection(db)):
        assert conn.execute("MATCH (n:N) RETURN n.id ORDER BY n.id").get_all() == nodes
        assert conn.execute("MATCH (x:N)-[l:L]->(y:N) RETURN x.id, l.w, y.id").get_all() == edges
        assert conn.execute("MATCH ()-[l:L]->() RETURN count(*)").get_all() == [[len(edges)]]
    db.close()
    again = tolv.Connection(tolv.Database(str(path)))
    assert again.execute("MATCH (x:N)-[l:L]->(y:N) RETURN x.id, l.w, y.id").get_all() == edges
    assert again.execute("MATCH ()-[l:L]->() RETURN l.w").get_all() == [[9]] * len(edges)


REFUSED_DELETES = [
    "MATCH (n:N) WHERE n.id = 4 DETACH DELETE n",
    "MATCH (n:N) WHERE n.id = 4 DELETE n RETURN count(*)",
    "MATCH (n:N), (m:N) WHERE n.id = 4 AND m.id < 2 DETACH DELETE n",
]


@pytest.mark.parametrize("delete", REFUSED_DELETES)
@pytest.mark.parametrize("ending", ["commit", "rollback"])
def test_a_refused_delete_leaves_the_delete_it_met(tmp_path, delete, ending):
    # The second connection still sees the node the first one deleted; its
    # own delete of it is refused and undone, and that undo must not bring
    # the node back under the first one's delete: an edge to it is refused
    # after as before, and the first's end decides alone.
    path = tmp_path / "d"
    db = tolv.Database(str(path))
    first, second = tolv.Connection(db), tolv.Connection(db)
    first.execute("CREATE NODE TABLE N(id INT64, name STRING, PRIMARY KEY(id))")
    first.execute("CREATE REL TABLE L(FROM N TO N)")
    first.execute("UNWIND range(0, 4) AS i CREATE (:N {id: i, name: 'n' + cast(i, 'STRING')})")
    first.execute("BEGIN TRANSACTION")
    first.execute("MATCH (n:N) WHERE n.id = 4 DETACH DELETE n")
    conflict = r"transaction: write conflict on table \d+ row \d+: txn#\d+ also modified"
    with pytest.raises(RuntimeError, match=conflict):
        second.execute(delete)
    with pytest.raises(RuntimeError, match=conflict):
        second.execute("MATCH (x:N), (y:N) WHERE x.id = 0 AND y.id = 4 CREATE (x)-[:L]->(y)")
    assert second.execute("MATCH (n:N) WHERE n.id = 4 RETURN n.name").get_all() == [["n4"]]
    assert first.execute("MATCH (n:N) WHERE n.id = 4 RETURN n.name").get_all() == []
    first.execute(ending.upper())
    nodes = [[i, f"n{i}"] for i in range(5) if not (ending == "commit" and i == 4)]
    for conn in (second, tolv.Connection(db)):
        assert conn.execute("MATCH (n:N) RETURN n.id, n.name ORDER BY n.id").get_all() == nodes
        assert conn.execute("MATCH ()-[l:L]->() RETURN count(*)").get_all() == [[0]]
    db.close()
    again = tolv.Connection(tolv.Database(str(path)))
    assert again.execute("MATCH (n:N) RETURN n.id, n.name ORDER BY n.id").get_all() == nodes


# The edges a DETACH DELETE takes with their node are written by its
# transaction as a DELETE of the edge itself would be: the other writer of
# such an edge meets a conflict, whichever writes first, instead of having
# its change lost with the edge (or the edge's delete lost under it).
DETACH_ORDERS = {
    "delete-open-first": ("delete", "set", "BEGIN TRANSACTION"),
    "set-open-first": ("set", "delete", "BEGIN TRANSACTION"),
    "set-committed-first": ("set", "delete", None),
}


@pytest.mark.parametrize("order", DETACH_ORDERS)
def test_edge_taken_by_detach_delete_conflicts_with_its_other_writer(db, order):
    setup, first, second = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    setup.execute("CREATE NODE TABLE N(id INT64, PRIMARY KEY(id))")
    setup.execute("CREATE REL TABLE L(FROM N TO N, w INT64)")
    setup.execute("UNWIND range(0, 2) AS i CREATE (:N {id: i})")
    setup.execute("MATCH (x:N), (y:N) WHERE x.id = 0 AND y.id > 0 CREATE (x)-[:L {w: y.id}]->(y)")
    statements = {
        "delete": "MATCH (n:N) WHERE n.id = 1 DETACH DELETE n",
        "set": "MATCH ()-[l:L]->() WHERE l.w = 1 SET l.w = 10",
    }
    earlier, later, begin = DETACH_ORDERS[order]
    first.execute("BEGIN TRANSACTION")
    assert first.execute("MATCH ()-[l:L]->() RETURN count(*)").get_all() == [[2]]
    if begin:
        second.execute(begin)
    # The earlier write runs on `second` (committing at once when it opened
    # no transaction), the later one on `first`, whose snapshot predates it.
    writers = {earlier: second, later: first}
    writers[earlier].execute(statements[earlier])
    with pytest.raises(RuntimeError, match=r"transaction: write conflict on table \d+ row 0: txn#\d+ also modified"):
        writers[later].execute(statements[later])
    first.execute("COMMIT")
    if begin:
        second.execute("COMMIT")
    want = [[0, 2, 2]] if earlier == "delete" else [[0, 2, 2], [0, 10, 1]]
    assert setup.execute("MATCH (x:N)-[l:L]->(y:N) RETURN x.id, l.w, y.id ORDER BY l.w").get_all() == want


# MERGE finds what its snapshot sees: a node or edge another transaction
# changed or deleted since (open, or committed after the merging transaction
# began) is matched by what it held before, and the write a match is then a
# conflict, not a second copy beside it; what the snapshot does not see yet
# is neither matched nor written.
MERGES = {
    "node": ("CREATE NODE TABLE N(id SERIAL, name STRING, PRIMARY KEY(id))",
             "CREATE (:N {name: 'a'})",
             "MATCH (n:N) SET n.name = 'b'",
             "CREATE (:N {name: 'c'})",
             "MERGE (n:N {name: '{name}'}) RETURN n.name",
             "MATCH (n:N) RETURN n.name ORDER BY n.name"),
    "edge": ("CREATE REL TABLE L(FROM N TO N, name STRING)",
             "MATCH (x:N), (y:N) WHERE x.k = 0 AND y.k = 1 CREATE (x)-[:L {name: 'a'}]->(y)",
             "MATCH ()-[l:L]->() SET l.name = 'b'",
             "MATCH (x:N), (y:N) WHERE x.k = 0 AND y.k = 1 CREATE (x)-[:L {name: 'c'}]->(y)",
             "MATCH (x:N), (y:N) WHERE x.k = 0 AND y.k = 1 MERGE (x)-[l:L {name: '{name}'}]->(y) RETURN l.name",
             "MATCH ()-[l:L]->() RETURN l.name ORDER BY l.name"),
}


@pytest.mark.parametrize("other", ["open", "committed", "deleted"])
@pytest.mark.parametrize("kind", MERGES)
def test_merge_matches_what_its_snapshot_sees(db, kind, other):
    schema, make, change, make_other, merge, read = MERGES[kind]
    setup, merger, writer = tolv.Connection(db), tolv.Connection(db), tolv.Connection(db)
    if kind == "edge":
        setup.execute("CREATE NODE TABLE N(k INT64, PRIMARY KEY(k))")
        setup.execute("CREATE (:N {k: 0}), (:N {k: 1})")
    setup.execute(schema)
    setup.execute(make)
    merger.execute("BEGIN TRANSACTION")
    assert merger.execute(read).get_all() == [["a"]]
    if other == "open":
        writer.execute("BEGIN TRANSACTION")
    writer.execute(change if other != "deleted" else
                   ("MATCH (n:N) DELETE n" if kind == "node" else "MATCH ()-[l:L]->() DELETE l"))
    writer.execute(make_other)
    with pytest.raises(RuntimeError, match=r"write conflict on table \d+ row 0: txn#\d+ also modified"):
        merger.execute(merge.replace("{name}", "a"))
    assert merger.execute(merge.replace("{name}", "c")).get_all() == [["c"]]
    assert merger.execute(read).get_all() == [["a"], ["c"]]
    if other == "open":
        writer.execute("ROLLBACK")
    merger.execute("COMMIT")
    left = {"open": [["a"], ["c"]], "committed": [["b"], ["c"], ["c"]], "deleted": [["c"], ["c"]]}[other]
    assert setup.execute(read).get_all() == left


@pytest.mark.parametrize("reopened", [False, True])
@pytest.mark.parametrize("delete", ["DELETE n", "DETACH DELETE n"])
def test_refused_delete_leaves_the_row_to_the_snapshot_after_another_deletes_it(tmp_path, reopened, delete):
    # The refused delete is undone; the transaction goes on and must still
    # see the row another transaction deletes after it began.
    path = str(tmp_path / "d")
    db = tolv.Database(path)
    setup = tolv.Connection(db)
    setup.execute("CREATE NODE TABLE N(id INT64, a INT64, PRIMARY KEY(id))")
    setup.execute("CREATE (:N {id: 1, a: 1}), (:N {id: 2, a: 2})")
    if reopened:
        setup.close()
        db.close()
        db = tolv.Database(path)
    first, second = tolv.Connection(db), tolv.Connection(db)
    read = "MATCH (n:N) RETURN n.id, n.a ORDER BY n.id"
    first.execute("BEGIN TRANSACTION")
    assert first.execute(read).get_all() == [[1, 1], [2, 2]]
    second.execute("MATCH (n:N) WHERE n.id = 1 SET n.a = 10")
    with pytest.raises(RuntimeError, match="write conflict"):
        first.execute(f"MATCH (n:N) WHERE n.id = 1 {delete}")
    second.execute("MATCH (n:N) WHERE n.id = 1 DELETE n")
    assert first.execute(read).get_all() == [[1, 1], [2, 2]]
    first.execute("COMMIT")
    assert second.execute(read).get_all() == [[2, 2]]
    db.close()
