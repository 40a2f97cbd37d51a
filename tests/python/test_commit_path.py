"""Single-row commits: by default each is followed by a checkpoint, and a
table built by such commits counts and scans like any other."""
import os
import signal
import time

import tolv


def open_db(path):
    db = tolv.Database(str(path))
    return db, tolv.Connection(db)


def column_files(path):
    return sorted(p.name for p in path.iterdir() if p.name.startswith("col_"))


def test_every_commit_checkpoints_by_default(tmp_path):
    path = tmp_path / "d"
    db, conn = open_db(path)
    assert conn.execute("CALL current_setting('checkpoint_threshold')").get_all() == [
        ["checkpoint_threshold", "-1"]]
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    for i in range(20):
        conn.execute(f"CREATE (:P {{id: {i}, name: 'n{i}'}})")
        assert (path / "wal.log").stat().st_size == 11, "the commit's checkpoint cut the log"
    conn.execute("MATCH (p:P) WHERE p.id = 7 SET p.name = 'seven'")
    conn.execute("MATCH (p:P) WHERE p.id = 8 DELETE p")
    assert column_files(path) != []
    db.close()
    db, conn = open_db(path)
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[19]]
    assert conn.execute("MATCH (p:P) WHERE p.id IN [7, 8, 9] RETURN p.id, p.name ORDER BY p.id").get_all() == [
        [7, "seven"], [9, "n9"]]
    db.close()


# count(*) without a filter is answered from the table's live rows; it must
# give what a scan gives under every snapshot.
def test_whole_table_count_matches_the_scan_under_snapshots(tmp_path):
    db, w = open_db(tmp_path / "d")
    r = tolv.Connection(db)
    w.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    for i in range(20):
        w.execute(f"CREATE (:P {{id: {i}}})")
    w.execute("MATCH (p:P) WHERE p.id < 5 DELETE p")
    count = "MATCH (p:P) RETURN count(*)"
    scanned = "MATCH (p:P) WHERE p.id >= 0 RETURN count(*)"

    def both(conn):
        rows = conn.execute(count).get_all()
        assert rows == conn.execute(scanned).get_all()
        return rows[0][0]

    assert both(r) == 15
    r.execute("BEGIN TRANSACTION")
    assert both(r) == 15
    w.execute("CREATE (:P {id: 100})")
    w.execute("MATCH (p:P) WHERE p.id = 10 DELETE p")
    w.execute("BEGIN TRANSACTION")
    w.execute("CREATE (:P {id: 101})")
    w.execute("CREATE (:P {id: 102})")
    assert both(w) == 17, "the writer's own uncommitted rows count for it"
    assert both(r) == 15, "the reader keeps its snapshot"
    w.execute("ROLLBACK")
    assert both(r) == 15
    r.execute("COMMIT")
    assert both(r) == 15
    assert both(w) == 15
    db.close()


# The checkpoint's syncs run on threads kept by the process; a child forked
# after the parent committed has none of them and must still commit (not
# wait on the parent's threads).
def test_a_forked_child_commits(tmp_path):
    db, conn = open_db(tmp_path / "parent")
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    for i in range(3):
        conn.execute(f"CREATE (:P {{id: {i}, name: 'n{i}'}})")
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            child_db, child = open_db(tmp_path / "child")
            child.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
            for i in range(3):
                child.execute(f"CREATE (:P {{id: {i}, name: 'c{i}'}})")
            code = 0 if child.execute("MATCH (p:P) RETURN count(*)").get_all() == [[3]] else 2
            child_db.close()
        finally:
            os._exit(code)
    # A hang guard, far beyond any machine's time for three rows.
    deadline = time.monotonic() + 600
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise AssertionError("the forked child hung in its commit")
        time.sleep(0.05)
    assert os.waitstatus_to_exitcode(status) == 0
    conn.execute("CREATE (:P {id: 3, name: 'n3'})")
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[4]]
    db.close()
    db, conn = open_db(tmp_path / "child")
    assert conn.execute("MATCH (p:P) RETURN p.name ORDER BY p.name").get_all() == [["c0"], ["c1"], ["c2"]]
    db.close()
