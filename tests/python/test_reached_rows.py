"""Variable-length patterns whose labelled destination is read in place
(no join with a scan of its table), and walks between two given nodes that
stop at the target: results against networkx on a small random graph, and
against the same statement with the destination not pinned by a literal."""

import random

import networkx as nx
import pytest

import tolv

N, CITIES = 200, 10


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    rng = random.Random(11)
    knows = [(rng.randrange(N), rng.randrange(N)) for _ in range(500)] + [(4, 4), (4, 5), (4, 5)]
    lives = [(p, rng.randrange(CITIES)) for p in rng.sample(range(N), 30)]
    folder = tmp_path_factory.mktemp("reached")
    (folder / "p.csv").write_text("id,name,age\n" + "".join(f"{i},n{i},{i % 50}\n" for i in range(N)))
    (folder / "c.csv").write_text("id\n" + "".join(f"{1000 + i}\n" for i in range(CITIES)))
    (folder / "k.csv").write_text("src,dst\n" + "".join(f"{u},{v}\n" for u, v in knows))
    (folder / "l.csv").write_text("src,dst\n" + "".join(f"{u},{1000 + c}\n" for u, c in lives))
    db = tolv.Database(str(folder / "db"))
    conn = tolv.Connection(db)
    for q in ("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
              "CREATE NODE TABLE C(id INT64, PRIMARY KEY(id))",
              "CREATE REL TABLE K(FROM P TO P)", "CREATE REL TABLE L(FROM P TO C)"):
        conn.execute(q)
    for table, name in (("P", "p"), ("C", "c"), ("K", "k"), ("L", "l")):
        conn.execute(f"COPY {table} FROM '{folder / (name + '.csv')}'")
    g = nx.DiGraph()
    g.add_nodes_from(range(N))
    g.add_edges_from(knows)
    yield conn, g, lives
    db.close()


def rows(conn, q):
    return [tuple(r) for r in conn.execute(q).get_all()]


def distances(g, s, arrow):
    view = {"->": g, "<-": g.reverse(copy=False), "-": g.to_undirected(as_view=True)}[arrow]
    return nx.single_source_shortest_path_length(view, s)


@pytest.mark.parametrize("arrow", ["->", "<-", "-"])
@pytest.mark.parametrize("lower,upper", [(1, 3), (2, 3), (0, 2)])
def test_reach_from_one_source_matches_networkx(graph, arrow, lower, upper):
    conn, g, _ = graph
    left, right = ("<-", "-") if arrow == "<-" else ("-", arrow)
    for s in (0, 4, 17, 123):
        d = distances(g, s, arrow)
        expected = sorted((v, f"n{v}", v % 50) for v, h in d.items() if lower <= h <= upper)
        q = f"MATCH (a:P){left}[:K*{lower}..{upper}]{right}(b:P) WHERE a.id = {s} RETURN DISTINCT b.id, b.name, b.age"
        assert sorted(rows(conn, q)) == expected, q


def test_reach_from_many_sources_matches_networkx(graph):
    # Enough sources for the searches to run in blocks on the worker pool:
    # shortest hops per pair as networkx finds them, paths that lead there,
    # each source's rows together and the sources in scan (id) order.
    conn, g, _ = graph
    sources = random.Random(8).sample(range(N), 80) + [4]
    ids = ", ".join(map(str, sources))
    got = rows(conn, f"MATCH (a:P)-[r:K*1..3]->(b:P) WHERE a.id IN [{ids}] RETURN a.id, b.id, r")
    order = [a for a, *_ in got]
    assert order == sorted(order)
    assert {(a, b): hops for a, b, hops, _, _ in got} == {
        (s, v): h for s in set(sources) for v, h in distances(g, s, "->").items() if 1 <= h <= 3}
    assert len(got) == len({(a, b) for a, b, *_ in got})
    for a, b, hops, nodes, edges in got:
        assert nodes[0] == a and nodes[-1] == b and len(nodes) == hops + 1 and len(edges) == hops
        assert all(g.has_edge(u, v) for u, v in zip(nodes, nodes[1:]))


def test_walk_between_two_nodes_stops_at_the_target(graph):
    conn, g, _ = graph
    rng = random.Random(3)
    pairs = [(rng.randrange(N), rng.randrange(N)) for _ in range(25)] + [(4, 4), (4, 5), (0, N + 7)]
    for s, t in pairs:
        for lower, upper in ((1, 6), (0, 3), (3, 6)):
            pinned = rows(conn, f"MATCH (a:P)-[r:K*{lower}..{upper}]->(b:P) WHERE a.id = {s} AND b.id = {t} RETURN r")
            # not a literal equality: the search covers every reached node
            full = rows(conn, f"MATCH (a:P)-[r:K*{lower}..{upper}]->(b:P) WHERE a.id = {s} AND b.id + 0 = {t} RETURN r")
            assert pinned == full, (s, t, lower, upper)
            d = nx.shortest_path_length(g, s, t) if t < N and nx.has_path(g, s, t) else None
            assert [r[0] for r in pinned] == ([d] if d is not None and lower <= d <= upper else []), (s, t)
            for hops, nodes, edges in pinned:
                assert nodes[0] == s and nodes[-1] == t and len(nodes) == hops + 1 and len(edges) == hops
    # backwards and undirected: the same rows as the search over every end
    for s, t in pairs[:12]:
        for left, right in (("<-", "-"), ("-", "-")):
            q = f"MATCH (a:P){left}[r:K*1..4]{right}(b:P) WHERE a.id = {s} AND b.id {{}} {t} RETURN r"
            assert rows(conn, q.format("=")) == rows(conn, q.format("+ 0 =")), (s, t, left)
    # a pinned property that is not the key filters the reached rows
    assert rows(conn, "MATCH (a:P)-[:K*1..6]->(b:P {name: 'n5'}) WHERE a.id = 4 RETURN b.id") == [(5,)]


def test_walk_between_parameters_takes_the_path_of_the_whole_search(tmp_path):
    # Ends given as parameters pin the destination as literals do; the walk
    # keeps to nodes on shortest paths and still returns the path the search
    # over every node finds first (many equal-length paths, parallel edges).
    rng = random.Random(21)
    n = 1500
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(4500)]
    edges += edges[:300]
    (tmp_path / "p.csv").write_text("id\n" + "".join(f"{i}\n" for i in range(n)))
    (tmp_path / "k.csv").write_text("src,dst\n" + "".join(f"{u},{v}\n" for u, v in edges))
    db = tolv.Database(str(tmp_path / "db"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P)")
    conn.execute(f"COPY P FROM '{tmp_path / 'p.csv'}'")
    conn.execute(f"COPY K FROM '{tmp_path / 'k.csv'}'")
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(40)]
    for left, right in (("-", "->"), ("<-", "-"), ("-", "-")):
        q = f"MATCH (a)" + left + "[r:K*1..6]" + right + "(b) WHERE a.id = $s AND b.id {} $t RETURN r"
        for s, t in pairs:
            pinned = [tuple(r) for r in conn.execute(q.format("="), {"s": s, "t": t}).get_all()]
            full = [tuple(r) for r in conn.execute(q.format("+ 0 ="), {"s": s, "t": t}).get_all()]
            assert pinned == full, (s, t, left + right)
    # parameters of another kind than the key: what the equality says
    q = "MATCH (a:P)-[r:K*1..6]->(b:P) WHERE a.id = $s AND b.id = $t RETURN r"
    s, t = next((s, t) for s, t in pairs if conn.execute(q, {"s": s, "t": t}).get_all())
    want = conn.execute(q, {"s": s, "t": t}).get_all()
    assert conn.execute(q, {"s": s, "t": float(t)}).get_all() == want
    assert conn.execute(q, {"s": s, "t": str(t)}).get_all() == []
    db.close()


def test_destination_in_another_table(graph):
    conn, _, lives = graph
    for p, c in lives[:5]:
        assert rows(conn, f"MATCH (a:P)-[:L*1..2]->(c:C) WHERE a.id = {p} RETURN c.id") == [(1000 + c,)]
        assert rows(conn, f"MATCH (a:P)-[:L*1..2]->(c:C {{id: {1000 + c}}}) WHERE a.id = {p} RETURN count(*)") == [(1,)]


@pytest.mark.parametrize("walk,step", [
    ("(a:P)-[:K*1..1]->(b:P)", "(a:P)-[:K]->(b:P)"),
    ("(a:P)<-[:K*1..1]-(b:P)", "(a:P)<-[:K]-(b:P)"),
    ("(a:P)-[:K*1..1]->(b)", "(a:P)-[:K]->(b)"),
    ("(a:P)-[:L*1..1]->(b:C)", "(a:P)-[:L]->(b:C)"),
])
def test_the_end_node_of_a_walk_is_a_whole_node(graph, walk, step):
    # Read in place, the end node still carries its table and internal id,
    # as the far node of one expansion does.
    conn, g, lives = graph
    # A walk never comes back to its source, so sources on a self-loop are left out.
    sources = ", ".join(str(s) for s in [0, 4, 17, 123] + [p for p, _ in lives[:3]] if not g.has_edge(s, s))
    for ret in ("label(b), id(b)", "b.id, properties(b)", "b"):
        for tail in (f"RETURN DISTINCT {ret}", f"WITH b RETURN DISTINCT {ret}"):
            q = "MATCH {} WHERE a.id IN [" + sources + "] " + tail
            want = sorted(rows(conn, q.format(step)), key=repr)
            assert want, q.format(step)
            assert sorted(rows(conn, q.format(walk)), key=repr) == want, q.format(walk)


def test_walk_to_a_destination_bound_earlier_stops_at_it(graph):
    # The destination comes from an earlier clause: each row's search ends at
    # its own destination, with the rows of the search over every end.
    conn, g, _ = graph
    rng = random.Random(5)
    pairs = [(rng.randrange(N), rng.randrange(N)) for _ in range(20)] + [(4, 4), (4, 5)]
    for s, t in pairs:
        for lower, upper in ((1, 6), (0, 3), (3, 6)):
            bound = rows(conn, f"MATCH (a:P {{id: {s}}}), (b:P {{id: {t}}}) MATCH (a)-[r:K*{lower}..{upper}]->(b) RETURN r")
            full = rows(conn, f"MATCH (a:P)-[r:K*{lower}..{upper}]->(b) WHERE a.id = {s} AND b.id + 0 = {t} RETURN r")
            assert bound == full, (s, t, lower, upper)
            d = nx.shortest_path_length(g, s, t) if nx.has_path(g, s, t) else None
            assert [r[0] for r in bound] == ([d] if d is not None and lower <= d <= upper else []), (s, t)
    # many rows, each with its own destination, in every direction
    ends = [p for p in pairs[:8]]
    ids = ", ".join(str(s) for s, _ in ends)
    for left, right in (("-", "->"), ("<-", "-"), ("-", "-")):
        q = (f"MATCH (a:P), (b:P) WHERE a.id IN [{ids}] AND b.id IN [{ids}] "
             f"MATCH (a){left}[r:K*1..4]{right}(b) RETURN a.id, b.id, r")
        full = (f"MATCH (a:P){left}[r:K*1..4]{right}(b) WHERE a.id IN [{ids}] AND b.id + 0 IN [{ids}] "
                f"RETURN a.id, b.id, r")
        assert sorted(rows(conn, q)) == sorted(rows(conn, full)), left + right
    # a destination left null by OPTIONAL MATCH is reached by no walk
    assert rows(conn, "MATCH (a:P {id: 4}) OPTIONAL MATCH (a)-[:K]->(b:P {id: -1}) "
                      "MATCH (a)-[:K*1..3]->(b) RETURN count(*)") == [(0,)]
