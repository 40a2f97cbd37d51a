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


# Moving many vectors to one far place, the entry point among them, used
# to leave the index's graph split: the moved nodes linked only to one
# another, and a scan near the rows that stayed answered the moved ones
# (after they were deleted, nothing). The upkeep now builds the graph
# afresh, as open does, once the entry node moves or a quarter of the
# nodes took new vectors.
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


# Seeded moves of a share of the rows to a far corner, the entry node (row
# 0) among them or not, in one statement: a scan near the rows that stayed
# finds their exact nearest, before and after the moved rows are deleted.
@pytest.mark.parametrize("seed, dim, share, entry", [
    (1, 2, 0.03, True), (6, 2, 0.2, True), (6, 2, 0.3, True), (2, 8, 0.2, True),
    (3, 2, 0.24, False), (4, 8, 0.4, False), (6, 2, 0.6, False),
])
def test_scans_near_the_stayed_rows_after_seeded_moves(seed, dim, share, entry):
    import random
    rnd = random.Random(seed)
    n, k = 1000, 10
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.query(f"CREATE NODE TABLE D(id INT64, e DOUBLE[{dim}], PRIMARY KEY(id))")
    vectors = [[rnd.gauss(0, 1) for _ in range(dim)] for _ in range(n)]
    conn.execute("UNWIND $rows AS r CREATE (:D {id: r.id, e: r.e})",
                 {"rows": [{"id": i, "e": v} for i, v in enumerate(vectors)]})
    conn.query(f"CREATE VECTOR INDEX di ON (D.e) WITH (metric=l2, dims={dim})")
    others = rnd.sample(range(1, n), int(n * share))
    moved = others[:-1] + [0] if entry else others
    for i in moved:
        vectors[i] = [100.0 + rnd.random() for _ in range(dim)]
    conn.execute("UNWIND $m AS m MATCH (d:D) WHERE d.id = m.i SET d.e = m.v",
                 {"m": [{"i": i, "v": vectors[i]} for i in moved]})
    stayed = sorted(set(range(n)) - set(moved))
    queries = [[x + rnd.gauss(0, 0.1) for x in vectors[rnd.choice(stayed)]] for _ in range(20)]

    def recall(live):
        hits = 0
        for q in queries:
            exact = sorted(live, key=lambda i: sum((a - b) ** 2 for a, b in zip(vectors[i], q)))[:k]
            found = conn.execute("CALL vector_similarity_scan('D', 'e', $q, $k) RETURN *",
                                 {"q": q, "k": k}).get_all()
            hits += len(set(exact) & {row[0] for row in found})
        return hits / (k * len(queries))

    assert recall(range(n)) >= 0.9
    conn.execute("MATCH (d:D) WHERE d.id IN $ids DELETE d", {"ids": moved})
    assert recall(stayed) >= 0.9


# A top_k of at least the live rows answers every one of them, ranked
# exactly (distance, then row): the graph alone misses some, most of all
# among repeated vectors (10 distinct vectors over 500 rows: 33 found).
@pytest.mark.parametrize("distinct, n, deleted", [(10, 500, 0), (3000, 3000, 0), (40, 400, 100)])
def test_top_k_of_every_row_answers_every_row_in_exact_order(distinct, n, deleted):
    import random
    rnd = random.Random(7)
    points = [[rnd.gauss(0, 1), rnd.gauss(0, 1)] for _ in range(distinct)]
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.query("CREATE NODE TABLE D(id INT64, e DOUBLE[2], PRIMARY KEY(id))")
    conn.execute("UNWIND $rows AS r CREATE (:D {id: r.id, e: r.e})",
                 {"rows": [{"id": i, "e": points[i % distinct]} for i in range(n)]})
    conn.query("CREATE VECTOR INDEX di ON (D.e) WITH (metric=l2, dims=2)")
    if deleted:
        conn.execute("MATCH (d:D) WHERE d.id < $n DELETE d", {"n": deleted})
    live = range(deleted, n)
    q = [0.25, -0.5]
    exact = sorted(live, key=lambda i: (sum((a - b) ** 2 for a, b in zip(points[i % distinct], q)), i))
    for k in (len(live), len(live) + 1, 10 * n):
        rows = conn.execute("CALL vector_similarity_scan('D', 'e', $q, $k) RETURN *", {"q": q, "k": k}).get_all()
        assert [row[0] for row in rows] == exact
        assert rows[-1][2] == sum((a - b) ** 2 for a, b in zip(points[exact[-1] % distinct], q))


# Rows on a line link only to their neighbours on it; one vector moved
# off the line took the only links to the rows past it, and a scan of a
# handful of rows answered fewer than it asked for, or a far row before a
# near one. A graph no larger than the search's breadth is ranked whole.
@pytest.mark.parametrize("rows, moves", [
    (5, [(1, [0.0, 2.0])]),
    (4, [(2, [2.0, 36.0])]),
    (8, [(4, [26.0, 9.0]), (1, [36.0, 19.0])]),
], ids=["fewer-rows", "far-before-near", "two-moved"])
def test_a_small_index_finds_the_nearest_rows_after_vectors_moved(rows, moves):
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, emb DOUBLE[], PRIMARY KEY(id))")
    vectors = {i: [float(i), 0.0] for i in range(rows)}
    for i, emb in vectors.items():
        conn.execute("CREATE (:P {id: $id, emb: $emb})", {"id": i, "emb": emb})
    conn.execute("CREATE VECTOR INDEX vi ON (P.emb) WITH (metric=l2, dims=2)")
    for i, emb in moves:
        conn.execute("MATCH (p:P) WHERE p.id = $id SET p.emb = $emb", {"id": i, "emb": emb})
        vectors[i] = emb
    got = [(r[0], r[-1]) for r in conn.execute("CALL vector_similarity_scan('P', 'emb', [0.0, 0.0], 3) RETURN *").get_all()]
    assert got == sorted(((i, x * x + y * y) for i, (x, y) in vectors.items()), key=lambda p: (p[1], p[0]))[:3]
    db.close()


# Deleted copies of one vector, the entry node among them, stay in the
# graph (marked removed) until enough go for a rebuild; they link mostly to
# one another, so a walk from the entry met only them and the scan
# answered no row at all. It now ranks every node when the walk leaves it
# short of the rows asked for.
@pytest.mark.parametrize("copies, others", [(300, 400), (2000, 2500)])
def test_deleted_copies_around_the_entry_leave_the_scan_its_rows(copies, others):
    import random
    rnd = random.Random(5)
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute("CREATE NODE TABLE P(id INT64, v FLOAT[2], PRIMARY KEY(id))")
    conn.execute(f"UNWIND range(0, {copies - 1}) AS i CREATE (:P {{id: i, v: [1.0, 2.0]}})")
    points = {copies + i: [float(rnd.randint(-8, 8)), float(rnd.randint(-8, 8))] for i in range(others)}
    conn.execute("UNWIND $rows AS r CREATE (:P {id: r.id, v: r.v})",
                 {"rows": [{"id": k, "v": v} for k, v in points.items()]})
    conn.execute("CREATE VECTOR INDEX vi ON (P.v) WITH (metric = l2, dims = 2)")
    conn.execute(f"MATCH (p:P) WHERE p.id < {copies} DELETE p")
    rows = conn.execute("CALL vector_similarity_scan('P', 'v', [7.0, -7.0], 5) RETURN *").get_all()
    squared = {k: (v[0] - 7.0) ** 2 + (v[1] + 7.0) ** 2 for k, v in points.items()}
    want = sorted(points, key=lambda k: (squared[k], k))[:5]
    assert [(row[0], row[-1]) for row in rows] == [(k, squared[k]) for k in want]
