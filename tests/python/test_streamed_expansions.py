"""Relationship steps stream: each step extends one chunk at a time and
hands its matches on in bounded pieces, and an aggregate without keys
folds them as they come, so expansions of tens of millions of rows run
under an address-space limit a few hundred MB above the open
database's, and give their rows in the order of a whole run (by start row,
then by list)."""

import json
import subprocess
import sys
import textwrap

CASES = [
    # 400 * 399^2 two-hop rows, the third step counted.
    ("MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V)-[:E]->(d:V) RETURN count(*)", [[400 * 399**3]]),
    # The two-hop rows folded by aggregates without keys.
    (
        "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) RETURN sum(c.id), min(a.id), max(b.id), avg(c.id), count(c.id)",
        [[12_767_920_200, 1, 400, 200.5, 400 * 399**2]],
    ),
    # The same two hops filtered on every end.
    (
        "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) WHERE a.id + b.id + c.id = 6 RETURN a.id, b.id, c.id",
        [[1, 2, 3], [1, 3, 2], [1, 4, 1], [2, 1, 3], [2, 3, 1], [3, 1, 2], [3, 2, 1]],
    ),
    # Nothing passes: the columns still come.
    ("MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) WHERE c.id < 0 RETURN a.id, c.id", []),
]

CHILD = textwrap.dedent(
    """
    import json, resource, sys, tempfile
    import tolv
    folder = tempfile.mkdtemp()
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    conn.execute("CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM V TO V)")
    conn.execute("UNWIND range(1, 400) AS i CREATE (:V {id: i})")
    conn.execute("MATCH (a:V), (b:V) WHERE a.id <> b.id CREATE (a)-[:E]->(b)")
    status = dict(line.split(":", 1) for line in open("/proc/self/status"))
    size = int(status["VmSize"].split()[0]) * 1024
    limit = size + (768 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    out = []
    for statement in json.loads(sys.argv[1]):
        try:
            result = conn.execute(statement)
            out.append({"columns": result.get_column_names(), "rows": result.get_all()})
        except (MemoryError, RuntimeError) as error:
            out.append({"error": f"{type(error).__name__}: {error}"})
    print(json.dumps(out))
    """
)


def test_expansions_stream_under_a_memory_limit():
    statements = [statement for statement, _ in CASES]
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(statements)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    answers = json.loads(done.stdout.strip().splitlines()[-1])
    for (statement, rows), answer in zip(CASES, answers):
        assert "error" not in answer, f"{statement}: {answer['error']}"
        assert answer["rows"] == rows, statement
    assert answers[-1]["columns"] == ["a.id", "c.id"]
