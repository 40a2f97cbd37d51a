"""Relationship steps stream: each step extends one chunk at a time and
hands its matches on in bounded pieces, and an aggregate without keys
folds them as they come, so expansions of tens of millions of rows run
under an address-space limit a few hundred MB above the open
database's, and give their rows in the order of a whole run (by start row,
then by list)."""

from memory_limit import check_cases_under_memory_limit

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

SETUP = [
    "CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM V TO V)",
    "UNWIND range(1, 400) AS i CREATE (:V {id: i})",
    "MATCH (a:V), (b:V) WHERE a.id <> b.id CREATE (a)-[:E]->(b)",
]


def test_expansions_stream_under_a_memory_limit():
    answers = check_cases_under_memory_limit(SETUP, CASES)
    assert answers[-1]["columns"] == ["a.id", "c.id"]
