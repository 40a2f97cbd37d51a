"""Cross products and hash joins stream into what consumes them: statements
over products and joins of hundreds of millions of rows run under an
address-space limit a few hundred MB above the open database's, far below
what holding them would take, and give the rows in their order (a product
left-major, a join by probe row, then build row)."""

from memory_limit import check_cases_under_memory_limit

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

SETUP = [
    "CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))",
    "CREATE NODE TABLE W(id INT64, PRIMARY KEY(id))",
    "UNWIND range(1, 30) AS i CREATE (:V {id: i})",
    "CREATE NODE TABLE K(id INT64, k INT64, PRIMARY KEY(id))",
    "UNWIND range(1, 3000) AS i CREATE (:W {id: i})",
    "UNWIND range(1, 10000) AS i CREATE (:K {id: i, k: 0})",
]


def test_products_stream_under_a_memory_limit():
    answers = check_cases_under_memory_limit(SETUP, CASES)
    assert answers[-1]["columns"] == ["a.id", "e.id"]
