"""Cross products and hash joins stream into what consumes them: statements
over products and joins of hundreds of millions of rows run under an
address-space limit a few hundred MB above the open database's, far below
what holding them would take, and give the rows in their order (a product
left-major, a join by probe row, then build row)."""

import json
import subprocess
import sys
import textwrap

# Statements and their exact rows (ordered: the left-major product order).
CASES = [
    # 30^6 rows counted.
    ("MATCH (a:V),(b:V),(c:V),(d:V),(e:V),(f:V) RETURN count(*)", [[729_000_000]]),
    # 30^5 rows filtered: right sides shorter than a piece, several left
    # rows per piece.
    (
        "MATCH (a:V),(b:V),(c:V),(d:V),(e:V) WHERE a.id * b.id * c.id * d.id * e.id <= 2 "
        "RETURN a.id, b.id, c.id, d.id, e.id",
        [[1, 1, 1, 1, 1], [1, 1, 1, 1, 2], [1, 1, 1, 2, 1], [1, 1, 2, 1, 1], [1, 2, 1, 1, 1], [2, 1, 1, 1, 1]],
    ),
    # 30^3 x 3,000 rows: a right side longer than a piece, cut into slices
    # paired with one left row at a time.
    (
        "MATCH (a:V),(b:V),(c:V),(w:W) WHERE a.id * b.id * c.id + w.id <= 3 OR w.id = 2900 AND a.id * b.id * c.id = 1 "
        "RETURN a.id, b.id, c.id, w.id",
        [[1, 1, 1, 1], [1, 1, 1, 2], [1, 1, 1, 2900], [1, 1, 2, 1], [1, 2, 1, 1], [2, 1, 1, 1]],
    ),
    # A hash join of 10,000 x 10,000 rows on one key value: the probe side
    # streams against the built side.
    ("MATCH (a:K),(b:K) WHERE a.k = b.k RETURN count(*)", [[100_000_000]]),
    (
        "MATCH (a:K),(b:K) WHERE a.k = b.k AND a.id + b.id <= 3 RETURN a.id, b.id",
        [[1, 1], [2, 1], [1, 2]],
    ),
    # Nothing passes: the columns still come.
    ("MATCH (a:V),(b:V),(c:V),(d:V),(e:V) WHERE a.id + b.id + c.id + d.id + e.id < 0 RETURN a.id, e.id", []),
]

CHILD = textwrap.dedent(
    """
    import json, resource, sys, tempfile
    import tolv
    folder = tempfile.mkdtemp()
    conn = tolv.Connection(tolv.Database(folder + "/db"))
    conn.execute("CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE NODE TABLE W(id INT64, PRIMARY KEY(id))")
    conn.execute("UNWIND range(1, 30) AS i CREATE (:V {id: i})")
    conn.execute("CREATE NODE TABLE K(id INT64, k INT64, PRIMARY KEY(id))")
    conn.execute("UNWIND range(1, 3000) AS i CREATE (:W {id: i})")
    conn.execute("UNWIND range(1, 10000) AS i CREATE (:K {id: i, k: 0})")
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


def test_products_stream_under_a_memory_limit():
    statements = [statement for statement, _ in CASES]
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(statements)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    answers = json.loads(done.stdout.strip().splitlines()[-1])
    for (statement, rows), answer in zip(CASES, answers):
        assert "error" not in answer, f"{statement}: {answer['error']}"
        assert answer["rows"] == rows, statement
    assert answers[-1]["columns"] == ["a.id", "e.id"]
