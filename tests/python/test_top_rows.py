"""ORDER BY ... LIMIT over a node table of more rows than one search slice.

80,000 rows (72,000 live: two search slices of the TopK, several node
groups) with nulls, ties, deleted rows and a rising key. Which of several equal rows a
LIMIT keeps, and their order, follow TopK's heap discipline; the rows
returned are checked against that discipline worked out in Python over the
live rows in scan order. ORDER BY of all rows is checked against a stable
sort for the keys whose block sort is one.
"""

import functools

import pytest

import tolv

ROWS = 80_000
SCHEMA = "CREATE NODE TABLE T(id INT64, a INT32, g INT64, d DOUBLE, s STRING, r INT64, PRIMARY KEY(id))"


def make_row(i):
    return {
        "id": i,
        "a": None if i % 7 == 0 else (i * 37) % 1000 - 500,
        "g": (i * 7919) % 5,
        "d": None if i % 11 == 0 else ((i * 31) % 500) * 0.5,
        # Many texts share their first eight bytes.
        "s": None if i % 13 == 0 else f"name_99{(i * 17) % 60}",
        "r": i // 3,
    }


def deleted(i):
    return i % 10 == 3


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    path = tmp_path_factory.mktemp("top") / "t.csv"
    rows = [make_row(i) for i in range(ROWS)]
    with open(path, "w") as f:
        f.write("id,a,g,d,s,r\n")
        for r in rows:
            f.write(",".join("" if v is None else str(v) for v in r.values()) + "\n")
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute(SCHEMA)
    conn.execute(f"COPY T FROM '{path}'")
    conn.execute("MATCH (n:T) WHERE n.id % 10 = 3 DELETE n")
    yield conn, [r for r in rows if not deleted(r["id"])]
    conn.close()
    db.close()


def value_order(x, y):
    """The sort order of two values of one column: Null after every value."""
    if x is None or y is None:
        return 0 if x is None and y is None else (1 if x is None else -1)
    return (x > y) - (x < y)


def heap_discipline(compare, n, budget):
    """The positions 0..n-1 TopK keeps, in order, by `compare` (<0, 0, >0):
    its bounded max-heap, written out."""
    def greater(p, q):
        return compare(p, q) > 0

    heap = []

    def up(i):
        while i > 0 and greater(heap[i], heap[(i - 1) // 2]):
            heap[i], heap[(i - 1) // 2] = heap[(i - 1) // 2], heap[i]
            i = (i - 1) // 2

    for p in range(n):
        full = len(heap) >= budget
        heap.append(p)
        up(len(heap) - 1)
        if not full:
            continue
        hole = 0
        while 2 * hole + 1 < len(heap):
            child = 2 * hole + 1
            if child + 1 < len(heap) and not greater(heap[child], heap[child + 1]):
                child += 1
            heap[hole] = heap[child]
            hole = child
        last = heap.pop()
        if hole < len(heap):
            heap[hole] = last
            up(hole)
    for end in range(len(heap), 1, -1):
        heap[0], heap[end - 1] = heap[end - 1], heap[0]
        i = 0
        while 2 * i + 1 < end - 1:
            child = 2 * i + 1
            if child + 1 < end - 1 and not greater(heap[child], heap[child + 1]):
                child += 1
            if not greater(heap[child], heap[i]):
                break
            heap[i], heap[child] = heap[child], heap[i]
            i = child
    return heap


def by_key(keys, ascending):
    return lambda p, q: value_order(keys[p], keys[q]) * (1 if ascending else -1)


CASES = [(key, ascending, limit, skip)
         for key in ("a", "g", "d", "s", "r")
         for ascending in (True, False)
         for limit, skip in ((10, 0), (7, 5))]
CASES += [("a", True, 1000, 0), ("s", False, 300, 40)]


@pytest.mark.parametrize("key,ascending,limit,skip", CASES)
def test_limit_keeps_the_heap_disciplines_rows(table, key, ascending, limit, skip):
    conn, live = table
    keys = [r[key] for r in live]
    kept = heap_discipline(by_key(keys, ascending), len(keys), limit + skip)[skip:skip + limit]
    direction = "" if ascending else " DESC"
    got = conn.execute(f"MATCH (n:T) RETURN n.id, n.{key} ORDER BY n.{key}{direction} LIMIT {limit} SKIP {skip}")
    assert got.get_all() == [[live[p]["id"], keys[p]] for p in kept]


@pytest.mark.parametrize("key,ascending", [("d", True), ("d", False), ("s", False), ("a", True)])
def test_order_by_of_all_rows_is_stable(table, key, ascending):
    conn, live = table
    order = functools.cmp_to_key(lambda x, y: value_order(x[key], y[key]) * (1 if ascending else -1))
    want = [[r["id"], r[key]] for r in sorted(live, key=order)]
    direction = "" if ascending else " DESC"
    assert conn.execute(f"MATCH (n:T) RETURN n.id, n.{key} ORDER BY n.{key}{direction}").get_all() == want


def test_projected_items_and_aliases_keep_the_same_rows(table):
    # Keys named by an alias, beside computed items, and two keys: the rows
    # are chosen the same way whichever path the scan takes.
    conn, live = table
    d = [r["d"] for r in live]
    kept = heap_discipline(by_key(d, False), len(live), 12)[4:]
    got = conn.execute("MATCH (n:T) RETURN n.id + 1 AS next, n.d AS dd, n.s ORDER BY dd DESC LIMIT 8 SKIP 4").get_all()
    assert got == [[live[p]["id"] + 1, live[p]["d"], live[p]["s"]] for p in kept]
    g = [r["g"] for r in live]
    got = conn.execute("MATCH (n:T) RETURN n.g * 1 AS k, n.id ORDER BY k LIMIT 5").get_all()
    assert got == [[g[p], live[p]["id"]] for p in heap_discipline(by_key(g, True), len(live), 5)]
    a = [r["a"] for r in live]

    def two_keys(p, q):
        return value_order(a[q], a[p]) or value_order(g[p], g[q])

    got = conn.execute("MATCH (n:T) RETURN n.a, n.g ORDER BY n.a DESC, n.g LIMIT 6").get_all()
    assert got == [[a[p], g[p]] for p in heap_discipline(two_keys, len(live), 6)]


@pytest.fixture(scope="module")
def text_table(tmp_path_factory):
    # Every row live, so the scan reads the text key from the stored chunks
    # in place; some texts rewritten with another length (no longer back to
    # back in their chunk), some to Null and some from Null.
    path = tmp_path_factory.mktemp("text") / "t.csv"
    rows = [{"id": i, "s": make_row(i)["s"]} for i in range(ROWS)]
    with open(path, "w") as f:
        f.write("id,s\n")
        for r in rows:
            f.write(f"{r['id']},{'' if r['s'] is None else r['s']}\n")
    db = tolv.Database(":memory:")
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE W(id INT64, s STRING, PRIMARY KEY(id))")
    conn.execute(f"COPY W FROM '{path}'")
    conn.execute("MATCH (n:W) WHERE n.id % 101 = 7 SET n.s = 'name_99' + CAST(n.id % 50, 'STRING') + 'x'")
    conn.execute("MATCH (n:W) WHERE n.id % 211 = 9 SET n.s = NULL")
    conn.execute("MATCH (n:W) WHERE n.id % 13 = 0 AND n.id % 3 = 0 SET n.s = 'name_9'")
    for r in rows:
        i = r["id"]
        if i % 101 == 7:
            r["s"] = f"name_99{i % 50}x"
        if i % 211 == 9:
            r["s"] = None
        if i % 13 == 0 and i % 3 == 0:
            r["s"] = "name_9"
    yield conn, rows
    conn.close()
    db.close()


@pytest.mark.parametrize("ascending,limit,skip", [(True, 10, 0), (False, 10, 0), (True, 7, 5), (False, 300, 40),
                                                  (True, 5000, 0), (False, 3, ROWS - 2)])
def test_text_key_read_in_place_keeps_the_heap_disciplines_rows(text_table, ascending, limit, skip):
    conn, rows = text_table
    keys = [r["s"] for r in rows]
    kept = heap_discipline(by_key(keys, ascending), len(keys), limit + skip)[skip:skip + limit]
    direction = "" if ascending else " DESC"
    got = conn.execute(f"MATCH (n:W) RETURN n.id, n.s ORDER BY n.s{direction} LIMIT {limit} SKIP {skip}")
    assert got.get_all() == [[rows[p]["id"], keys[p]] for p in kept]
