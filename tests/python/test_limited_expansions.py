"""A LIMIT over relationship steps keeps exactly the first rows of the same
statement without it: rows in node order, then adjacency order, over a
graph of several node groups, after deleted edges and inside a
transaction that added edges of its own."""

import pytest

import tolv

N = 6000

QUERIES = [
    "MATCH ()-[k:K]->() RETURN k.w",
    "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w",
    "MATCH (a:P)<-[k:K]-(b:P) RETURN a.id, b.id, k.w",
    "MATCH (a:P)-[:K]-(b:P) RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE b.age > 50 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.id + b.id > 9000 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE a.id >= 4500 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c:P) RETURN a.id, b.id, c.id",
    "MATCH (a:P)-[:K]->(b:P) WHERE b.age > 1000 RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P) WITH a, b WHERE a.age < b.age RETURN a.id, b.id",
    "MATCH (a:P)-[:K]->(b:P)-[:K]->(c:P) WHERE a.id = 4502 RETURN b.id, c.id",
    "MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b:P) RETURN a.id, b.id",
    "MATCH (a:P) WHERE a.age > 90 RETURN id(a), a.id",
    "MATCH (a:P) WITH a WHERE a.id % 1000 = 999 RETURN a",
]

LIMITS = [0, 1, 7, 10, 1500, 2025, 10**6]


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    folder = tmp_path_factory.mktemp("limited")
    (folder / "p.csv").write_text("id,age\n" + "".join(f"{i},{(i * 37) % 100}\n" for i in range(N)))
    # The first nodes have no edges, so the first rows come from later ones.
    edges = [(i, (i * 31 + j * 7) % N, i * 10 + j) for i in range(300, N) if i % 7 for j in range(i % 4)]
    (folder / "k.csv").write_text("src,dst,w\n" + "".join(f"{u},{v},{w}\n" for u, v, w in edges))
    db = tolv.Database(str(folder / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, age INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.execute(f"COPY P FROM '{folder / 'p.csv'}'")
    conn.execute(f"COPY K FROM '{folder / 'k.csv'}'")
    conn.execute("MATCH (a:P)-[k:K]->(:P) WHERE a.id % 5 = 0 DELETE k")
    yield conn
    db.close()


def rows(conn, query):
    return [tuple(r) for r in conn.execute(query).get_all()]


def check_limits(conn):
    for query in QUERIES:
        whole = rows(conn, query)
        for limit in LIMITS:
            assert rows(conn, f"{query} LIMIT {limit}") == whole[:limit], (query, limit)


def test_limit_keeps_the_first_rows_after_deletes(graph):
    assert rows(graph, "MATCH (a:P)-[:K]->(:P) WHERE a.id % 5 = 0 RETURN count(*)") == [(0,)]
    check_limits(graph)


def test_limit_keeps_the_first_rows_with_own_edges(graph):
    graph.execute("BEGIN TRANSACTION")
    try:
        graph.execute("MATCH (a:P), (b:P) WHERE a.id IN [1, 2, 3500] AND b.id IN [4, 5999] CREATE (a)-[:K {w: -1}]->(b)")
        graph.execute("MATCH (a:P)-[k:K]->(:P) WHERE a.id = 301 DELETE k")
        assert rows(graph, "MATCH (a:P)-[k:K]->(b:P) RETURN a.id, b.id, k.w LIMIT 2") == [(1, 4, -1), (1, 5999, -1)]
        check_limits(graph)
    finally:
        graph.execute("ROLLBACK")
    assert rows(graph, "MATCH (a:P)-[k:K]->(:P) WHERE k.w = -1 RETURN count(*)") == [(0,)]
