"""Database and Connection: opening, closing, argument checks, use counters
and translation errors. Nothing here needs a statement to execute."""
import inspect
import os
import subprocess
import sys

import pytest

import tolv
from tolv import Connection, Database, QueryResult

OPEN_ELSEWHERE = "import sys, tolv\ntolv.Database(sys.argv[1]).close()\n"


def open_in_other_process(path):
    """(exit code, stderr) of a child process that opens and closes `path`."""
    child = subprocess.run([sys.executable, "-c", OPEN_ELSEWHERE, path], capture_output=True, text=True,
                           env=os.environ.copy(), timeout=60)
    return child.returncode, child.stderr


@pytest.fixture
def conn():
    db = Database(":memory:")
    yield Connection(db)
    db.close()


def test_memory_path_is_exact(tmp_path, monkeypatch):
    Database(":memory:").close()
    monkeypatch.chdir(tmp_path)
    Database(":MEMORY:").close()
    assert (tmp_path / ":MEMORY:").is_dir()


def test_uncreatable_path_raises_value_error(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("not a directory")
    path = str(blocker / "db")
    with pytest.raises(ValueError) as info:
        Database(path)
    assert str(info.value).startswith(f"Cannot open Tolv database at {path}: ")


# The system calls would cut such a path at its NUL and create, lock and
# open the shorter folder; the open is refused before anything is made.
@pytest.mark.parametrize("path", ["db\0other", "db\0", "\0", ":memory:\0x"])
def test_path_with_a_nul_is_refused_before_anything_is_created(tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError) as info:
        Database(path)
    assert str(info.value) == f"Cannot open Tolv database at {path}: the path holds a NUL byte"
    assert os.listdir(tmp_path) == []


# An error that quotes a text holding a NUL keeps what follows it.
@pytest.mark.parametrize("statement, message", [
    ("COPY T FROM 'x.csv\0junk'", "Bind error: File 'x.csv\0junk' not found"),
    ("RETURN error('a\0b') AS e", "Execute error: a\0b"),
    ("RETURN 1 AS a\0", "= expected"),
])
def test_error_text_keeps_what_follows_a_nul(conn, tmp_path, monkeypatch, statement, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "x.csv").write_text("id\n1\n")
    conn.execute("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))")
    with pytest.raises(RuntimeError) as info:
        conn.execute(statement)
    assert message in str(info.value)
    assert conn.execute("MATCH (t:T) RETURN count(*)").get_all() == [[0]]


def test_close_releases_the_lock_and_closes_idle_connections(tmp_path):
    path = str(tmp_path / "db")
    db = Database(path)
    conn = Connection(db)
    code, err = open_in_other_process(path)
    assert code != 0 and "is already open by another process" in err
    assert db.close() is None
    assert db.close() is None
    assert repr(db) == "<tolv.Database>"
    with pytest.raises(ValueError, match="^Database is closed$"):
        Connection(db)
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        conn.query("RETURN 1")
    assert open_in_other_process(path) == (0, "")
    again = Database(path)
    Connection(again)
    again.close()


def test_closed_connection(conn):
    assert repr(conn) == "<tolv.Connection>"
    assert conn.close() is None
    assert conn.close() is None
    assert repr(conn) == "<tolv.Connection>"
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        conn.query("RETURN 1")
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        conn.execute("INSTALL x", {"a": 1})
    # Texts without statements answer before the closed check; translation
    # failures come before it too.
    empty = conn.query(" ; \n;")
    assert not empty and len(empty) == 0 and empty.get_all() == []
    with pytest.raises(RuntimeError, match="^REL TABLE body must start with FROM, got: since INT64$"):
        conn.query("CREATE REL TABLE Knows(since INT64)")


def test_connection_outlives_a_freed_database():
    db = Database(":memory:")
    conn = Connection(db)
    del db
    assert not conn.query("INSTALL x")


def test_empty_and_skipped_texts_give_empty_results(conn):
    for text in ["", " ; ", "INSTALL x", "uninstall y; LOAD EXTENSION z"]:
        result = conn.query(text)
        assert (bool(result), len(result), result.get_column_names(), result.get_next(), result.get_all()) == \
            (False, 0, [], None, [])
        assert not result.has_next()


@pytest.mark.parametrize(
    "cypher, message",
    [
        ("CREATE REL TABLE Knows(since INT64)", "REL TABLE body must start with FROM, got: since INT64"),
        ("DROP TABLE T CASCADE", "Cannot translate DROP TABLE: unexpected trailing content:  CASCADE"),
        ("CREATE NODE TABLE T (id INT64) x", "Cannot translate CREATE NODE TABLE: unexpected trailing content: x"),
        ("ALTER TABLE T ADD score DEFAULT 1", "Cannot translate ALTER TABLE T ADD score: missing type"),
        ("CALL show_tables", "CALL is missing '(': "),
        ("CREATE VECTOR INDEX IF NOT EXISTS idx ON (Doc.emb) WITH (metric=l2, dims=3)",
         "CREATE VECTOR INDEX idx without Moru FOR/ON/OPTIONS shape cannot be made idempotent"),
        ("CALL create_vector_index('Doc', '', 'emb')",
         "CALL create_vector_index: expected positional string argument at index 1"),
        # The last statement's failure stops the call before anything runs.
        ("INSTALL x; DROP TABLE T CASCADE", "Cannot translate DROP TABLE: unexpected trailing content:  CASCADE"),
    ],
)
def test_translation_errors(conn, cypher, message):
    with pytest.raises(RuntimeError) as info:
        conn.query(cypher)
    assert str(info.value) == message


def test_argument_errors(conn):
    with pytest.raises(TypeError):
        Database()
    with pytest.raises(TypeError):
        Database(":memory:", mode="r")
    Database(path=":memory:").close()
    with pytest.raises(TypeError, match="argument 'path'"):
        Database(b":memory:")
    with pytest.raises(TypeError, match="argument 'database'"):
        Connection("db")
    with pytest.raises(TypeError, match="argument 'cypher'"):
        conn.query(1)
    with pytest.raises(TypeError, match="argument 'params'"):
        conn.execute("RETURN 1", [1])
    with pytest.raises(TypeError):
        QueryResult()
    assert not conn.execute(cypher="INSTALL x", params=None)


def test_execute_without_params_is_query(conn):
    def outcome(call):
        try:
            return call().get_all()
        except RuntimeError as error:
            return str(error)

    expected = outcome(lambda: conn.query("RETURN $x"))
    assert outcome(lambda: conn.execute("RETURN $x")) == expected
    assert outcome(lambda: conn.execute("RETURN $x", None)) == expected
    assert outcome(lambda: conn.execute("RETURN $x", {})) == expected


def test_signatures_and_documentation():
    assert Database.__text_signature__ == "(path)"
    assert Connection.__text_signature__ == "(database)"
    params = inspect.signature(Connection.execute).parameters
    assert list(params) == ["self", "cypher", "params"] and params["params"].default is None
    for method, signature in [(Database.close, "($self)"), (Connection.query, "($self, cypher)"),
                              (Connection.close, "($self)"), (QueryResult.rows_as_dict, "($self, state)"),
                              (QueryResult.get_column_names, "($self)"), (QueryResult.has_next, "($self)"),
                              (QueryResult.get_next, "($self)"), (QueryResult.get_all, "($self)"),
                              (QueryResult.close, "($self)")]:
        assert method.__text_signature__ == signature, method
    assert Connection.__doc__ == "`tolv.Connection` — eksekusi Cypher terhadap sebuah `Database`."
    assert Connection.query.__doc__ == "`query(cypher: str)` — eksekusi tanpa parameter."
    assert QueryResult.__doc__ == "`tolv.QueryResult` — hasil query dengan surface kompatibel moru."
    assert QueryResult.get_all.__doc__ == "Ambil seluruh sisa baris sebagai `list` (dict bila `rows_as_dict(True)`)."
    assert (Database.__module__, Connection.__module__, QueryResult.__module__) == ("tolv", "tolv", "tolv")


class Hook:
    """A parameter value whose float conversion runs `action` once."""

    def __init__(self, action):
        self.action = action
        self.seen = None

    def __float__(self):
        try:
            self.action()
        except RuntimeError as error:
            self.seen = str(error)
        return 1.5


def test_close_from_inside_execute_is_refused_and_the_call_goes_on(conn):
    hook = Hook(conn.close)
    assert not conn.execute("INSTALL x", {"v": hook})
    assert hook.seen == "Already borrowed"
    assert not conn.query("INSTALL x")  # still open


def test_database_close_leaves_a_busy_connection_open(tmp_path):
    path = str(tmp_path / "db")
    db = Database(path)
    busy = Connection(db)
    idle = Connection(db)
    hook = Hook(db.close)
    assert not busy.execute("INSTALL x", {"v": hook})
    assert hook.seen is None
    with pytest.raises(RuntimeError, match="^Connection is closed$"):
        idle.query("INSTALL x")
    assert not busy.query("INSTALL x")
    code, _ = open_in_other_process(path)
    assert code != 0  # the busy connection still holds the database
    busy.close()
    assert open_in_other_process(path) == (0, "")
