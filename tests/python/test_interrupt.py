"""Ctrl-C stops a running statement: SIGINT to a process inside a long COPY
rolls the COPY back and raises KeyboardInterrupt there.

Every case holds the work at a known interrupt check (`tolv._hold_at_poll`)
and sends the signal only once the work says it is held there, so the
outcome does not depend on how fast or busy the machine is. Each child
takes Python's own SIGINT handler first: a child of a shell's background
job starts with SIGINT ignored."""

import signal
import subprocess
import sys
import textwrap

import pytest

import tolv
from sigint_hold import SIGINT_WHEN_HELD

ROWS = 200_000

CHILD = textwrap.dedent(
    """
    import signal, sys
    import tolv

    signal.signal(signal.SIGINT, signal.default_int_handler)

    folder = sys.argv[1]
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("CREATE (:P {id: -1, name: 'before'})")
    # The parent reads "held" on standard output and then sends SIGINT.
    tolv._hold_at_poll(int(sys.argv[2]), "/dev/stdout")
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


def run_child(code, *args):
    out = subprocess.run([sys.executable, "-c", SIGINT_WHEN_HELD + code, *map(str, args)], capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def interrupt_child(folder, poll):
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(folder), str(poll)], stdout=subprocess.PIPE, text=True)
    first = child.stdout.readline().strip()
    if first == "held":
        child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0
    return [first] + out.split()


# The first checks come before any row is read, later ones between batches
# of the COPY: held at any of them, the COPY is undone.
@pytest.mark.parametrize("poll", [1, 3, 6])
def test_sigint_during_copy_rolls_it_back_and_raises_keyboard_interrupt(big_csv, tmp_path, poll):
    (tmp_path / "big.csv").symlink_to(big_csv / "big.csv")
    # The row written before the COPY stays; none of the COPY's does.
    assert interrupt_child(tmp_path, poll) == ["held", "interrupted", "1"]
    # Nothing of the COPY reached the log either: a new process sees the
    # same row.
    conn = tolv.Connection(tolv.Database(str(tmp_path / "db")))
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[1]]


def test_the_connection_runs_statements_after_an_interrupt(big_csv, tmp_path):
    child_code = textwrap.dedent(
        """
        import sys
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        sigint_when_held(3)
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
    assert run_child(child_code, tmp_path) == ["interrupted", "2"]


def test_sigint_inside_a_transaction_undoes_only_the_interrupted_statement():
    child_code = textwrap.dedent(
        """
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        conn.execute("BEGIN TRANSACTION")
        conn.execute("CREATE (:P {id: -1})")
        sigint_when_held(3)
        try:
            conn.execute("UNWIND range(1, 100000) AS i CREATE (:P {id: i})")
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        conn.execute("COMMIT")
        print(conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
        """
    )
    assert run_child(child_code) == ["interrupted", "1"]


# The handler is installed before any statement, or over the SIGINT action
# that an earlier statement left in place: the next statement follows it.
@pytest.mark.parametrize("handler_after_first_statement", [False, True])
def test_a_sigint_handler_that_does_not_raise_leaves_the_statement_failed(big_csv, tmp_path,
                                                                          handler_after_first_statement):
    child_code = textwrap.dedent(
        """
        import sys
        seen = []
        after = sys.argv[2] == "1"
        if not after:
            signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
        conn = tolv.Connection(tolv.Database(":memory:"))
        conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
        if after:
            signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))
        sigint_when_held(3)
        try:
            conn.execute(f"COPY P FROM '{sys.argv[1]}/big.csv'")
            print("finished")
        except RuntimeError as error:
            print(str(error).replace(" ", "_"))
        print(len(seen), conn.execute("MATCH (p:P) RETURN count(*)").get_all()[0][0])
        """
    )
    (tmp_path / "big.csv").symlink_to(big_csv / "big.csv")
    assert run_child(child_code, tmp_path, int(handler_after_first_statement)) == ["Interrupted", "1", "0"]


def test_sigint_while_get_all_converts_rows_raises_and_keeps_the_cursor():
    # The signal comes from outside: get_all holds the interpreter lock, so
    # no thread of the child could send it meanwhile. The collection is held
    # at its second signal check, past its first rows.
    child_code = textwrap.dedent(
        """
        import signal
        import tolv
        signal.signal(signal.SIGINT, signal.default_int_handler)
        conn = tolv.Connection(tolv.Database(":memory:"))
        result = conn.execute("UNWIND range(1, 100000) AS x RETURN x")
        tolv._hold_at_poll(2, "/dev/stdout")
        try:
            rows = result.get_all()
            print("finished", len(rows))
        except KeyboardInterrupt:
            print("interrupted")
        print(result.get_next())
        """
    )
    child = subprocess.Popen([sys.executable, "-c", child_code], stdout=subprocess.PIPE, text=True)
    first = child.stdout.readline().strip()
    if first == "held":
        child.send_signal(signal.SIGINT)
    out, _ = child.communicate(timeout=120)
    assert child.returncode == 0
    assert [first] + out.split() == ["held", "interrupted", "[1]"]


def test_a_hold_that_is_never_reached_leaves_the_work_alone():
    # Disarming, and a hold past the work's last check, change nothing.
    conn = tolv.Connection(tolv.Database(":memory:"))
    tolv._hold_at_poll(1, "/dev/null")
    tolv._hold_at_poll(0, "/dev/null")
    assert conn.execute("UNWIND range(1, 3) AS x RETURN sum(x)").get_all() == [[6]]
    with pytest.raises(TypeError):
        tolv._hold_at_poll("one", "/dev/null")
