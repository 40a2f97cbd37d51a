"""MERGE over an unwound list that names some keys more than once.

The first row of a key creates the node (or relationship) and runs ON
CREATE SET; each later row of that key matches it and runs ON MATCH SET.
As a SET computes every value before it writes any, the ON MATCH values of
all rows read the graph after the ON CREATE items: a key matched by several
rows takes one row's value, not one per row. SQL spells that out key by
key: an UPDATE (ON MATCH) then an INSERT where none is there yet (ON
CREATE) for a key of one row; the INSERT first, then the UPDATE, for a key
of several rows. What a later clause reads comes after every row has merged
(SQL selects it after the statements).

Such a MERGE stands in for a MERGE that `write_more` drew, on a random
stream of its own seeded by the drawn text: the generator's stream, and so
every later case of a seed, stays as it was.
"""
import random
import zlib

from .exprs import sql_wrap
from .graph import STRINGS, literal, sql_literal

SALT = 0x6D72


def side_stream(drawn):
    return random.Random(zlib.crc32(drawn.encode()) * 65599 + SALT)


def unwound_keys(rng, present, fresh):
    """2 to 6 keys with at least one repeat, in a random order."""
    distinct = rng.sample(present, min(len(present), rng.randint(0, 2))) + fresh[:rng.randint(0, 2)]
    if not distinct:
        distinct = (present or fresh)[:1]
    keys = distinct + [rng.choice(distinct) for _ in range(rng.randint(1, 3))]
    rng.shuffle(keys)
    return keys


def unwound_sql(keys, name):
    return f"(SELECT unnest([{', '.join(map(str, keys))}]) AS {name})"


def node_merge(builder, drawn):
    """(text, [SQL], probe, returned SQL) of a repeated-key MERGE of P
    nodes, or None to keep the MERGE drawn."""
    rng = side_stream(drawn)
    if rng.random() < 0.4:
        return None
    pids = builder.graph.ids("P")
    first_new = max(pids + [builder.next_id]) + 1
    fresh = [first_new + k for k in range(2)]
    keys = unwound_keys(rng, pids, fresh)
    builder.next_id = max(keys + [builder.next_id])
    create_a = rng.choice([("{c}", "{c}"), ("i * 10 + {c}", "{k} * 10 + {c}")])
    # SQL computes in HUGEINT and wraps into BIGINT's range, as Int64 arithmetic wraps.
    match_a = rng.choice([("m.a + {d}", "CAST(a AS HUGEINT) + {d}"),
                          ("coalesce(m.a, 0) + i", "coalesce(CAST(a AS HUGEINT), 0) + {k}"),
                          ("m.a * 2 + {d}", "CAST(a AS HUGEINT) * 2 + {d}")])
    c, d = rng.choice([-3, 0, 1, 5, 100]), rng.choice([-1, 1, 2, 7])
    text_on_create = [f"m.a = {create_a[0].format(c=c)}"]
    text_on_match = [f"m.a = {match_a[0].format(d=d)}"]
    create_s = match_s = None
    if rng.random() < 0.5:
        create_s = rng.choice(STRINGS)
        text_on_create.append(f"m.s = {literal(create_s, 'string')}")
    if rng.random() < 0.5:
        match_s = rng.choice(STRINGS)
        text_on_match.append(f"m.s = {literal(match_s, 'string')}")
    text = (f"UNWIND [{', '.join(map(str, keys))}] AS i MERGE (m:P {{id: i}}) "
            f"ON CREATE SET {', '.join(text_on_create)} ON MATCH SET {', '.join(text_on_match)}")
    sql = []
    for k in dict.fromkeys(keys):
        sets = [f"a = {sql_wrap(match_a[1].format(d=d, k=k))}"]
        if match_s is not None:
            sets.append(f"s = {sql_literal(match_s, 'string')}")
        cols, vals = ["id", "a"], [str(k), create_a[1].format(c=c, k=k)]
        if create_s is not None:
            cols.append("s")
            vals.append(sql_literal(create_s, "string"))
        sql += in_row_order(keys.count(k), f"UPDATE P SET {', '.join(sets)} WHERE id = {k}",
                            f"INSERT INTO P ({', '.join(cols)}) SELECT {', '.join(vals)} "
                            f"WHERE NOT EXISTS (SELECT 1 FROM P WHERE id = {k})")
    return with_tail(text, sql, node_tail(rng, keys))


def in_row_order(rows, on_match, on_create):
    """The SQL of one key's rows: a key of several rows is created (where
    it is not there) before its ON MATCH runs once."""
    return [on_create, on_match] if rows > 1 else [on_match, on_create]


def with_tail(text, sql, tail):
    """(text, [SQL], probe, SQL of the rows the tail returns or None)."""
    if not tail:
        return text, sql, "SELECT 1", None
    sql.append(tail[1])
    return f"{text} {tail[0]}", sql, "SELECT 1", tail[1]


def node_tail(rng, keys):
    """A later clause reading the merged rows: (text, SQL) or None."""
    rows = f"{unwound_sql(keys, 'i')} AS u JOIN P ON P.id = u.i"
    choice = rng.randrange(5)
    if choice == 0:
        return None
    if choice == 1:
        return "RETURN i, m.a, m.s", f"SELECT u.i, P.a, P.s FROM {rows}"
    if choice == 2:
        return ("WITH m, count(*) AS c RETURN m.id, m.a, c",
                f"SELECT P.id, any_value(P.a), count(*) FROM {rows} GROUP BY P.id")
    if choice == 3:
        t = rng.choice([0, 5, 50])
        return (f"WITH i, m WHERE m.a > {t} RETURN i, m.a",
                f"SELECT u.i, P.a FROM {rows} WHERE P.a > {t}")
    return ("WITH i, m OPTIONAL MATCH (m)-[:E]->(x:P) RETURN i, m.a, x.id",
            f"SELECT u.i, P.a, E.dst FROM {rows} LEFT JOIN E ON E.src = P.id")


def rel_merge(builder, drawn):
    """(text, [SQL], probe, returned SQL) of a repeated-pair MERGE of E relationships from
    one P node, or None to keep the MERGE drawn. A MERGE that matches takes
    the first relationship listed between the two, the least eid while no
    rolled-back delete has put edges back at the end of their lists (from
    then on the MERGE drawn is kept)."""
    rng = side_stream(drawn)
    pids = builder.graph.ids("P")
    if rng.random() < 0.4 or not pids or builder.graph.edge_order_moved:
        return None
    src = rng.choice(pids)
    # One key no P node has now and then: its rows find no b and merge nothing.
    keys = unwound_keys(rng, pids, [max(pids) + 1] if rng.random() < 0.2 else [])
    arrow = rng.choice(["->", "-"])
    c, d = rng.choice([-3, 0, 1, 5, 100]), rng.choice([-1, 1, 2, 7])
    on_match = rng.choice([(f"e.w = e.w + {d}", f"CAST(w AS HUGEINT) + {d}"),
                           ("e.w = coalesce(e.w, 0) + j", "coalesce(CAST(w AS HUGEINT), 0) + {k}")])
    text = (f"MATCH (a:P {{id: {src}}}) UNWIND [{', '.join(map(str, keys))}] AS j MATCH (b:P {{id: j}}) "
            f"MERGE (a)-[e:E]{arrow}(b) ON CREATE SET e.w = {c} ON MATCH SET {on_match[0]}")

    def between(k, alias="E"):
        there = f"({alias}.src = {src} AND {alias}.dst = {k})"
        return there if arrow == "->" else f"({there} OR ({alias}.src = {k} AND {alias}.dst = {src}))"

    ends = f"EXISTS (SELECT 1 FROM P WHERE id = {src})"
    sql = []
    for k in dict.fromkeys(keys):
        found = f"EXISTS (SELECT 1 FROM P WHERE id = {k}) AND {ends}"
        builder.merge_eid = getattr(builder, "merge_eid", 400000) + 1
        sql += in_row_order(keys.count(k), f"UPDATE E SET w = {sql_wrap(on_match[1].format(k=k))} "
                            f"WHERE eid = (SELECT min(eid) FROM E WHERE {between(k)}) AND {found}",
                            f"INSERT INTO E (eid, src, dst, w) SELECT {builder.merge_eid}, {src}, {k}, {c} "
                            f"WHERE {found} AND NOT EXISTS (SELECT 1 FROM E WHERE {between(k)})")
    return with_tail(text, sql, rel_tail(rng, keys, src, between("u.j", "e2")))


def rel_tail(rng, keys, src, between):
    """A later clause reading the merged relationships: (text, SQL) or None."""
    rows = (f"{unwound_sql(keys, 'j')} AS u JOIN P AS b ON b.id = u.j JOIN E ON E.eid = "
            f"(SELECT min(e2.eid) FROM E AS e2 WHERE {between}) WHERE EXISTS (SELECT 1 FROM P WHERE id = {src})")
    choice = rng.randrange(4)
    if choice == 0:
        return None
    if choice == 1:
        return "RETURN j, e.w", f"SELECT u.j, E.w FROM {rows}"
    if choice == 2:
        return ("WITH e, count(*) AS c RETURN e.w, c",
                f"SELECT any_value(E.w), count(*) FROM {rows} GROUP BY E.eid")
    t = rng.choice([0, 5, 50])
    return f"WITH b, e WHERE e.w > {t} RETURN b.id, e.w", f"SELECT b.id, E.w FROM {rows} AND E.w > {t}"
