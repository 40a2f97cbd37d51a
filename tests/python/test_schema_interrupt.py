"""Ctrl-C during a schema statement: a KeyboardInterrupt from execute always
means the statement was undone. CREATE FTS INDEX and CREATE VECTOR INDEX
stop at any of their interrupt checks (before the build, while the full-text
build splits documents, after the build) and take the index back; ALTER
TABLE ADD looks before it starts. Each case holds the statement at a known
check (`tolv._hold_at_poll`) and sends SIGINT only once it is held."""

import subprocess
import sys
import textwrap

import pytest

from sigint_hold import SIGINT_WHEN_HELD

CHILD = textwrap.dedent(
    """
    import sys

    statement, poll, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    conn.execute("CREATE NODE TABLE Doc(id INT64, s STRING, v DOUBLE[], PRIMARY KEY(id))")
    conn.execute("UNWIND range(1, 20000) AS i CREATE (:Doc {id: i, s: 'word ' + cast_string(i), v: [1.0, i * 1.0]})")
    texts = {
        "fts": "CREATE FTS INDEX f ON (Doc.s)",
        "vector": "CREATE VECTOR INDEX vi ON (Doc.v) WITH (metric = cosine, dims = 2)",
        "alter": "ALTER TABLE Doc ADD extra INT64",
    }
    # Whether the statement's object exists.
    probes = {
        "fts": "MATCH (d:Doc) USING FTS INDEX f('word') RETURN count(*)",
        "vector": "CALL vector_similarity_scan('Doc', 'v', [1.0, 2.0], 1) RETURN count(*)",
        "alter": "MATCH (d:Doc) RETURN count(d.extra)",
    }

    sigint_when_held(poll)
    try:
        conn.execute(texts[statement])
        print("finished")
    except KeyboardInterrupt:
        print("interrupted")
    tolv._hold_at_poll(0, "/dev/null")

    def present(conn):
        try:
            conn.execute(probes[statement]).get_all()
            return "present"
        except RuntimeError:
            return "absent"

    print(present(conn))
    conn.close()
    # As a new process finds it after a reopen.
    print(present(tolv.Connection(tolv.Database(folder + "/db"))))
    """
)


def run_child(statement, poll, folder):
    out = subprocess.run([sys.executable, "-c", SIGINT_WHEN_HELD + CHILD, statement, str(poll), str(folder)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


# Checks, in order: the statement's start (1: it never starts, as before),
# the schema statement's own check before it changes anything (2), then (full-text) one per block of 512
# documents while they are split into terms (40 blocks: checks 3 to 42)
# and the check after the build (43); (vector) the check after the build.
@pytest.mark.parametrize("statement,poll", [
    ("fts", 2), ("fts", 3), ("fts", 20), ("fts", 43),
    ("vector", 2), ("vector", 3),
    ("alter", 2),
])
def test_a_keyboard_interrupt_means_the_schema_statement_was_undone(tmp_path, statement, poll):
    assert run_child(statement, poll, tmp_path) == ["interrupted", "absent", "absent"]


def test_the_index_is_made_again_after_an_interrupted_build(tmp_path):
    code = CHILD.replace('print(present(conn))', 'conn.execute(texts[statement]); print(present(conn))')
    out = subprocess.run([sys.executable, "-c", SIGINT_WHEN_HELD + code, "fts", "20", str(tmp_path)], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["interrupted", "present", "present"]
