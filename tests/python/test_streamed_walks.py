"""Variable-length walks stream: each input chunk's walks go on in bounded
pieces, so counts over tens of millions of walks run under an
address-space limit a few hundred MB above the open database's."""

from memory_limit import check_cases_under_memory_limit

# 5,000 nodes with ten edges out of each, spread over the table, so a walk
# of up to three steps reaches a few hundred nodes by few repeated edges.
SPARSE = [
    "CREATE NODE TABLE W(id INT64, PRIMARY KEY(id))",
    "CREATE REL TABLE L(FROM W TO W)",
    "UNWIND range(0, 4999) AS i CREATE (:W {id: i})",
    "MATCH (a:W) UNWIND range(1, 10) AS j MATCH (b:W {id: (a.id * 7 + j * 613) % 5000}) CREATE (a)-[:L]->(b)",
]


def test_walks_stream_under_a_memory_limit():
    check_cases_under_memory_limit(
        SPARSE,
        [
            # 100,000 start rows (each edge from either end), each with
            # every node within three steps.
            ("MATCH (x:W)-[:L]-(a:W)-[:L*1..3]->(b:W) RETURN count(*)", [[58_833_120]]),
            ("MATCH (a:W)-[:L*1..3]->(b:W) RETURN count(*)", [[2_941_656]]),
        ],
    )
