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


@pytest.fixture(params=["fresh", "reopened"])
def db(tmp_path, request):
    """The accounts, in tables made by this process or loaded from files."""
    db = tolv.Database(str(tmp_path / "d"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE A(id INT64, balance INT64, PRIMARY KEY(id))")
    for i in range(ACCOUNTS):
        conn.execute(f"CREATE (:A {{id: {i}, balance: 100}})")
    if request.param == "reopened":
        db.close()
        db = tolv.Database(str(tmp_path / "d"))
    yield db
    db.close()


def balance(conn, i):
    return conn.execute(f"MATCH (a:A) WHERE a.id = {i} RETURN a.balance").get_all()[0][0]


def test_transfers_keep_the_total_and_readers_see_only_it(db):
    done = [0] * THREADS
    seen = []

    def worker(i, stop):
        conn, rng = tolv.Connection(db), random.Random(i)
        if i % 2 == 1:
            # Readers: every total a statement sees, in or out of a
            # transaction, is the invariant one.
            while time.monotonic() < stop:
                if rng.random() < 0.5:
                    seen.append(conn.execute("MATCH (a:A) RETURN sum(a.balance)").get_all()[0][0])
                else:
                    conn.execute("BEGIN TRANSACTION")
                    seen.append(sum(balance(conn, a) for a in range(ACCOUNTS)))
                    conn.execute("COMMIT")
            return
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
    assert sum(done) > 0 and seen
    anomalies = [t for t in seen if t != 100 * ACCOUNTS]
    assert not anomalies, f"{len(anomalies)} of {len(seen)} reads saw another total"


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


def test_readers_beside_writers_that_roll_back(db):
    seen = []

    def worker(i, stop):
        conn, rng = tolv.Connection(db), random.Random(i)
        if i % 2 == 1:
            while time.monotonic() < stop:
                seen.extend(r[0] for r in conn.execute("MATCH (a:A) RETURN a.balance").get_all())
                seen.append(conn.execute("MATCH (a:A) RETURN count(*)").get_all()[0][0] + 100 - ACCOUNTS)
            return
        while time.monotonic() < stop:
            a = rng.randrange(ACCOUNTS)
            try:
                conn.execute("BEGIN TRANSACTION")
                conn.execute(f"MATCH (x:A) WHERE x.id = {a} SET x.balance = -1")
                conn.execute(f"MATCH (x:A) WHERE x.id = {(a + 1) % ACCOUNTS} DELETE x")
            except RuntimeError as error:
                assert "write conflict" in str(error)
            conn.execute("ROLLBACK")

    run_threads(worker)
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (a:A) RETURN a.balance").get_all() == [[100]] * ACCOUNTS
    # Readers never saw a value or a deletion that was rolled back.
    assert seen and set(seen) == {100}


DOCS, RED = 8, 3


@pytest.fixture(params=["fresh", "reopened"])
def docs(tmp_path, request):
    """Documents under a full-text and a vector index, each the end of one
    edge, in tables made by this process or loaded from files."""
    db = tolv.Database(str(tmp_path / "d"))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE Doc(id INT64, body STRING, emb FLOAT[2], PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE Next(FROM Doc TO Doc)")
    for i in range(DOCS):
        conn.execute(f"CREATE (:Doc {{id: {i}, body: '{'red' if i < RED else 'blue'} doc', emb: [{float(i)}, 0.0]}})")
    conn.execute(f"MATCH (a:Doc), (b:Doc) WHERE b.id = (a.id + 1) % {DOCS} CREATE (a)-[:Next]->(b)")
    conn.execute("CREATE FTS INDEX body_index ON (Doc.body)")
    conn.execute("CREATE VECTOR INDEX emb_index ON (Doc.emb) WITH (metric = l2, dims = 2)")
    if request.param == "reopened":
        db.close()
        db = tolv.Database(str(tmp_path / "d"))
    yield db
    db.close()


def index_answers(conn):
    """What a statement sees through the full-text index, the vector index
    and an expansion: unchanged by any whole swap or edge move."""
    distances = [r[-1] for r in
                 conn.execute("CALL vector_similarity_scan('Doc', 'emb', [0.0, 0.0], 3) RETURN *").get_all()]
    return (conn.execute("MATCH (d:Doc) USING FTS INDEX body_index('red') RETURN count(*)").get_all()[0][0],
            distances,
            conn.execute("MATCH (a:Doc)-[:Next]->(b:Doc) RETURN b.id, count(*) ORDER BY b.id").get_all())


def test_index_and_expansion_readers_see_only_whole_swaps(docs):
    """Writers swap two documents' bodies and vectors and move an edge to
    another source, each in one transaction (a checkpoint after every
    commit); readers, in and out of transactions, see through the full-text
    index, the vector index and an expansion only what every whole
    transaction keeps, and the indexes answer as before once the writers
    stop."""
    want = (RED, [0.0, 1.0, 4.0], [[i, 1] for i in range(DOCS)])
    assert index_answers(tolv.Connection(docs)) == want
    seen, done = [], [0] * THREADS

    def worker(i, stop):
        conn, rng = tolv.Connection(docs), random.Random(i)
        if i % 2 == 1:
            while time.monotonic() < stop:
                if rng.random() < 0.5:
                    seen.append(index_answers(conn))
                else:
                    conn.execute("BEGIN TRANSACTION")
                    seen.extend([index_answers(conn), index_answers(conn)])
                    conn.execute("COMMIT")
            return
        while time.monotonic() < stop:
            a, b = rng.sample(range(DOCS), 2)

            def swap(c):
                cells = {d: c.execute(f"MATCH (x:Doc) WHERE x.id = {d} RETURN x.body, x.emb").get_all()[0]
                         for d in (a, b)}
                for d, other in ((a, b), (b, a)):
                    c.execute(f"MATCH (x:Doc) WHERE x.id = {d} SET x.body = '{cells[other][0]}', "
                              f"x.emb = {cells[other][1]}")
                c.execute(f"MATCH (s:Doc)-[e:Next]->(t:Doc) WHERE t.id = {a} DELETE e")
                c.execute(f"MATCH (s:Doc), (t:Doc) WHERE s.id = {b} AND t.id = {a} CREATE (s)-[:Next]->(t)")

            transaction(conn, swap)
            done[i] += 1

    run_threads(worker)
    assert sum(done) > 0 and seen
    anomalies = [s for s in seen if s != want]
    assert not anomalies, f"{len(anomalies)} of {len(seen)} reads saw {anomalies[:3]}"
    assert index_answers(tolv.Connection(docs)) == want
