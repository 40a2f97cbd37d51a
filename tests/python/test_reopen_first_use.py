"""A reopened database reads a rel table's pages and a node table's rows,
and builds adjacency lists and key maps, on first use rather than at open. Whatever comes first after
the open (a read, an expansion, a key lookup, a write) and however many
connections come at once, the answers are those of the data; a damaged
page fails the statements that read it, with the open's page error."""
import shutil
import threading

import pytest

import tolv

NODES = 9_000  # three node groups
EDGES = 70_000  # two rel chunks


def src_of(i):
    return i % NODES


def dst_of(i):
    return (i * 7 + 3) % NODES


@pytest.fixture(scope="module")
def stored(tmp_path_factory):
    """A checkpointed and closed database, and its content as a model:
    edges by weight (source, destination, tag), names by key."""
    root = tmp_path_factory.mktemp("reopen")
    nodes, edges = root / "p.csv", root / "k.csv"
    nodes.write_text("id,name\n" + "".join(f"{i},n{i}\n" for i in range(NODES)))
    edges.write_text("from,to,w,tag\n" + "".join(f"{src_of(i)},{dst_of(i)},{i},t{i % 10}\n" for i in range(EDGES)))
    path = root / "db"
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64, tag STRING)")
    conn.execute(f"COPY P FROM '{nodes}'")
    conn.execute(f"COPY K FROM '{edges}'")
    conn.execute("CHECKPOINT")
    db.close()
    model = {
        "edges": {i: (src_of(i), dst_of(i), f"t{i % 10}") for i in range(EDGES)},
        "names": {i: f"n{i}" for i in range(NODES)},
    }
    return path, model


def fresh_copy(stored, tmp_path):
    path = tmp_path / "copy"
    shutil.copytree(stored[0], path, ignore=shutil.ignore_patterns("tolv.lock"))
    return str(path), {"edges": dict(stored[1]["edges"]), "names": dict(stored[1]["names"])}


SAMPLE = [0, 1, 4095, 4096, 8191, 8999]  # ends of the node groups


def reads(conn):
    """Every kind of first use: a scan of one property, both expansion
    directions, another property, key lookups."""
    out = {"scan": conn.execute("MATCH ()-[k:K]->() RETURN count(*), sum(k.w)").get_all()}
    for x in SAMPLE:
        out[("out", x)] = conn.execute("MATCH (a:P {id: $x})-[k:K]->(b) RETURN k.w, b.id ORDER BY k.w", {"x": x}).get_all()
        out[("in", x)] = conn.execute("MATCH (a:P {id: $x})<-[k:K]-(b) RETURN k.w, b.id ORDER BY k.w", {"x": x}).get_all()
        out[("name", x)] = conn.execute("MATCH (a:P) WHERE a.id = $x RETURN a.name", {"x": x}).get_all()
    out["tag"] = conn.execute("MATCH ()-[k:K]->() WHERE k.tag = 't3' RETURN count(*)").get_all()
    return out


def expected(model):
    edges, names = model["edges"], model["names"]
    out = {"scan": [[len(edges), sum(edges)]]}
    for x in SAMPLE:
        out[("out", x)] = sorted([w, d] for w, (s, d, _) in edges.items() if s == x)
        out[("in", x)] = sorted([w, s] for w, (s, d, _) in edges.items() if d == x)
        out[("name", x)] = [[names[x]]] if x in names else []
    out["tag"] = [[sum(1 for _, _, t in edges.values() if t == "t3")]]
    return out


def write(conn, model):
    """A new edge, an edge deleted, a property set, a key moved."""
    conn.execute("MATCH (a:P {id: 4096}), (b:P {id: 8999}) CREATE (a)-[:K {w: -1, tag: 't3'}]->(b)")
    model["edges"][-1] = (4096, 8999, "t3")
    conn.execute("MATCH (:P {id: 1})-[k:K]->() WHERE k.w = 9001 DELETE k")
    del model["edges"][9001]
    conn.execute("MATCH ()-[k:K]->() WHERE k.w = 65537 SET k.tag = 't3'")
    model["edges"][65537] = model["edges"][65537][:2] + ("t3",)
    conn.execute("MATCH (a:P {id: 4095}) SET a.id = 20000")
    model["names"][20000] = model["names"].pop(4095)
    model["edges"] = {w: (20000 if s == 4095 else s, 20000 if d == 4095 else d, t)
                      for w, (s, d, t) in model["edges"].items()}


@pytest.mark.parametrize("order", ["read first", "write first"])
def test_reopened_tables_read_write_expand_and_look_up_in_either_order(stored, tmp_path, order):
    path, model = fresh_copy(stored, tmp_path)
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    if order == "read first":
        assert reads(conn) == expected(model)
    write(conn, model)
    assert reads(conn) == expected(model)
    db.close()
    # The writes reach the files; the next open reads them back.
    db = tolv.Database(path)
    assert reads(tolv.Connection(db)) == expected(model)
    db.close()


def test_connections_meeting_the_first_use_together_see_the_data(stored, tmp_path):
    path, model = fresh_copy(stored, tmp_path)
    want = expected(model)
    db = tolv.Database(path)
    connections = [tolv.Connection(db) for _ in range(6)]
    start = threading.Barrier(len(connections))
    got, failures = [None] * len(connections), []

    def run(n):
        try:
            start.wait()
            got[n] = reads(connections[n])
        except Exception as error:  # reported below, with the others
            failures.append(repr(error))

    threads = [threading.Thread(target=run, args=(n,)) for n in range(len(connections))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    assert all(answer == want for answer in got)
    db.close()


def test_a_damaged_page_fails_the_statements_that_read_it_not_the_open(stored, tmp_path):
    path, model = fresh_copy(stored, tmp_path)
    # The rel table is table 1; its file column 3 is the tag column. The
    # first page's value count no longer matches the metadata.
    with open(f"{path}/col_1_3", "r+b") as f:
        f.write(b"\0" * 8)
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    # What does not read the tag column works.
    assert conn.execute("MATCH (a:P) WHERE a.id = 7 RETURN a.name").get_all() == [["n7"]]
    assert conn.execute("MATCH ()-[k:K]->() RETURN count(*), sum(k.w)").get_all() == [[EDGES, sum(range(EDGES))]]
    errors = []
    for statement in ["MATCH ()-[k:K]->() WHERE k.tag = 't3' RETURN count(*)",
                      "MATCH ()-[k:K]->() WHERE k.tag = 't3' RETURN count(*)",
                      "MATCH (a:P {id: 1}), (b:P {id: 2}) CREATE (a)-[:K {w: 1}]->(b)"]:
        with pytest.raises(RuntimeError) as failed:
            conn.execute(statement)
        errors.append(str(failed.value))
    assert errors[0] == "page: persistence I/O error: column file col_1_3 page 0 holds 0 values, its metadata records 256"
    assert errors == [errors[0]] * 3
    # The refused write left the table as it was.
    assert conn.execute("MATCH ()-[k:K]->() RETURN count(*)").get_all() == [[EDGES]]
    db.close()


def test_a_large_table_read_in_ranges_gives_its_data_and_its_first_damaged_page(tmp_path):
    """Past 2^20 edges a column's pages are read in ranges side by side:
    deleted edges on either side of a range's edge are counted once, and
    of several damaged pages the first (by column, then page) is named."""
    edges = (1 << 20) + 3000
    data = tmp_path / "k.csv"
    data.write_text("from,to,w\n" + "".join(f"{i % 50},{i % 7},{i}\n" for i in range(edges)))
    path = tmp_path / "db"
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.execute("UNWIND range(0, 49) AS i CREATE (:P {id: i})")
    conn.execute(f"COPY K FROM '{data}'")
    gone = [(1 << 20) - 1, 1 << 20, edges - 1]
    conn.execute("MATCH ()-[k:K]->() WHERE k.w IN $gone DELETE k", {"gone": gone})
    conn.execute("CHECKPOINT")
    db.close()
    live = [[edges - len(gone), sum(range(edges)) - sum(gone)]]
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    assert conn.execute("MATCH ()-[k:K]->() RETURN count(*), sum(k.w)").get_all() == live
    assert conn.execute("MATCH (:P {id: 3})-[k:K]->() RETURN count(*)").get_all() == [
        [sum(1 for i in range(edges) if i % 50 == 3 and i not in gone)]]
    db.close()

    page = 8192  # 256 endpoints a page: row 2^20 opens page 4096
    cases = [
        ({"col_1_0": [4100, 4000]}, "col_1_0 page 4000"),
        ({"col_1_1": [4000], "col_1_0": [4100]}, "col_1_0 page 4100"),
        ({"col_1_2": [4100, 10]}, "col_1_2 page 10"),
    ]
    for damaged, named in cases:
        copy = tmp_path / "copy"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(path, copy, ignore=shutil.ignore_patterns("tolv.lock"))
        for name, pages in damaged.items():
            with open(copy / name, "r+b") as f:
                for p in pages:
                    f.seek(p * page)
                    f.write(b"\0" * 8)
        db = tolv.Database(str(copy))
        conn = tolv.Connection(db)
        with pytest.raises(RuntimeError) as failed:
            conn.execute("MATCH ()-[k:K]->() RETURN count(*), sum(k.w)")
        assert str(failed.value) == (f"page: persistence I/O error: column file {named} holds 0 values, "
                                     "its metadata records 256")
        db.close()
