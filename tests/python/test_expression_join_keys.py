"""An equality between an expression over one side's variables and one over
the other side's plans a hash join on the computed key, not a product of
every pair with a filter; one that cannot be evaluated once per row of its
side (a volatile call, an operand reading both sides) keeps the product.
The rows themselves are checked in tests/statements/clauses/expression_join_keys.test."""

import pytest

import tolv

JOINED = [
    "UNWIND range(1, 500) AS i MATCH (a:P {id: i % 1000}) RETURN count(*)",
    "UNWIND range(1, 500) AS i MATCH (a:P) WHERE a.id = i + 1 RETURN count(*)",
    "UNWIND ['1', '2'] AS s MATCH (a:P) WHERE a.name = s + '' RETURN count(*)",
    "MATCH (a:P), (b:P) WHERE a.id + 1 = b.id RETURN count(*)",
    "MATCH (a:P) MATCH (b:P) WHERE b.id = a.id * 2 RETURN count(*)",
    "MATCH (a:P), (b:P) WHERE a = b RETURN count(*)",
]

CROSSED = [
    "UNWIND range(1, 5) AS i MATCH (a:P) WHERE a.id = i + floor(rand() * 0) RETURN count(*)",
    "MATCH (a:P), (b:P) WHERE a.id = b.id + a.id RETURN count(*)",
]


@pytest.fixture
def conn():
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    c.execute("UNWIND range(1, 1000) AS i CREATE (:P {id: i, name: string(i)})")
    yield c
    c.close()
    db.close()


def plan(conn, statement):
    return conn.execute("EXPLAIN " + statement).get_all()[0][0]


@pytest.mark.parametrize("statement", JOINED)
def test_computed_key_plans_a_hash_join(conn, statement):
    shown = plan(conn, statement)
    assert "HashJoin" in shown and "CrossProduct" not in shown, shown


@pytest.mark.parametrize("statement", CROSSED)
def test_key_not_computable_per_side_keeps_the_product(conn, statement):
    shown = plan(conn, statement)
    assert "CrossProduct" in shown, shown
