"""Neighbours come out in adjacency order when no ORDER BY is given: edge
order for a loaded or copied table, and a list changed afterwards keeps its
order, with a new edge, or one a rollback puts back, at its end. Checked on
a reopened table through deletes, a rollback, a COPY and a second reopen."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution

NODES = 40


def write_csv(path, header, rows):
    with open(path, "w") as f:
        f.write(header + "\n")
        f.writelines(",".join(str(v) for v in row) + "\n" for row in rows)


def neighbours(conn, node, forward=True):
    step = "-[k:K]->" if forward else "<-[k:K]-"
    return [tuple(r) for r in conn.query(f"MATCH (a:P {{id: {node}}}){step}(b:P) RETURN b.id, k.n").get_all()]


def everything(conn):
    return {(node, forward): neighbours(conn, node, forward) for node in range(NODES) for forward in (True, False)}


def test_adjacency_order_through_reopen_delete_rollback_and_copy(tmp_path):
    path = str(tmp_path / "db")
    nodes = str(tmp_path / "nodes.csv")
    first = str(tmp_path / "first.csv")
    second = str(tmp_path / "second.csv")
    write_csv(nodes, "id", [(i,) for i in range(NODES)])
    edges = [((k * 7) % NODES, (k * 11 + 3) % NODES, k) for k in range(400)]
    write_csv(first, "from,to,n", edges)
    more = [((k * 3) % NODES, (k * 13 + 1) % NODES, 1000 + k) for k in range(300)]
    write_csv(second, "from,to,n", more)

    # The model: each node's lists as (other id, n) in order.
    out = {i: [] for i in range(NODES)}
    into = {i: [] for i in range(NODES)}

    def enter(a, b, n):
        out[a].append((b, n))
        into[b].append((a, n))

    def remove(n):
        for lists in (out, into):
            for pairs in lists.values():
                pairs[:] = [p for p in pairs if p[1] != n]

    def expected():
        return {(node, forward): (out if forward else into)[node] for node in range(NODES) for forward in (True, False)}

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.query("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.query("CREATE REL TABLE K(FROM P TO P, n INT64)")
    conn.query(f"COPY P FROM '{nodes}'")
    conn.query(f"COPY K FROM '{first}'")
    for a, b, n in edges:
        enter(a, b, n)
    conn.query("CHECKPOINT")
    db.close()

    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert everything(conn) == expected()
    # Deleted edges leave their lists; a rolled-back delete puts its edge
    # back at the end of both lists.
    conn.query("MATCH ()-[k:K]->() WHERE k.n % 9 = 4 DELETE k")
    for n in range(4, 400, 9):
        remove(n)
    conn.query("BEGIN TRANSACTION")
    conn.query("MATCH ()-[k:K]->() WHERE k.n IN [14, 15, 70, 302] DELETE k")
    conn.query("ROLLBACK")
    for n in (14, 15, 70, 302):
        a, b, _ = edges[n]
        remove(n)
        enter(a, b, n)
    conn.query("MATCH (a:P {id: 5}), (b:P {id: 6}) CREATE (a)-[:K {n: 999}]->(b)")
    enter(5, 6, 999)
    assert everything(conn) == expected()
    # A COPY into the changed table follows every list's edges so far.
    conn.query(f"COPY K FROM '{second}'")
    for a, b, n in more:
        enter(a, b, n)
    assert everything(conn) == expected()
    conn.query("CHECKPOINT")
    db.close()

    # After a reload each list is in edge order.
    for lists in (out, into):
        for pairs in lists.values():
            pairs.sort(key=lambda p: (p[1] >= 1000, p[1] == 999, p[1]))
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    assert everything(conn) == expected()
    db.close()
