"""Variable-length patterns, walks to a given node and labelled destinations
read in place see their statement's snapshot: beside a writer whose
transaction is open, a reader sees the committed graph (edges the writer
created left out, edges it deleted walked, a node it deleted reached with
its values); the writer sees its own changes; after ROLLBACK and after
COMMIT everyone sees the state that holds."""

import pytest

import tolv

# Committed: 0->1, 1->2, 2->3, 0->4. The open transaction creates 1->5,
# deletes 0->4, detach-deletes node 2 (with 1->2 and 2->3), and changes
# node 1's value and the weight of 0->1.
WRITES = [
    "MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 5 CREATE (a)-[:K {w: 2}]->(b)",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 0 AND b.id = 4 DELETE k",
    "MATCH (p:P) WHERE p.id = 2 DETACH DELETE p",
    "MATCH (p:P) WHERE p.id = 1 SET p.v = 100",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 0 AND b.id = 1 SET k.w = 9",
]

# (statement, committed rows, rows with the writer's changes)
CASES = [
    # variable-length expansion: the path's node ids (ids equal offsets here)
    ("MATCH (a:P)-[e:K*1..3]->(b) WHERE a.id = 0 RETURN e",
     [[0, 1], [0, 1, 2], [0, 1, 2, 3], [0, 4]],
     [[0, 1], [0, 1, 5]]),
    ("MATCH (a:P)<-[e:K*1..3]-(b) WHERE a.id = 3 RETURN e",
     [[3, 2], [3, 2, 1], [3, 2, 1, 0]],
     []),
    # the labelled destination read in place, with its values
    ("MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = 0 RETURN b.id, b.v",
     [[1, 10], [2, 20], [3, 30], [4, 40]],
     [[1, 100], [5, 50]]),
    # a walk to one node: the first (shortest) path that reaches it
    ("MATCH (a:P)-[e:K*1..6]->(b:P) WHERE a.id = 0 AND b.id = 2 RETURN e",
     [[0, 1, 2]],
     []),
    ("MATCH (a:P)-[e:K*1..6]->(b:P) WHERE a.id = 0 AND b.id = 5 RETURN e",
     [],
     [[0, 1, 5]]),
    ("MATCH (a:P)-[:K*1..6]->(b:P) WHERE a.id = 0 AND b.id = 3 RETURN b.id, b.v",
     [[3, 30]],
     []),
]


def answer(conn, statement):
    rows = conn.execute(statement).get_all()
    if statement.endswith("RETURN e"):
        return sorted(row[1] for row in rows)  # [hops, node ids, edge ids]
    return sorted(rows)


@pytest.fixture
def graph(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    w.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    for i in range(6):
        w.execute(f"CREATE (:P {{id: {i}, v: {10 * i}}})")
    for a, b in [(0, 1), (1, 2), (2, 3), (0, 4)]:
        w.execute(f"MATCH (a:P), (b:P) WHERE a.id = {a} AND b.id = {b} CREATE (a)-[:K {{w: 1}}]->(b)")
    yield db, w, r
    db.close()


def check(conn, which):
    for statement, committed, changed in CASES:
        assert answer(conn, statement) == (committed if which == "committed" else changed), statement


def test_reader_sees_the_committed_graph_beside_an_open_writer(graph):
    db, w, r = graph
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    check(r, "committed")
    check(w, "changed")
    # A reader's own transaction keeps its snapshot through the commit.
    r.execute("BEGIN TRANSACTION")
    check(r, "committed")
    w.execute("COMMIT")
    check(r, "committed")
    r.execute("COMMIT")
    check(r, "changed")
    check(tolv.Connection(db), "changed")


def test_rollback_leaves_the_committed_graph(graph):
    _, w, r = graph
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    check(r, "committed")
    w.execute("ROLLBACK")
    check(r, "committed")
    check(w, "committed")


def test_walk_to_a_pinned_node_follows_edge_changes(graph):
    # Only edges change, so the destination key is looked up and the walk
    # stops at its node, from both ends.
    _, w, r = graph
    walk = "MATCH (a:P)-[e:K*1..6]-(b:P) WHERE a.id = 0 AND b.id = 3 RETURN e"
    assert answer(r, walk) == [[0, 1, 2, 3]]
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 2 AND b.id = 3 DELETE k")
    w.execute("MATCH (a:P), (b:P) WHERE a.id = 4 AND b.id = 3 CREATE (a)-[:K {w: 1}]->(b)")
    assert answer(r, walk) == [[0, 1, 2, 3]]
    assert answer(w, walk) == [[0, 4, 3]]
    w.execute("COMMIT")
    assert answer(r, walk) == [[0, 4, 3]]
