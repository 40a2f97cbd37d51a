"""Ctrl-C stops a running statement: SIGINT to a process inside a long COPY
rolls the COPY back and raises KeyboardInterrupt there."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tolv

ROWS = 2_000_000

CHILD = textwrap.dedent(
    """
    import sys
    import tolv

    folder = sys.argv[1]
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE (:P {id: -1, name: 'before'})")
    print("ready", flush=True)
    try:
        conn.execute(f"COPY P FROM '{folder}/big.csv'")
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0], flush=True)
    """
)


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    folder = tmp_path_factory.mktemp("interrupt")
    with open(folder / "big.csv", "w") as out:
        out.write("id,name\n")
        out.write("".join(f"{i},n{i}\n" for i in range(ROWS)))
    return folder


def interrupt_child(folder):
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(folder)], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.2)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0
    return out.split()


def test_sigint_during_copy_rolls_it_back_and_raises_keyboard_interrupt(big_csv, tmp_path):
    (tmp_path / "big.csv").symlink_to(big_csv / "big.csv")
    # The row written before the COPY stays; none of the COPY's does.
    assert interrupt_child(tmp_path) == ["interrupted", "1"]
    # Nothing of the COPY reached the log either: a new process sees the
    # same row.
    conn = tolv.Connection(tolv.Database(str(tmp_path / "db")))
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[1]]


def test_the_connection_runs_statements_after_an_interrupt(big_csv, tmp_path):
    child_code = textwrap.dedent(
        """
        import os, signal, threading, sys
        import tolv
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        # The signal comes from a thread of this process while the main
        # thread waits in the engine.
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            conn.execute(f"COPY P FROM '{sys.argv[1]}/big.csv'")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        conn.execute("COPY P FROM '" + sys.argv[1] + "/small.csv'")
        print(conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
        """
    )
    (tmp_path / "big.csv").symlink_to(big_csv / "big.csv")
    (tmp_path / "small.csv").write_text("id,name\n1,a\n2,b\n")
    out = subprocess.run([sys.executable, "-c", child_code, str(tmp_path)], capture_output=True, text=True,
                         timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["interrupted", "2"]


def test_sigint_inside_a_transaction_undoes_only_the_interrupted_statement():
    child_code = textwrap.dedent(
        """
        import os, signal, threading
        import tolv
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        conn.execute("BEGIN TRANSACTION")
        conn.execute("CREATE (:P {id: -1})")
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            conn.execute("UNWIND range(1, 3000000) AS i CREATE (:P {id: i})")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        conn.execute("COMMIT")
        print(conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
        """
    )
    out = subprocess.run([sys.executable, "-c", child_code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["interrupted", "1"]


# The handler is installed before any statement, or over the SIGINT action
# that an earlier statement left in place: the next statement follows it.
@pytest.mark.parametrize("handler_after_first_statement", [False, True])
def test_a_sigint_handler_that_does_not_raise_leaves_the_statement_failed(big_csv, tmp_path,
                                                                          handler_after_first_statement):
    child_code = textwrap.dedent(
        """
        import os, signal, sys, threading
        import tolv
        seen = []
        after = sys.argv[2] == "1"
        if not after:
            signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        if after:
            signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
        threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            conn.execute(f"COPY P FROM '{sys.argv[1]}/big.csv'")
            print("finished")
        except RuntimeError as error:
            print(str(error).replace(" ", "_"))
        print(len(seen), conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
        """
    )
    (tmp_path / "big.csv").symlink_to(big_csv / "big.csv")
    out = subprocess.run([sys.executable, "-c", child_code, str(tmp_path), str(int(handler_after_first_statement))],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["Interrupted", "1", "0"]


def test_sigint_while_get_all_converts_rows_raises_and_keeps_the_cursor():
    # The signal comes from outside: get_all holds the interpreter lock, so
    # no thread of the child could send it meanwhile.
    child_code = textwrap.dedent(
        """
        import tolv
        conn = tolv.Connection(tolv.Database(":memory:"))
        result = conn.execute("UNWIND range(1, 3000000) AS x RETURN x")
        print("ready", flush=True)
        try:
            rows = result.get_all()
            print("finished", len(rows))
        except KeyboardInterrupt:
            print("interrupted")
        print(result.get_next())
        """
    )
    child = subprocess.Popen([sys.executable, "-c", child_code], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "ready"
    time.sleep(0.1)
    child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0
    assert out.split() == ["interrupted", "[1]"]
