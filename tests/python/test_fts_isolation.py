"""Full-text search between connections of one database: a search answers
from the texts its statement's snapshot sees. Another connection's open
insert, delete or SET changes neither the rows found nor their order (the
BM25 statistics included) until it commits; the writer sees its own work;
a read transaction keeps its snapshot across later commits.

Expected answers come from a fresh index built in a database of its own
over the texts the snapshot sees (rows of inserts rolled back stay as
deleted rows, as they do in the table)."""
import pytest

import tolv

BASE = [
    "apple apple", "berry", "cherry kiwi", "kiwi", "kiwi plum",
    "plum", "grape", "grape plum", "kiwi grape", "melon",
]
# "apple berry" ranks row 0 first only while apple is rare: two more
# documents holding apple put row 1 first.
QUERIES = ["apple berry", "apple", "zebra", "plum grape kiwi"]
DELETED = object()

CHANGES = {
    "insert": (["CREATE (:Doc {id: 10, body: 'apple zebra'})", "CREATE (:Doc {id: 11, body: 'apple'})"],
               {10: "apple zebra", 11: "apple"}),
    "delete": (["MATCH (d:Doc) WHERE d.id = 0 DELETE d"], {0: DELETED}),
    "set": (["MATCH (d:Doc) WHERE d.id = 6 SET d.body = 'apple zebra'",
             "MATCH (d:Doc) WHERE d.id = 3 SET d.body = 'apple'"], {6: "apple zebra", 3: "apple"}),
    "set-null": (["MATCH (d:Doc) WHERE d.id = 1 SET d.body = NULL"], {1: None}),
    "mixed": (["CREATE (:Doc {id: 10, body: 'zebra apple'})",
               "MATCH (d:Doc) WHERE d.id = 1 DELETE d",
               "MATCH (d:Doc) WHERE d.id = 9 SET d.body = 'apple berry'",
               "MATCH (d:Doc) WHERE d.id = 10 SET d.body = 'zebra apple apple'"],
              {10: "zebra apple apple", 1: DELETED, 9: "apple berry"}),
}


def search(conn, text):
    return [r[0] for r in conn.execute(f"MATCH (d:Doc) USING FTS INDEX i ('{text}') RETURN d.id").get_all()]


def answers(conn):
    return {q: search(conn, q) for q in QUERIES}


def fresh_answers(slots):
    """The answers of an index built over `slots` (row i holds id i): a
    text, None for a row without one, DELETED for a deleted row."""
    db = tolv.Database(":memory:")
    try:
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
        for i, body in enumerate(slots):
            if isinstance(body, str):
                conn.execute(f"CREATE (:Doc {{id: {i}, body: '{body}'}})")
            else:
                conn.execute(f"CREATE (:Doc {{id: {i}}})")
        for i, body in enumerate(slots):
            if body is DELETED:
                conn.execute(f"MATCH (d:Doc) WHERE d.id = {i} DELETE d")
        conn.execute("CREATE FTS INDEX i ON (Doc.body)")
        return answers(conn)
    finally:
        db.close()


def applied(slots, changes, rolled_back=False):
    out = list(slots)
    for row, body in changes.items():
        if row >= len(out):
            out.extend([DELETED] * (row + 1 - len(out)))
        if not rolled_back:
            out[row] = body
    return out


@pytest.fixture
def conns(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    writer, reader = tolv.Connection(db), tolv.Connection(db)
    writer.execute("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    for i, body in enumerate(BASE):
        writer.execute(f"CREATE (:Doc {{id: {i}, body: '{body}'}})")
    writer.execute("CREATE FTS INDEX i ON (Doc.body)")
    yield writer, reader
    db.close()


def test_fixture_ranks_by_document_frequency():
    assert fresh_answers(BASE)["apple berry"] == [0, 1]
    assert fresh_answers(BASE + ["apple", "apple"])["apple berry"] == [1, 0, 10, 11]


@pytest.mark.parametrize("end", ["COMMIT", "ROLLBACK"])
@pytest.mark.parametrize("change", sorted(CHANGES))
def test_open_writes_of_another_connection_stay_unseen(conns, change, end):
    writer, reader = conns
    statements, changes = CHANGES[change]
    before = answers(reader)
    assert before == fresh_answers(BASE)
    writer.execute("BEGIN TRANSACTION")
    for statement in statements:
        writer.execute(statement)
    # The writer judges by its own texts; the reader, in and out of a
    # transaction of its own, by the committed ones.
    assert answers(writer) == fresh_answers(applied(BASE, changes))
    assert answers(reader) == before
    reader.execute("BEGIN TRANSACTION")
    assert answers(reader) == before
    reader.execute("COMMIT")
    writer.execute(end)
    expected = fresh_answers(applied(BASE, changes, rolled_back=end == "ROLLBACK"))
    assert answers(reader) == answers(writer) == expected
    if end == "ROLLBACK":
        assert expected == before


def test_read_transaction_keeps_its_snapshot_across_commits(conns):
    writer, reader = conns
    statements, changes = CHANGES["mixed"]
    reader.execute("BEGIN TRANSACTION")
    before = answers(reader)
    for statement in statements:
        writer.execute(statement)
    after = fresh_answers(applied(BASE, changes))
    assert after != before
    assert answers(writer) == after
    assert answers(reader) == before
    reader.execute("COMMIT")
    assert answers(reader) == after


def test_writer_sees_its_own_work_across_statements(conns):
    writer, reader = conns
    writer.execute("BEGIN TRANSACTION")
    writer.execute("CREATE (:Doc {id: 10, body: 'zebra'})")
    assert search(writer, "zebra") == [10]
    writer.execute("MATCH (d:Doc) WHERE d.id = 10 SET d.body = 'apple'")
    assert search(writer, "zebra") == []
    assert search(reader, "zebra") == []
    writer.execute("MATCH (d:Doc) WHERE d.id = 10 DELETE d")
    assert search(writer, "apple") == [0]
    writer.execute("COMMIT")
    assert answers(reader) == answers(writer) == fresh_answers(BASE + [DELETED])


def test_reader_scores_a_null_row_as_empty_beside_an_open_delete(conns):
    # Row 1's Null is committed; the writer's open transaction writes a text
    # there (a search indexes it), then deletes the row. The reader still
    # sees the row without a text: an empty document, not the open text.
    writer, reader = conns
    writer.execute("MATCH (d:Doc) WHERE d.id = 1 SET d.body = NULL")
    slots = applied(BASE, {1: None})
    writer.execute("BEGIN TRANSACTION")
    writer.execute("MATCH (d:Doc) WHERE d.id = 1 SET d.body = 'grape melon'")
    assert answers(writer) == fresh_answers(applied(BASE, {1: "grape melon"}))
    writer.execute("MATCH (d:Doc) WHERE d.id = 1 DELETE d")
    assert answers(reader) == fresh_answers(slots)
    writer.execute("ROLLBACK")
    assert answers(reader) == answers(writer) == fresh_answers(slots)
