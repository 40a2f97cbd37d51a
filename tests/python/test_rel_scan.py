"""An aggregate over every edge of a rel table between anonymous nodes reads
the edges in place (ScanRel) instead of scanning nodes and stepping from
each: the rows are those of the step. Each statement is run in that form
and with named nodes (which keeps the step) and both must give the
expected rows: for a reader beside a writer whose transaction is open
(edges it created left out, edges it deleted counted, values it changed
read as before), for the writer itself, and for everyone after COMMIT."""

import re

import pytest

import tolv

# Committed K edges (w): 0->1 (1), 1->2 (2, deleted before the writer
# starts), 2->2 (3), 2->3 (4), 0->4 (5); L edges (P to Q): 0->q0 (10),
# 1->q0 (20). The open transaction creates 3->5 (7), deletes 0->4, sets
# the w of 0->1 to 9 and creates the L edge 2->q0 (30).
WRITES = [
    "MATCH (a:P), (b:P) WHERE a.id = 3 AND b.id = 5 CREATE (a)-[:K {w: 7}]->(b)",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 0 AND b.id = 4 DELETE k",
    "MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 0 AND b.id = 1 SET k.w = 9",
    "MATCH (a:P), (q:Q) WHERE a.id = 2 AND q.id = 0 CREATE (a)-[:L {w: 30}]->(q)",
]

# (statement with anonymous nodes, committed rows, rows with the writer's
# changes); rows are compared sorted.
CASES = [
    ("MATCH ()-[k:K]->() RETURN count(*), sum(k.w)", [[4, 13]], [[4, 23]]),
    # both directions: every edge twice (the self-loop too)
    ("MATCH ()-[k:K]-() RETURN count(*), sum(k.w)", [[8, 26]], [[8, 46]]),
    ("MATCH ()<-[k:K]-() RETURN count(*), min(k.w), max(k.w)", [[4, 1, 5]], [[4, 3, 9]]),
    ("MATCH (:P)-[k:K]->(:P) WHERE k.w > 2 RETURN count(*)", [[3]], [[4]]),
    ("MATCH ()-[k:K]->() RETURN k.w > 4 AS big, count(*)", [[False, 3], [True, 1]], [[False, 2], [True, 2]]),
    # the relationship as a whole: its properties and identity are read
    ("MATCH ()-[k:K]->() RETURN count(k), avg(k.w)", [[4, 3.25]], [[4, 5.75]]),
    ("MATCH ()-[l:L]->() RETURN count(*), sum(l.w)", [[2, 30]], [[3, 60]]),
    ("MATCH ()-[k:K]->() WHERE k.w > 100 RETURN count(*), sum(k.w)", [[0, None]], [[0, None]]),
    ("MATCH ()-[m:M]->() RETURN count(*), sum(m.w)", [[0, None]], [[0, None]]),
    # texts and nulls of edges no one changed, and a column holding only nulls
    ("MATCH ()-[s:S]->() RETURN count(s.name), min(s.name), max(s.name), count(s.w), sum(s.w), sum(s.x)",
     [[2, "ab", "c", 2, 5, None]], [[2, "ab", "c", 2, 5, None]]),
    ("MATCH ()-[m:M]->() RETURN m.w, count(*)", [], []),
]

# Statements that keep the node scan and the step.
KEPT = [
    "MATCH ()-[k:K]->() RETURN k.w",
    "MATCH ()-[k:K]->() RETURN collect(k.w)",
    "MATCH (a)-[k:K]->() RETURN count(*)",
    "MATCH ()-[k:K]->(b) RETURN sum(k.w)",
    "MATCH (:P)-[k:L]->(:P) RETURN count(*)",
    "MATCH (a:P) WHERE a.id = 0 MATCH (a)-[k:K]->() RETURN sum(k.w)",
    "MATCH ()-[k:K]->() RETURN k.w, count(*) LIMIT 1",
]


def named(statement):
    """The statement with its anonymous nodes named, which keeps the step."""
    names = iter(["x", "y"])
    return re.sub(r"\((:\w+)?\)", lambda m: f"({next(names)}{m.group(1) or ''})", statement, count=2)


def plan(conn, statement):
    return conn.execute("EXPLAIN " + statement).get_all()[0][0]


@pytest.fixture
def graph(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    w.execute("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    w.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    w.execute("CREATE REL TABLE L(FROM P TO Q, w INT64)")
    w.execute("CREATE REL TABLE M(FROM P TO P, w INT64)")
    w.execute("CREATE REL TABLE S(FROM P TO P, name STRING, w INT64, x INT64)")
    for i in range(6):
        w.execute(f"CREATE (:P {{id: {i}}})")
    w.execute("CREATE (:Q {id: 0})")
    for a, b, weight in [(0, 1, 1), (1, 2, 2), (2, 2, 3), (2, 3, 4), (0, 4, 5)]:
        w.execute(f"MATCH (a:P), (b:P) WHERE a.id = {a} AND b.id = {b} CREATE (a)-[:K {{w: {weight}}}]->(b)")
    for a, weight in [(0, 10), (1, 20)]:
        w.execute(f"MATCH (a:P), (q:Q) WHERE a.id = {a} AND q.id = 0 CREATE (a)-[:L {{w: {weight}}}]->(q)")
    for a, props in [(0, "{name: 'ab', w: 2}"), (1, "{w: 3}"), (2, "{name: 'c'}")]:
        w.execute(f"MATCH (a:P), (b:P) WHERE a.id = {a} AND b.id = 3 CREATE (a)-[:S {props}]->(b)")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE a.id = 1 AND b.id = 2 DELETE k")
    yield db, w, r
    db.close()


def check(conn, which):
    for statement, committed, changed in CASES:
        want = committed if which == "committed" else changed
        for form in (statement, named(statement)):
            assert sorted(conn.execute(form).get_all()) == want, form


def test_edges_read_in_place_give_the_rows_of_the_step(graph):
    db, w, r = graph
    for statement, _, _ in CASES:
        assert "ScanRel(" in plan(r, statement), statement
        assert "ScanRel(" not in plan(r, named(statement)), statement
    for statement in KEPT:
        assert "ScanRel(" not in plan(r, statement), statement
    check(r, "committed")
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    check(r, "committed")
    check(w, "changed")
    w.execute("COMMIT")
    check(r, "changed")
    check(w, "changed")


def test_a_rolled_back_writer_leaves_the_committed_edges(graph):
    db, w, r = graph
    w.execute("BEGIN TRANSACTION")
    for statement in WRITES:
        w.execute(statement)
    w.execute("ROLLBACK")
    check(r, "committed")
    check(w, "committed")


# Filters after an edge scan whose comparisons the chunks' zone maps decide
# (chunks hold 65,536 edges; `since` rises with the edge number, so most
# chunks are ruled out), and some they cannot (a constant of another kind,
# NaN, a comparison with the constant first, OR).
PRUNED = [
    "MATCH ()-[k:K]->() WHERE k.since < 10 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.since <= 65536 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.since = 131072 RETURN count(*), min(k.name)",
    "MATCH ()-[k:K]->() WHERE k.since > 150000 AND k.w > 0.5 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.w < 0.0 AND k.since >= 0 RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE k.since >= 9000000 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.since <> 7 RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE k.name = 'n3' RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.name > 'n9' RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE k.w > 2.0 RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE k.since < 10.5 RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE 10 > k.since RETURN count(*)",
    "MATCH ()-[k:K]->() WHERE k.since < 10 OR k.since > 199990 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]-() WHERE k.since < 3 RETURN count(*), sum(k.since)",
    "MATCH ()-[k:K]->() WHERE k.since < 100 RETURN k.since % 7 AS g, count(*)",
]


def test_edge_chunks_ruled_out_by_their_zone_maps_give_the_rows_of_the_step(tmp_path):
    edges = 200_000
    csv = tmp_path / "k.csv"
    with open(csv, "w") as f:
        f.write("from,to,since,w,name\n")
        for i in range(edges):
            # w: NaN in the last chunk, null every 1000th edge, else in [0, 1)
            w = "nan" if i > 196_608 and i % 5 == 0 else "" if i % 1000 == 0 else str((i % 997) / 997)
            f.write(f"{i % 100},{(i * 7) % 100},{i},{w},n{i % 10}\n")
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    w.execute("CREATE REL TABLE K(FROM P TO P, since INT64, w DOUBLE, name STRING)")
    w.execute("UNWIND range(0, 99) AS i CREATE (:P {id: i})")
    w.execute(f"COPY K FROM '{csv}'")

    def same_rows(conn):
        for statement in PRUNED:
            assert "ScanRel(" in plan(conn, statement), statement
            got = sorted(conn.execute(statement).get_all())
            want = sorted(conn.execute(named(statement)).get_all())
            assert got == want, statement

    same_rows(r)
    # An open writer moves edges of the first chunk out of its old range and
    # adds one: the reader still sees the old values, the writer the new.
    w.execute("BEGIN TRANSACTION")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE k.since < 3 SET k.since = k.since + 9000000")
    w.execute("MATCH (a:P)-[k:K]->(b:P) WHERE k.since = 131072 DELETE k")
    w.execute("MATCH (a:P), (b:P) WHERE a.id = 1 AND b.id = 2 CREATE (a)-[:K {since: 5, w: 3.5, name: 'n3'}]->(b)")
    same_rows(r)
    same_rows(w)
    assert r.execute(PRUNED[0]).get_all() == [[10, 45]]
    assert w.execute(PRUNED[0]).get_all() == [[8, 47]]
    w.execute("COMMIT")
    same_rows(r)
    w.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(str(tmp_path / "d"))
    same_rows(tolv.Connection(db))
    db.close()
