"""Concurrency suite: threads on their own connections move amounts between
accounts and increment counters with read-then-write transactions,
retrying on write conflicts; nothing may be lost or made up.

TOLV_CONCURRENCY_SECONDS sets how long each workload runs (short by
default; `make concurrency-test` runs them for minutes)."""
import os
import random
import threading
import time

import pytest

import tolv

SECONDS = float(os.environ.get("TOLV_CONCURRENCY_SECONDS", "1.5"))
THREADS = 4
ACCOUNTS = 6


def transaction(conn, body):
    """Runs `body(conn)` in an explicit transaction, again after a conflict."""
    while True:
        conn.execute("BEGIN TRANSACTION")
        try:
            result = body(conn)
            conn.execute("COMMIT")
            return result
        except RuntimeError as error:
            if "write conflict" not in str(error):
                raise
            try:
                conn.execute("ROLLBACK")
            except RuntimeError:
                pass  # the failed commit already rolled back


def run_threads(target):
    stop = time.monotonic() + SECONDS
    errors = []

    def guarded(i):
        try:
            target(i, stop)
        except BaseException as error:  # reported by the test
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


@pytest.fixture
def db(tmp_path):
    db = tolv.Database(str(tmp_path / "d"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE A(id INT64, balance INT64, PRIMARY KEY(id))")
    for i in range(ACCOUNTS):
        conn.execute(f"CREATE (:A {{id: {i}, balance: 100}})")
    yield db
    db.close()


def balance(conn, i):
    return conn.execute(f"MATCH (a:A) WHERE a.id = {i} RETURN a.balance").get_all()[0][0]


def test_transfers_keep_the_total_and_increments_are_never_lost(db):
    done = [0] * THREADS

    def worker(i, stop):
        conn, rng = tolv.Connection(db), random.Random(i)
        while time.monotonic() < stop:
            src, dst = rng.sample(range(ACCOUNTS), 2)
            amount = rng.randrange(1, 10)

            def move(c):
                # Read, then write what was read: a lost update would make
                # money appear or vanish.
                s, d = balance(c, src), balance(c, dst)
                c.execute(f"MATCH (a:A) WHERE a.id = {src} SET a.balance = {s - amount}")
                c.execute(f"MATCH (a:A) WHERE a.id = {dst} SET a.balance = {d + amount}")

            transaction(conn, move)
            done[i] += 1

    run_threads(worker)
    conn = tolv.Connection(db)
    assert sum(r[0] for r in conn.execute("MATCH (a:A) RETURN a.balance").get_all()) == 100 * ACCOUNTS
    assert sum(done) > 0


def test_read_then_write_increments(db):
    done = [0] * THREADS

    def worker(i, stop):
        conn = tolv.Connection(db)
        while time.monotonic() < stop:
            def bump(c):
                v = balance(c, 0)
                c.execute(f"MATCH (a:A) WHERE a.id = 0 SET a.balance = {v + 1}")

            transaction(conn, bump)
            done[i] += 1

    run_threads(worker)
    assert balance(tolv.Connection(db), 0) == 100 + sum(done)


def test_rolled_back_writes_leave_committed_values(db):
    def worker(i, stop):
        conn, rng = tolv.Connection(db), random.Random(i)
        while time.monotonic() < stop:
            a = rng.randrange(ACCOUNTS)
            try:
                conn.execute("BEGIN TRANSACTION")
                conn.execute(f"MATCH (x:A) WHERE x.id = {a} SET x.balance = -1")
            except RuntimeError as error:
                assert "write conflict" in str(error)
            conn.execute("ROLLBACK")

    run_threads(worker)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (a:A) RETURN a.balance").get_all() == [[100]] * ACCOUNTS
