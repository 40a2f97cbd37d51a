"""OPTIONAL MATCH streams: each input chunk's rows go on with their matches
(or nulls) in bounded pieces, so counts over tens of millions of rows run
under an address-space limit a few hundred MB above the open database's."""

from memory_limit import check_cases_under_memory_limit

COMPLETE = [
    "CREATE NODE TABLE V(id INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM V TO V)",
    "UNWIND range(1, 400) AS i CREATE (:V {id: i})",
    "MATCH (a:V), (b:V) WHERE a.id <> b.id CREATE (a)-[:E]->(b)",
]


def test_optional_match_streams_under_a_memory_limit():
    check_cases_under_memory_limit(
        COMPLETE,
        [
            # A step from a bound node: 400 * 399 rows, each with its 399 edges.
            ("MATCH (a:V)-[:E]->(b:V) OPTIONAL MATCH (b)-[r:E]->(:V) RETURN count(*), count(r)", [[400 * 399**2] * 2]),
            # The optional side planned apart and joined on b: the same rows.
            ("MATCH (a:V)-[:E]->(b:V) OPTIONAL MATCH (b)-[:E]->(c:V) RETURN count(*)", [[400 * 399**2]]),
        ],
    )
