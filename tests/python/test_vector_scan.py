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
