"""Whole-graph pattern counts and grouped expansions against a brute-force
count over the same random edge list (parallel edges and self-loops
included), for each direction."""

import random

import pytest

import tolv

N = 40


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(7)
    ages = [rng.randrange(100) for _ in range(N)]
    edges = [(rng.randrange(N), rng.randrange(N)) for _ in range(160)] + [(3, 3), (3, 3), (5, 6)]
    folder = tmp_path_factory.mktemp("counts")
    (folder / "p.csv").write_text("id,name,age\n" + "".join(f"{i},n{i},{a}\n" for i, a in enumerate(ages)))
    (folder / "k.csv").write_text("src,dst\n" + "".join(f"{u},{v}\n" for u, v in edges))
    db = tolv.Database(str(folder / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P)")
    conn.execute(f"COPY P FROM '{folder / 'p.csv'}'")
    conn.execute(f"COPY K FROM '{folder / 'k.csv'}'")
    yield conn, ages, edges
    db.close()


def neighbours(edges, arrow):
    out = {v: [] for v in range(N)}
    for u, v in edges:
        if arrow in ("->", "-"):
            out[u].append(v)
    for u, v in edges:
        if arrow in ("<-", "-"):
            out[v].append(u)
    return out


def pattern(arrow, *names):
    left, right = ("<-", "-") if arrow == "<-" else ("-", arrow if arrow == "->" else "-")
    return f"({names[0]}:P)" + "".join(f"{left}[:K]{right}({n}:P)" for n in names[1:])


@pytest.mark.parametrize("arrow", ["->", "<-", "-"])
def test_counts_match_brute_force(graph, arrow):
    conn, ages, edges = graph
    nb = neighbours(edges, arrow)
    one = sum(len(nb[a]) for a in range(N))
    two = sum(len(nb[b]) for a in range(N) for b in nb[a])
    three = sum(len(nb[c]) for a in range(N) for b in nb[a] for c in nb[b])
    old = sum(1 for a in range(N) for b in nb[a] if ages[b] > 50)
    two_old = sum(1 for a in range(N) for b in nb[a] for c in nb[b] if ages[c] > 50)
    per_source = sorted((a, len(nb[a])) for a in range(N) if nb[a])

    def value(q):
        return [tuple(r) for r in conn.execute(q).get_all()]

    assert value(f"MATCH {pattern(arrow, 'a', 'b')} RETURN count(*)") == [(one,)]
    assert value(f"MATCH {pattern(arrow, 'a', 'b', 'c')} RETURN count(*)") == [(two,)]
    assert value(f"MATCH {pattern(arrow, 'a', 'b', 'c', 'd')} RETURN count(*)") == [(three,)]
    assert value(f"MATCH {pattern(arrow, 'a', 'b')} WHERE b.age > 50 RETURN count(*)") == [(old,)]
    assert value(f"MATCH {pattern(arrow, 'a', 'b', 'c')} WHERE c.age > 50 RETURN count(c.name)") == [(two_old,)]
    assert sorted(value(f"MATCH {pattern(arrow, 'a', 'b')} RETURN a.id, count(*)")) == per_source
    # destination conditions mixed with others; one source tests candidates one by one
    mixed = sum(1 for a in range(N) for b in nb[a] if ages[b] > 50 and ages[a] < 30)
    either = sum(1 for a in range(N) for b in nb[a] if ages[b] > 90 or ages[a] < 3)
    assert value(f"MATCH {pattern(arrow, 'a', 'b')} WHERE b.age > 50 AND a.age < 30 RETURN count(*)") == [(mixed,)]
    assert value(f"MATCH {pattern(arrow, 'a', 'b')} WHERE b.age > 90 OR a.age < 3 RETURN count(*)") == [(either,)]
    assert sorted(value(f"MATCH {pattern(arrow, 'a', 'b')} WHERE a.id = 3 AND b.age % 2 = 0 RETURN b.id, b.name")) == \
        sorted((b, f"n{b}") for b in nb[3] if ages[b] % 2 == 0)
    # a whole-row read after the steps still sees every column
    rows = value(f"MATCH {pattern(arrow, 'a', 'b', 'c')} WHERE a.id = 3 RETURN a.name, b.name, c.name, c.age")
    assert sorted(rows) == sorted((f"n3", f"n{b}", f"n{c}", ages[c]) for b in nb[3] for c in nb[b])


@pytest.mark.parametrize("arrow", ["->", "<-", "-"])
def test_counts_grouped_by_the_source(graph, arrow):
    # Counted from per-node match counts: the same groups, counts and
    # order as a row per match gives (count(b) keeps the row-per-match plan).
    conn, ages, edges = graph
    nb = neighbours(edges, arrow)

    def value(q):
        return [tuple(r) for r in conn.execute(q).get_all()]

    p = pattern(arrow, "a", "b")
    cases = [
        (f"MATCH {p} RETURN a.id, count(*)", sorted((a, len(nb[a])) for a in range(N) if nb[a])),
        (f"MATCH {p} WHERE b.age > 50 RETURN a.id, a.name, count(*) AS n",
         sorted((a, f"n{a}", k) for a in range(N) if (k := sum(1 for b in nb[a] if ages[b] > 50)))),
        (f"MATCH {p} WHERE a.age < 50 RETURN a.age % 7 AS g, count(*)", None),
        (f"MATCH {p} RETURN a.age, count(*)", None),
        # the whole source node: its properties only
        (f"MATCH {p} WHERE a.id < 5 RETURN a, count(*)", None),
    ]
    by_age = {}
    for a in range(N):
        if nb[a]:
            by_age[ages[a]] = by_age.get(ages[a], 0) + len(nb[a])
    cases[3] = (cases[3][0], sorted(by_age.items()))
    for q, expected in cases:
        got = value(q)
        assert got == value(q.replace("count(*)", "count(b)")), q
        if expected is not None:
            assert sorted(got) == expected, q
    whole = value(f"MATCH {p} WHERE a.id < 5 RETURN a, count(*)")
    assert whole and all(set(node) == {"_id", "_label", "id", "name", "age"} for node, _ in whole)
    top = f"MATCH {p} RETURN a.id, count(*) AS d ORDER BY d DESC, a.id LIMIT 5"
    assert value(top) == sorted(((a, len(nb[a])) for a in range(N) if nb[a]), key=lambda t: (-t[1], t[0]))[:5]


def test_grouped_counts_follow_the_snapshot(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    writer, reader = tolv.Connection(db), tolv.Connection(db)
    writer.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    writer.execute("CREATE REL TABLE K(FROM P TO P)")
    writer.execute("UNWIND range(0, 3) AS i CREATE (:P {id: i})")
    writer.execute("MATCH (a:P), (b:P) WHERE a.id = 0 AND b.id > 0 CREATE (a)-[:K]->(b)")
    q = "MATCH (a:P)-[:K]->(b:P) RETURN a.id, count(*)"
    writer.execute("BEGIN TRANSACTION")
    writer.execute("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:K]->(b)")
    writer.execute("MATCH (a:P)-[k:K]->(b:P) WHERE b.id = 3 DELETE k")
    assert sorted(tuple(r) for r in writer.execute(q).get_all()) == [(0, 2), (1, 1)]
    assert sorted(tuple(r) for r in reader.execute(q).get_all()) == [(0, 3)]
    writer.execute("COMMIT")
    assert sorted(tuple(r) for r in reader.execute(q).get_all()) == [(0, 2), (1, 1)]
    db.close()


def test_grouped_counts_merge_unless_the_key_is_the_primary_key(tmp_path):
    # Rows of a source scan are groups of their own only under the primary
    # key (or the node itself): `id` is an ordinary, repeated property here.
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE Q(code STRING, id INT64, PRIMARY KEY(code))")
    conn.execute("CREATE REL TABLE R(FROM Q TO Q)")
    for code, i in (("a", 1), ("b", 1), ("c", 2), ("d", 3)):
        conn.execute(f"CREATE (:Q {{code: '{code}', id: {i}}})")
    for u, v in (("a", "b"), ("a", "c"), ("b", "c"), ("c", "d"), ("c", "a"), ("c", "b")):
        conn.execute(f"MATCH (x:Q {{code: '{u}'}}), (y:Q {{code: '{v}'}}) CREATE (x)-[:R]->(y)")

    def value(q):
        return [tuple(r) for r in conn.execute(q).get_all()]

    assert sorted(value("MATCH (x:Q)-[:R]->(y:Q) RETURN x.id, count(*)")) == [(1, 3), (2, 3)]
    assert sorted(value("MATCH (x:Q)-[:R]->(y:Q) RETURN x.code, count(*)")) == [("a", 2), ("b", 1), ("c", 3)]
    assert sorted(value("MATCH (x:Q)-[:R]->(y:Q) RETURN x.id, x.code, count(*) AS n ORDER BY n DESC LIMIT 2")) == \
        [(1, "a", 2), (2, "c", 3)]
    assert sorted((n["code"], c) for n, c in value("MATCH (x:Q)-[:R]->(y:Q) RETURN x, count(*)")) == \
        [("a", 2), ("b", 1), ("c", 3)]
    db.close()
