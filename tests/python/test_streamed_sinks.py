"""Grouped aggregates, DISTINCT and ORDER BY ... LIMIT take the rows of a
pipeline as they come and hold only their groups, distinct rows or best
rows: over two-hop expansions of tens of millions of rows they run under an
address-space limit a few hundred MB above the open database's, with the
answers of a whole run (groups in the order of their first rows)."""

from memory_limit import check_cases_under_memory_limit

TWO_HOPS = 400 * 399**2


def sum_of_a(residue):
    # Per end c: every b but c, every a but b.
    return sum(398 * 80200 + c for c in range(1, 401) if c % 10 == residue)


CASES = [
    # Grouped counts and sums: 10 groups, first seen in the order of c's ids.
    (
        "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) RETURN c.id % 10 AS k, count(*), sum(a.id)",
        [[k, TWO_HOPS // 10, sum_of_a(k)] for k in [1, 3, 4, 5, 6, 7, 8, 9, 0, 2]],
    ),
    # DISTINCT pairs of residues, in the order of their first rows.
    (
        "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) RETURN DISTINCT a.id % 2 AS x, c.id % 3 AS y",
        [[1, 1], [1, 0], [1, 2], [0, 2], [0, 0], [0, 1]],
    ),
    # The best rows of the two hops (c may be a again).
    (
        "MATCH (a:V)-[:E]->(b:V)-[:E]->(c:V) RETURN a.id, b.id, c.id ORDER BY a.id + b.id + c.id DESC, a.id, b.id LIMIT 4",
        [[400, 399, 400], [399, 400, 399], [400, 398, 400], [398, 399, 400]],
    ),
]

SETUP = [
    "CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM V TO V)",
    "UNWIND range(1, 400) AS i CREATE (:V {id: i})",
    "MATCH (a:V), (b:V) WHERE a.id <> b.id CREATE (a)-[:E]->(b)",
]


def test_sinks_hold_their_state_not_their_input():
    check_cases_under_memory_limit(SETUP, CASES)
