"""EXPORT DATABASE names its data files relative to the export folder, so a
folder that was moved, or is imported from another working directory,
imports; an IMPORT that fails leaves the database as it was, and runs again
once the fault is gone."""

import os

import pytest

import tolv


def source_connection():
    conn = tolv.Connection(tolv.Database(":memory:"))
    conn.execute("CREATE NODE TABLE T(id SERIAL, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE U(k INT64, PRIMARY KEY(k))")
    conn.execute("CREATE REL TABLE R(FROM T TO U, w INT64)")
    conn.execute("CREATE (t:T {name: 'it\\'s  here'})-[:R {w: 5}]->(u:U {k: 7})")
    return conn


def rows(conn):
    return (conn.execute("MATCH (t:T) RETURN t.id, t.name").get_all()
            + conn.execute("MATCH (t:T)-[r:R]->(u:U) RETURN t.id, r.w, u.k").get_all())


@pytest.mark.parametrize("move", ["renamed", "other_working_directory"])
def test_a_moved_export_imports(tmp_path, monkeypatch, move):
    (tmp_path / "work").mkdir()
    (tmp_path / "elsewhere").mkdir()
    monkeypatch.chdir(tmp_path / "work")
    source = source_connection()
    source.execute("EXPORT DATABASE 'a'")
    folder = tmp_path / "work" / "a"
    if move == "renamed":
        folder = folder.rename(tmp_path / "work" / "b")
    else:
        monkeypatch.chdir(tmp_path / "elsewhere")
    target = tolv.Connection(tolv.Database(":memory:"))
    target.execute(f"IMPORT DATABASE '{folder}'")
    assert rows(target) == rows(source) == [[0, "it's  here"], [0, 5, 7]]


def test_a_failed_import_leaves_the_database_as_it_was(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    source_connection().execute("EXPORT DATABASE 'a'")
    os.rename(tmp_path / "a" / "R.csv", tmp_path / "R.kept")
    target = tolv.Connection(tolv.Database(":memory:"))
    with pytest.raises(RuntimeError, match="R.csv"):
        target.execute("IMPORT DATABASE 'a'")
    assert target.execute("CALL show_tables() RETURN *").get_all() == []
    os.rename(tmp_path / "R.kept", tmp_path / "a" / "R.csv")
    target.execute("IMPORT DATABASE 'a'")
    assert rows(target) == [[0, "it's  here"], [0, 5, 7]]
