"""A read statement run again by parameter runs its cached plan: the plan
follows schema statements made on another connection, and each run reads
the snapshot of its own start."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import tolv
from sigint_hold import SIGINT_WHEN_HELD

ONE_HOP = "MATCH (a:P)-[:R]->(b:P) WHERE a.id = $k RETURN count(*)"
NAMED = "MATCH (p:P) WHERE p.id = $k RETURN p.c"


# The key-bound count runs again at once only where plan fields are not
# checked (conftest checks them): the children that show it run without.
UNCHECKED = dict(os.environ, TOLV_CHECK_PLAN_FIELDS="0")


def made_pair(db):
    a, b = tolv.Connection(db), tolv.Connection(db)
    b.execute("CREATE NODE TABLE P(id INT64, b STRING, c STRING, PRIMARY KEY(id))")
    b.execute("CREATE REL TABLE R(FROM P TO P)")
    for i in range(1, 4):
        b.execute("CREATE (:P {id: $i, b: $b, c: $c})", {"i": i, "b": f"b{i}", "c": f"c{i}"})
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id > 1 CREATE (x)-[:R]->(y)")
    return a, b


@pytest.fixture
def pair(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    yield made_pair(db)
    db.close()


def test_cached_read_follows_schema_statements_of_another_connection(pair):
    a, b = pair
    assert a.execute(NAMED, {"k": 1}).get_all() == [["c1"]]
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    # The dropped column moves "c" to the place "b" had.
    b.execute("ALTER TABLE P DROP b")
    assert a.execute(NAMED, {"k": 2}).get_all() == [["c2"]]
    # A dropped table fails the cached statement as it fails a new text,
    # and the connection stays usable.
    b.execute("DROP TABLE R")
    with pytest.raises(RuntimeError) as cached:
        a.execute(ONE_HOP, {"k": 1})
    with pytest.raises(RuntimeError) as fresh:
        a.execute(ONE_HOP.replace("$k", "1"))
    assert str(cached.value) == str(fresh.value)
    assert a.execute(NAMED, {"k": 3}).get_all() == [["c3"]]
    # Made again, the table is read as the new one.
    b.execute("CREATE REL TABLE R(FROM P TO P)")
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id = 1 CREATE (x)-[:R]->(y)")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[1]]


def test_cached_read_sees_only_what_committed_before_it_began(pair):
    a, b = pair
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    b.execute("BEGIN TRANSACTION")
    b.execute("MATCH (x:P), (y:P) WHERE x.id = 1 AND y.id = 1 CREATE (x)-[:R]->(y)")
    b.execute("MATCH (p:P) WHERE p.id = 3 SET p.c = 'new'")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[2]]
    assert a.execute(NAMED, {"k": 3}).get_all() == [["c3"]]
    b.execute("COMMIT")
    assert a.execute(ONE_HOP, {"k": 1}).get_all() == [[3]]
    assert a.execute(NAMED, {"k": 3}).get_all() == [["new"]]


def test_each_call_passes_only_its_own_values():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    both = "RETURN $x AS x, $y AS y"
    assert conn.execute(both, {"x": 1, "y": 2}).get_all() == [[1, 2]]
    # No value carries over from the call before.
    with pytest.raises(RuntimeError, match=r"Missing parameter \$y"):
        conn.execute(both, {"x": 3})
    assert conn.execute(both, {"y": "b", "x": [1.5]}).get_all() == [[[1.5], "b"]]
    assert conn.execute(both, {"x": 5, "y": None}).get_all() == [[5, None]]
    db.close()


# Counts of ONE_HOP by key, as connection "a" sees them after each step's
# statements (by "a" or "b"); "a" asks with the key written into the text
# and passed as a value alike (a value of the same name again runs the
# count at once, while nothing else needs the general path).
HOP_STEPS = [
    ("as made", [], {1: 2, 2: 0, 4: 0, -1: 0}),
    ("own transaction writes", [("a", "BEGIN TRANSACTION"),
                                ("a", "MATCH (x:P), (y:P) WHERE x.id = 2 AND y.id = 3 CREATE (x)-[:R]->(y)")],
     {1: 2, 2: 1}),
    ("another connection commits", [("b", "MATCH (x:P) WHERE x.id = 1 CREATE (x)-[:R]->(x)")], {1: 2, 2: 1}),
    ("own transaction commits", [("a", "COMMIT")], {1: 3, 2: 1}),
    # The key map follows the stored keys: key 1 names the second node
    # until "b" ends, while "a" still sees it as the first node's.
    ("another connection moves a key onto another node",
     [("b", "BEGIN TRANSACTION"), ("b", "MATCH (p:P) WHERE p.id = 1 SET p.id = 10"),
      ("b", "MATCH (p:P) WHERE p.id = 2 SET p.id = 1")], {1: 3, 2: 1, 10: 0}),
    ("another connection rolls back", [("b", "ROLLBACK")], {1: 3, 2: 1, 10: 0}),
    ("schema moves", [("b", "ALTER TABLE P ADD d INT64")], {1: 3, 2: 1, 4: 0}),
]


def hop_step_mismatches(a, b):
    """The (step, key, answer by value, answer as written) of every count
    that differs from HOP_STEPS, after which values the count does not
    take: one out of range, one of another name."""
    by_name, out = {"a": a, "b": b}, []
    for step, statements, counts in HOP_STEPS:
        for name, text in statements:
            by_name[name].execute(text)
        for k, count in counts.items():
            by_value = a.execute(ONE_HOP, {"k": k}).get_all()
            written = a.execute(ONE_HOP.replace("$k", str(k))).get_all()
            if by_value != [[count]] or written != [[count]]:
                out.append((step, k, by_value, written))
    for params in ({"k": 2**63}, {"j": 1}):
        try:
            a.execute(ONE_HOP, params)
            out.append(("no error", params))
        except (ValueError, RuntimeError) as e:
            out.append((type(e).__name__, str(e)))
    return out


STEPS_CHILD = textwrap.dedent(
    """
    import sys
    sys.path.insert(0, sys.argv[2])
    import tolv, test_cached_reads as t
    db = tolv.Database(sys.argv[1] + "/db")
    print(t.hop_step_mismatches(*t.made_pair(db)))
    """
)
ERRORS = [("ValueError", "Parameter 'k' is out of range for INT64"),
          ("RuntimeError", "Missing parameter $k — provide it via params= dict")]


def test_a_count_run_again_by_key_answers_as_the_key_written_in(pair, tmp_path):
    # Here on the general path, in the child run again at once.
    assert hop_step_mismatches(*pair) == ERRORS
    (tmp_path / "child").mkdir()
    here = str(pathlib.Path(__file__).parent)
    child = subprocess.run([sys.executable, "-c", STEPS_CHILD, str(tmp_path / "child"), here], capture_output=True,
                           text=True, timeout=300, env=UNCHECKED)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == repr(ERRORS)


HELD_WRITE = SIGINT_WHEN_HELD + textwrap.dedent(
    """
    import sys
    folder = sys.argv[1]
    db = tolv.Database(folder + "/db")
    writer, reader = tolv.Connection(db), tolv.Connection(db)
    writer.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    writer.execute("CREATE REL TABLE R(FROM P TO P)")
    writer.execute("CREATE (x:P {id: -1, name: 'a'})-[:R]->(y:P {id: -2, name: 'b'})")
    HOP = "MATCH (a:P)-[:R]->(b:P) WHERE a.id = $k RETURN count(*)"
    for _ in range(3):
        reader.execute(HOP, {"k": -1})

    # Held inside the COPY (its turn and its table taken), the write waits
    # for SIGINT, which a thread sends only after the reader has counted
    # beside it: a count waiting with the interpreter lock held for what the
    # write holds would keep that thread from ever sending it.
    held, counted = threading.Event(), threading.Event()
    seen = []

    def read():
        held.wait()
        seen.extend(reader.execute(HOP, {"k": -1}).get_all()[0][0] for _ in range(20))
        counted.set()

    read_end, write_end = os.pipe()
    tolv._hold_at_poll(int(sys.argv[2]), f"/dev/fd/{write_end}")

    def send():
        os.read(read_end, 5)
        held.set()
        counted.wait()
        os.kill(os.getpid(), signal.SIGINT)

    threads = [threading.Thread(target=read), threading.Thread(target=send)]
    for t in threads:
        t.start()
    try:
        writer.execute(f"COPY P FROM '{folder}/rows.csv'")
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    for t in threads:
        t.join()
    print(set(seen), writer.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
    """
)


@pytest.mark.parametrize("poll", [3, 6])
def test_a_count_run_again_beside_a_held_write_leaves_other_threads_running(tmp_path, poll):
    with open(tmp_path / "rows.csv", "w") as out:
        out.write("id,name\n" + "".join(f"{i},n{i}\n" for i in range(200_000)))
    out = subprocess.run([sys.executable, "-c", HELD_WRITE, str(tmp_path), str(poll)], capture_output=True, text=True,
                         timeout=300, env=UNCHECKED)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["interrupted", "{1} 2"]
