"""CREATE FTS INDEX and full-text queries through tolv.Database."""
import math

import pytest

import tolv


@pytest.fixture
def conn(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE Cites(FROM Doc TO Doc, note STRING)")
    conn.query("CREATE (:Doc {id: 0, body: 'The cat sat'})")
    conn.query("CREATE (:Doc {id: 1})")
    conn.query("CREATE (:Doc {id: 2, body: 'Cats and dogs'})")
    yield conn
    db.close()


def test_build_reply_and_refused_rel_table_source(conn):
    with pytest.raises(RuntimeError, match=r"^Execute error: Table 'Cites' not found$"):
        conn.query("CREATE FTS INDEX i ON (Cites.note)")
    # The refused statement left the name free.
    result = conn.query("CREATE FTS INDEX i ON (Doc.body)")
    assert result.get_column_names() == ["result"]
    assert result.get_all() == [["FTS index 'i' built successfully."]]


@pytest.mark.needs_execution
def test_query_finds_rows_added_after_the_build(conn):
    conn.query("CREATE FTS INDEX i ON (Doc.body)")
    conn.query("CREATE (:Doc {id: 3, body: 'a cat and a cat'})")
    found = conn.query("MATCH (d:Doc) USING FTS INDEX i ('cat') RETURN d.id").get_all()
    assert found == [[3], [0], [2]]
    assert conn.query("MATCH (d:Doc) USING FTS INDEX i ('the and of') RETURN d.id").get_all() == []


# An exported database's indexes are made again by IMPORT DATABASE from the
# imported rows, and follow the writes after it: the full-text index came
# back as plain tables that missed later rows, the vector index not at all.
@pytest.mark.needs_execution
@pytest.mark.parametrize("form", ["", " (format = 'parquet')"])
def test_imported_indexes_follow_later_writes(conn, tmp_path, form):
    conn.query("CREATE FTS INDEX i ON (Doc.body)")
    conn.query("CREATE NODE TABLE Item(id INT64, v FLOAT[2], PRIMARY KEY(id))")
    conn.query("CREATE (:Item {id: 1, v: [1.0, 0.0]})")
    conn.query("CREATE VECTOR INDEX iv ON (Item.v) WITH (metric = cosine, dims = 2)")
    conn.query(f"EXPORT DATABASE '{tmp_path / 'export'}'{form}")
    db = tolv.Database(str(tmp_path / "imported"))
    imported = tolv.Connection(db)
    imported.query(f"IMPORT DATABASE '{tmp_path / 'export'}'")
    imported.query("CREATE (:Doc {id: 3, body: 'a cat and a cat'})")
    imported.query("CREATE (:Item {id: 2, v: [0.0, 1.0]})")
    found = imported.query("MATCH (d:Doc) USING FTS INDEX i ('cat') RETURN d.id").get_all()
    assert found == [[3], [0], [2]]
    nearest = imported.query("CALL vector_similarity_scan('Item', 'v', [0.1, 1.0], 1) RETURN *").get_all()
    assert [row[0] for row in nearest] == [2]
    tables = [row[0] for row in imported.query("CALL show_tables() RETURN *").get_all()]
    assert tables.count("fts_i_docs") == 1
    db.close()


@pytest.mark.needs_execution
def test_checkpointed_index_answers_alike_after_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")
    for i, body in enumerate(["red fox", "red red hen", "blue jay"]):
        conn.query(f"CREATE (:Doc {{id: {i}, body: '{body}'}})")
    conn.query("CREATE FTS INDEX i ON (Doc.body)")
    query = "MATCH (d:Doc) USING FTS INDEX i ('red') RETURN d.id"
    before = conn.query(query).get_all()
    conn.query("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    assert tolv.Connection(db).query(query).get_all() == before == [[1], [0]]
    db.close()


# Rankings against BM25 worked out here from the texts (k1 = 1.5, b = 0; N
# counts every row, the one without a text too; a query term repeated
# counts again), for an index built over all rows and for one built over
# half of them that picks the rest up at the next query. The words are
# neither stop words nor changed by stemming.
BM25_TEXTS = ["kiwi kiwi plum", "plum", "fig kiwi", None, "melon melon melon fig",
              "kiwi", "plum plum fig melon", "fig", "kiwi plum fig melon", "melon"]
BM25_QUERIES = ["kiwi", "plum fig", "kiwi kiwi melon", "fig melon plum kiwi", "melon lemon"]


def bm25_ranking(texts, query):
    docs = [(t or "").split() for t in texts]
    n = len(docs)
    scores = {}
    for term in query.split():
        df = sum(term in d for d in docs)
        if df == 0:
            continue
        idf = math.log(((n - df) + 0.5) / (df + 0.5) + 1.0)
        for row, d in enumerate(docs):
            tf = d.count(term)
            if tf:
                scores[row] = scores.get(row, 0.0) + ((tf * 2.5) * idf) / (tf + 1.5)
    return [row for row, _ in sorted(scores.items(), key=lambda item: (-item[1], item[0]))]


@pytest.mark.needs_execution
@pytest.mark.parametrize("built_over", [len(BM25_TEXTS), len(BM25_TEXTS) // 2])
def test_rankings_follow_bm25_worked_out_from_the_texts(tmp_path, built_over):
    db = tolv.Database(str(tmp_path / "db"))
    try:
        conn = tolv.Connection(db)
        conn.query("CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))")

        def add(rows):
            for row in rows:
                body = BM25_TEXTS[row]
                conn.query(f"CREATE (:Doc {{id: {row}, body: '{body}'}})" if body else f"CREATE (:Doc {{id: {row}}})")

        add(range(built_over))
        conn.query("CREATE FTS INDEX i ON (Doc.body)")
        add(range(built_over, len(BM25_TEXTS)))
        for query in BM25_QUERIES:
            found = conn.query(f"MATCH (d:Doc) USING FTS INDEX i ('{query}') RETURN d.id").get_all()
            assert [r[0] for r in found] == bm25_ranking(BM25_TEXTS, query), query
    finally:
        db.close()
