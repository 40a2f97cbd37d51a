"""Statements run without the interpreter lock: other Python threads go on,
connections in different threads run side by side, and threads sharing one
connection wait for each other without harm."""

import os
import random
import signal
import threading
import time

import pytest

import tolv

# About half a second of engine work without a big memory footprint (a
# statement that allocates hundreds of megabytes spends its time in the
# kernel's page handling, which does not scale with threads).
SLOW = "UNWIND range(1, 3000) AS x RETURN sum(size(list_transform(range(1, 300), y -> y * 2)))"
SLOW_RESULT = [[900000]]


def in_threads(*targets):
    threads = [threading.Thread(target=target) for target in targets]
    start = time.perf_counter()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


@pytest.fixture
def sigint_raises():
    """Python's own SIGINT handler for the test (a process started by a
    shell's background job has SIGINT ignored), the earlier one after it."""
    earlier = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, earlier)


def hold_then_sigint(then=lambda: None):
    """Arms a hold at the next statement's first interrupt check; a Python
    thread waits for the engine to report the hold, runs `then`, and sends
    SIGINT to release it. Returns the thread (started)."""
    read_end, write_end = os.pipe()
    tolv._hold_at_poll(1, f"/dev/fd/{write_end}")

    def watch():
        try:
            assert os.read(read_end, 5) == b"held\n"
            then()
        finally:
            os.kill(os.getpid(), signal.SIGINT)
            os.close(read_end)
            os.close(write_end)

    thread = threading.Thread(target=watch)
    thread.start()
    return thread


# The statement waits inside the engine until a Python thread of this
# process reads its report and interrupts it: were the interpreter lock
# held, that thread could not run and the statement would never end early.
def test_python_threads_run_during_a_statement(sigint_raises):
    conn = tolv.Connection(tolv.Database(":memory:"))
    watcher = hold_then_sigint()
    with pytest.raises(KeyboardInterrupt):
        conn.execute(SLOW)
    watcher.join()
    assert conn.execute(SLOW).get_all() == SLOW_RESULT


def test_a_short_statement_finishes_while_a_long_one_runs(sigint_raises):
    db = tolv.Database(":memory:")
    long_conn, short_conn = tolv.Connection(db), tolv.Connection(db)
    short = []
    # The short statement runs on another connection while the long one is
    # held inside the engine on this thread.
    watcher = hold_then_sigint(lambda: short.append(short_conn.execute("RETURN 1 + 1").get_all()))
    with pytest.raises(KeyboardInterrupt):
        long_conn.execute(SLOW)
    watcher.join()
    assert short == [[[2]]]


# A speed claim, not a behaviour: on a loaded or two-core machine the
# threads have no spare core to win with, so it runs only on request.
@pytest.mark.skipif(not os.environ.get("TOLV_TIMING_TESTS"), reason="timing test; set TOLV_TIMING_TESTS=1")
def test_two_connections_in_two_threads_beat_running_one_after_the_other():
    db = tolv.Database(":memory:")
    a, b = tolv.Connection(db), tolv.Connection(db)
    # A loaded machine makes single measurements noisy: the first of a few
    # rounds where two threads take clearly less than one thread doing both
    # statements passes.
    ratios = []
    for _ in range(5):
        serial = in_threads(lambda: (a.execute(SLOW).get_all(), b.execute(SLOW).get_all()))
        parallel = in_threads(lambda: a.execute(SLOW).get_all(), lambda: b.execute(SLOW).get_all())
        ratios.append(parallel / serial)
        if ratios[-1] < 0.8:
            break
    assert min(ratios) < 0.8, ratios


def test_eight_threads_on_one_connection_get_their_own_rows():
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE Q(id INT64, t INT64, PRIMARY KEY(id))")
    conn.execute("UNWIND range(0, 499) AS i CREATE (:P {id: i, name: concat('n', i)})")
    failures = []

    def hammer(t):
        rnd = random.Random(t)
        try:
            for i in range(100):
                k = rnd.randrange(500)
                rows = conn.execute("MATCH (p:P) WHERE p.id = $id RETURN p.id, p.name", {"id": k}).get_all()
                assert rows == [[k, f"n{k}"]], rows
                conn.execute("CREATE (:Q {id: $id, t: $t})", {"id": t * 1000 + i, "t": t})
                if i % 20 == 0:
                    assert conn.execute("MATCH (q:Q) WHERE q.t = $t RETURN count(*)", {"t": t}).get_all() == [[i + 1]]
        except Exception as error:  # collected for the main thread
            failures.append(repr(error))

    in_threads(*[lambda t=t: hammer(t) for t in range(8)])
    assert failures == []
    rows = conn.execute("MATCH (q:Q) RETURN q.t, count(*) ORDER BY q.t").get_all()
    assert rows == [[t, 100] for t in range(8)]


def test_threads_on_their_own_connections_read_and_write_one_database(tmp_path):
    db = tolv.Database(str(tmp_path / "db"))
    setup = tolv.Connection(db)
    setup.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    setup.execute("CREATE REL TABLE K(FROM P TO P)")
    setup.execute("UNWIND range(0, 99) AS i CREATE (:P {id: i})")
    failures = []

    def work(t):
        conn = tolv.Connection(db)
        try:
            for i in range(40):
                conn.execute("MATCH (a:P), (b:P) WHERE a.id = $a AND b.id = $b CREATE (a)-[:K]->(b)",
                             {"a": t * 10 + i % 10, "b": (t * 10 + i) % 100})
                count = conn.execute("MATCH (:P)-[:K]->(:P) RETURN count(*)").get_all()[0][0]
                assert count >= i + 1
        except Exception as error:  # collected for the main thread
            failures.append(repr(error))

    in_threads(*[lambda t=t: work(t) for t in range(6)])
    assert failures == []
    assert setup.execute("MATCH (:P)-[:K]->(:P) RETURN count(*)").get_all() == [[240]]



def test_threads_opening_one_directory_at_once_share_one_database(tmp_path):
    path = str(tmp_path / "db")
    setup_db = tolv.Database(path)
    tolv.Connection(setup_db).execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
    setup_db.close()
    failures = []
    databases = []

    def open_and_write(t):
        try:
            db = tolv.Database(path)
            databases.append(db)
            tolv.Connection(db).execute("CREATE (:P {id: $id})", {"id": t})
        except Exception as error:  # collected for the main thread
            failures.append(repr(error))

    in_threads(*[lambda t=t: open_and_write(t) for t in range(8)])
    assert failures == []
    conn = tolv.Connection(databases[0])
    assert conn.execute("MATCH (p:P) RETURN p.id ORDER BY p.id").get_all() == [[t] for t in range(8)]
    for db in databases:
        db.close()
