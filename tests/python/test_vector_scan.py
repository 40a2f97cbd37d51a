"""CALL vector_similarity_scan through tolv.Database."""
import pytest

import tolv


@pytest.fixture
def conn(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, emb DOUBLE[], PRIMARY KEY(id))")
    for i, emb in enumerate([[-3.0, -4.0], [3.0, 4.0], [-3.0, 4.0]]):
        conn.execute("CREATE (:P {id: $id, emb: $emb})", {"id": i, "emb": emb})
    conn.query("CREATE VECTOR INDEX vi ON (P.emb) WITH (metric=l2, dims=2)")
    yield conn
    db.close()


@pytest.mark.parametrize("query, params", [
    ("CALL vector_similarity_scan('P', 'emb', [-3.0, -4], 3)", None),
    ("CALL vector_similarity_scan('P', 'emb', $q, 3)", {"q": [-3.0, -4.0]}),
])
def test_negative_components_stay_in_the_query_vector(conn, query, params):
    # Dropping the signed numbers would leave an empty query, under which
    # every distance is 0.
    rows = conn.execute(query, params).get_all() if params else conn.query(query).get_all()
    assert [(row[0], row[2]) for row in rows] == [(0, 0.0), (2, 64.0), (1, 100.0)]


# Moving many vectors to one far place leaves the index's graph split: the
# moved nodes, the entry point among them, link only to one another, and a
# scan near the rows that stayed answers the moved ones (after they are
# deleted, nothing). A fresh build over the same rows answers right.
@pytest.mark.xfail(strict=True, reason="in-place upkeep of moved vectors can cut the graph in two")
@pytest.mark.parametrize("one_statement", [True, False])
def test_scan_after_many_vectors_moved_away(one_statement):
    import random
    rnd = random.Random(5)
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.query("CREATE NODE TABLE D(id INT64, e DOUBLE[2], PRIMARY KEY(id))")
    rows = {i: [rnd.gauss(0, 1), rnd.gauss(0, 1)] for i in range(100)}
    conn.execute("UNWIND $rows AS r CREATE (:D {id: r.id, e: r.e})",
                 {"rows": [{"id": i, "e": e} for i, e in rows.items()]})
    conn.query("CREATE VECTOR INDEX di ON (D.e) WITH (metric=l2, dims=2)")
    moved = [{"i": i, "v": [100.0 + rnd.random(), 100.0 + rnd.random()]} for i in range(40)]
    move = "UNWIND $m AS m MATCH (d:D) WHERE d.id = m.i SET d.e = m.v"
    for part in ([moved] if one_statement else [[m] for m in moved]):
        conn.execute(move, {"m": part})
    stayed = sorted(range(40, 100), key=lambda i: rows[i][0] ** 2 + rows[i][1] ** 2)[:5]
    scan = "CALL vector_similarity_scan('D', 'e', [0.0, 0.0], 5) RETURN *"
    assert [row[0] for row in conn.query(scan).get_all()] == stayed
    conn.query("MATCH (d:D) WHERE d.id < 40 DELETE d")
    assert [row[0] for row in conn.query(scan).get_all()] == stayed
