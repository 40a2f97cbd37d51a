"""A step whose destination condition is tested over the whole destination
table (a whole-graph count) reads each node's values as the statement's
snapshot sees them: beside a writer whose transaction is open, a reader
counts with the committed values (nodes the writer changed or deleted read
as before), the writer with its own. The table spans two node groups, so
one group is read in place and the other, changed, cell by cell."""

import pytest

import tolv

N = 70000


def target(i):
    return (i * 7 + 1) % N


def value(i):
    return i % 10


@pytest.fixture
def graph(tmp_path):
    (tmp_path / "p.csv").write_text("id,v\n" + "".join(f"{i},{value(i)}\n" for i in range(N)))
    (tmp_path / "k.csv").write_text("src,dst\n" + "".join(f"{i},{target(i)}\n" for i in range(N)))
    db = tolv.Database(str(tmp_path / "d"))
    w, r = tolv.Connection(db), tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
    w.execute("CREATE REL TABLE K(FROM P TO P)")
    w.execute(f"COPY P FROM '{tmp_path / 'p.csv'}'")
    w.execute(f"COPY K FROM '{tmp_path / 'k.csv'}'")
    yield db, w, r
    db.close()


COUNT = "MATCH (a:P)-[:K]->(b:P) WHERE b.v > 5 RETURN count(*)"


def expected(values):
    return sum(1 for i in range(N) if target(i) in values and values[target(i)] > 5)


def test_whole_table_condition_reads_the_snapshot(graph):
    db, w, r = graph
    committed = {i: value(i) for i in range(N)}
    assert r.execute(COUNT).get_all() == [[expected(committed)]]
    w.execute("BEGIN TRANSACTION")
    # Nodes of the second group: ids 69000.. raised, 69990.. deleted.
    w.execute("MATCH (p:P) WHERE p.id >= 69000 AND p.id < 69500 SET p.v = 9")
    w.execute("MATCH (p:P) WHERE p.id >= 69990 DETACH DELETE p")
    changed = dict(committed)
    for i in range(69000, 69500):
        changed[i] = 9
    for i in range(69990, N):
        del changed[i]
    changed_count = sum(1 for i in range(N) if i in changed and target(i) in changed and changed[target(i)] > 5)
    assert r.execute(COUNT).get_all() == [[expected(committed)]]
    assert w.execute(COUNT).get_all() == [[changed_count]]
    w.execute("COMMIT")
    assert r.execute(COUNT).get_all() == [[changed_count]]
