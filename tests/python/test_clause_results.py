"""Rows of lists of graph elements, walks back to their start, EXISTS bodies
and clauses after FOREACH, over two people and one relationship (1 -> 2);
each case may add statements before its query."""
import pytest

import people_graph

pytestmark = pytest.mark.needs_execution

SCHEMA = people_graph.SCHEMA + people_graph.DATA

BACK_EDGE = "MATCH (a:Person {id: 2}), (b:Person {id: 1}) CREATE (a)-[:Knows {since: 2, w: 0.5}]->(b)"
SELF_LOOP = "MATCH (a:Person {id: 2}) CREATE (a)-[:Knows {since: 3}]->(a)"
SELF_LOOP_1 = "MATCH (a:Person {id: 1}) CREATE (a)-[:Knows {since: 4}]->(a)"
PERSON_3 = "CREATE (:Person {id: 3, age: 30})"
BORN = [
    "MATCH (p:Person {id: 1}) SET p.born = date('2000-01-01')",
    "MATCH (p:Person {id: 2}) SET p.born = date('2001-06-30')",
    "CREATE (:Person {id: 3, age: 30, born: date('2000-01-01')})",
]


@pytest.fixture
def conn():
    db, connection = people_graph.open_with(SCHEMA)
    yield connection
    db.close()


def run(conn, setup, query):
    for statement in setup:
        conn.execute(statement)
    return sorted((tuple(r) for r in conn.execute(query).get_all()), key=repr)


def node(pid, age, born=None):
    return {"_label": "Person", "id": pid, "name": None, "age": age, "score": None, "born": born}


def element(value):
    """A node or relationship value without its storage id."""
    return {k: v for k, v in value.items() if k != "_id"}


def test_list_of_node_and_relationship_keeps_each_elements_fields(conn):
    got = conn.execute("MATCH (a:Person)-[r:Knows]->(b:Person) RETURN [a, r, b], [r, a]").get_all()
    assert len(got) == 1
    triple, pair = got[0]
    # The relationship carries the ids of its source and destination nodes.
    rel = {"_label": "Knows", "_src": triple[0]["_id"], "_dst": triple[2]["_id"], "since": 1, "w": None}
    assert [element(v) for v in triple] == [node(1, 10), rel, node(2, 20)]
    assert [element(v) for v in pair] == [rel, node(1, 10)]
    # Rows of different element kinds in one column each keep their own too.
    rows = run(conn, [], "MATCH (a:Person)-[r:Knows]->(b:Person) UNWIND [a, r] AS e RETURN e.since, e.age")
    assert rows == [(1, None), (None, 10)]


# A walk back to its start: a named relationship holds the whole walk (its hop
# count, nodes and edges, as storage offsets: Person 1 is offset 0, 2 is 1; edge
# 0 is 1 -> 2, edge 1 is 2 -> 1, edge 2 the self-loop on 2).
WALK_BACK_CASES = [
    ([BACK_EDGE], "MATCH (a:Person)-[r:Knows*1..3]->(a) RETURN count(*)", [(2,)]),
    ([BACK_EDGE], "MATCH (a:Person)-[:Knows*1..3]->(a) RETURN count(*)", [(2,)]),
    ([BACK_EDGE], "MATCH (a:Person)-[r:Knows*1..3]->(a) RETURN a.id, r",
     [(1, 2, [0, 1, 0], [0, 1]), (2, 2, [1, 0, 1], [1, 0])]),
    ([BACK_EDGE], "MATCH (a:Person)<-[r:Knows*2..2]-(a) RETURN a.id, r",
     [(1, 2, [0, 1, 0], [1, 0]), (2, 2, [1, 0, 1], [0, 1])]),
    ([BACK_EDGE], "MATCH (a:Person) MATCH (a)-[r:Knows*1..3]->(a) RETURN a.id, r",
     [(1, 2, [0, 1, 0], [0, 1]), (2, 2, [1, 0, 1], [1, 0])]),
    ([BACK_EDGE], "MATCH (a:Person)-[r:Knows*3..3]->(a) RETURN a.id", []),
    ([BACK_EDGE, SELF_LOOP], "MATCH (a:Person)-[r:Knows*1..3]->(a) RETURN a.id, r",
     [(1, 2, [0, 1, 0], [0, 1]), (2, 1, [1, 1], [2]), (2, 2, [1, 0, 1], [1, 0])]),
    ([BACK_EDGE], "MATCH (a:Person)-[r:Knows*1..3]-(a) RETURN a.id, r", [(1, 2, [0, 1, 0], [0, 1]),
                                                                      (2, 2, [1, 0, 1], [1, 0])]),
    ([], "MATCH (a:Person)-[r:Knows*1..3]->(a) RETURN count(*)", [(0,)]),
]


@pytest.mark.parametrize("setup,query,want", WALK_BACK_CASES, ids=[c[1] for c in WALK_BACK_CASES])
def test_walk_back_to_start(conn, setup, query, want):
    assert run(conn, setup, query) == want


EXISTS_CASES = [
    # An EXISTS inside an EXISTS body.
    ([], "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) "
         "WHERE NOT EXISTS { MATCH (b)-[:Knows]->(:Person) } } RETURN a.id", [(1,)]),
    ([], "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) "
         "WHERE EXISTS { MATCH (b)-[:Knows]->(:Person) } } RETURN a.id", []),
    ([], "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE EXISTS { MATCH (b)-[:Knows]->(a) } } "
         "RETURN a.id", [(2,)]),
    ([], "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE b.id > a.id AND "
         "EXISTS { MATCH (c:Person) WHERE c.age = a.age } } RETURN a.id", [(1,)]),
    # Dates, timestamps and ids of the enclosing row.
    (BORN, "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE b.born = a.born AND b.id <> a.id } "
           "RETURN a.id", [(1,), (3,)]),
    (BORN, "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE b.born > a.born } RETURN a.id", [(1,), (3,)]),
    (BORN, "MATCH (a:Person) WITH a, id(a) AS x WHERE EXISTS { MATCH (b:Person) WHERE id(b) = x AND b.age > 15 } "
           "RETURN a.id", [(2,), (3,)]),
    # ... also from two levels out, and from each level at once.
    (BORN, "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE EXISTS { MATCH (c:Person) "
           "WHERE c.born = a.born AND c.id <> a.id } } RETURN a.id", [(1,), (3,)]),
    (BORN, "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WHERE b.born <> a.born AND EXISTS { "
           "MATCH (c:Person) WHERE c.born = b.born AND c.born <> a.born AND c.id = 2 } } RETURN a.id", [(1,), (3,)]),
    ([], "MATCH (a:Person) WITH a, timestamp(CASE a.id WHEN 1 THEN '2021-01-01 10:00:00' "
         "ELSE '2019-01-01 10:00:00' END) AS t "
         "WHERE EXISTS { MATCH (b:Person) WHERE b.age = a.age AND t > timestamp('2020-01-01 10:00:00') } "
         "RETURN a.id", [(1,)]),
    # SKIP and LIMIT count the rows of each enclosing row (1 knows 2 and itself, 2 knows 1, 3 nobody).
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) WITH b LIMIT 1 } RETURN a.id", [(1,), (2,)]),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) RETURN b LIMIT 5 SKIP 1 } RETURN a.id", [(1,)]),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) RETURN b LIMIT 0 } RETURN a.id", []),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3, "MATCH (p:Person {id: 1}) SET p.age = 20"],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) RETURN DISTINCT b.age LIMIT 5 SKIP 1 } "
     "RETURN a.id", []),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) RETURN DISTINCT b.age LIMIT 5 SKIP 1 } "
     "RETURN a.id", [(1,)]),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) WITH b LIMIT 1 RETURN b } RETURN a.id",
     [(1,), (2,)]),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (a)-[:Knows]->(b:Person) WITH b ORDER BY b.id LIMIT 1 "
     "WHERE b.id = 1 } RETURN a.id", [(1,), (2,)]),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE EXISTS { MATCH (b:Person) WITH b ORDER BY b.id DESC LIMIT 1 "
     "MATCH (a)-[:Knows]->(b) } RETURN a.id", []),
    ([BACK_EDGE, SELF_LOOP_1, PERSON_3],
     "MATCH (a:Person) WHERE NOT EXISTS { MATCH (a)-[:Knows]->(b:Person) RETURN b LIMIT 1 } RETURN a.id", [(3,)]),
]


@pytest.mark.parametrize("setup,query,want", EXISTS_CASES, ids=[c[1] for c in EXISTS_CASES])
def test_exists_bodies(conn, setup, query, want):
    assert run(conn, setup, query) == want


# Clauses after FOREACH see every row, with the values as set.
FOREACH_CASES = [
    ("MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) RETURN n.id", [(1,), (2,)]),
    ("MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) RETURN n.id, n.age", [(1, 1), (2, 1)]),
    ("MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = n.age + x) RETURN n.id, n.age", [(1, 13), (2, 23)]),
    ("MATCH (n:Person) FOREACH (x IN [] | SET n.age = x) RETURN n.id, n.age", [(1, 10), (2, 20)]),
    ("MATCH (n:Person) FOREACH (x IN [5] | SET n.age = x) WITH n WHERE n.age = 5 RETURN count(*)", [(2,)]),
    ("MATCH (a:Person)-[r:Knows]->(b:Person) FOREACH (x IN [7] | SET r.since = x) RETURN a.id, r.since, b.id",
     [(1, 7, 2)]),
    # Every row shows the value stored last.
    ("MATCH (a:Person), (b:Person) FOREACH (x IN [a.id] | SET b.age = x) RETURN a.id, b.id, b.age",
     [(1, 1, 2), (1, 2, 2), (2, 1, 2), (2, 2, 2)]),
    ("MATCH (n:Person) FOREACH (x IN [3] | SET n.age = x)", []),
]


@pytest.mark.parametrize("query,want", FOREACH_CASES, ids=[c[0] for c in FOREACH_CASES])
def test_rows_after_foreach(conn, query, want):
    assert run(conn, [], query) == want


def test_foreach_values_are_stored(conn):
    run(conn, [], "MATCH (n:Person) FOREACH (x IN [4] | SET n.age = n.age + x) RETURN n.id")
    assert run(conn, [], "MATCH (n:Person) RETURN n.id, n.age") == [(1, 14), (2, 24)]


def test_writes_after_foreach_reach_every_row(conn):
    run(conn, [], "MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) SET n.name = 'after'")
    assert run(conn, [], "MATCH (n:Person) RETURN n.id, n.age, n.name") == [(1, 1, "after"), (2, 1, "after")]
