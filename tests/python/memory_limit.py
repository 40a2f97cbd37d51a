"""Runs statements in a child process whose address space is capped a fixed
amount above what the database takes once its setup statements ran, so a
statement that holds its intermediate rows whole fails with MemoryError
there instead of swelling the test process."""

import json
import subprocess
import sys
import textwrap

CHILD = textwrap.dedent(
    """
    import json, resource, sys, tempfile
    import tolv
    setup, statements, headroom = json.loads(sys.argv[1])
    folder = tempfile.mkdtemp()
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    for statement in setup:
        conn.execute(statement)
    status = dict(line.split(":", 1) for line in open("/proc/self/status"))
    size = int(status["VmSize"].split()[0]) * 1024
    limit = size + headroom
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    out = []
    for statement in statements:
        try:
            result = conn.execute(statement)
            out.append({"columns": result.get_column_names(), "rows": result.get_all()})
        except (MemoryError, RuntimeError) as error:
            out.append({"error": f"{type(error).__name__}: {error}"})
    print(json.dumps(out))
    """
)


def answers_under_memory_limit(setup, statements, headroom=768 << 20):
    """Each statement's {"columns", "rows"} or {"error"}, in order."""
    done = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps([setup, statements, headroom])], capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def check_cases_under_memory_limit(setup, cases):
    """Runs (statement, rows) cases and checks each gives exactly its rows."""
    answers = answers_under_memory_limit(setup, [statement for statement, _ in cases])
    for (statement, rows), answer in zip(cases, answers):
        assert "error" not in answer, f"{statement}: {answer['error']}"
        assert answer["rows"] == rows, statement
    return answers
