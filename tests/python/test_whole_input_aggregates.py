"""Aggregates without grouping keys over inputs of many chunks (several node
groups, several chunks of edges): counts, sums and averages equal the ones
computed row by row in row order (float sums to the bit: the order of the
additions shows in the last bits), integer sums wrap, and calls that need
the whole column (min, counts of texts) beside them give the same rows."""

import struct

import pytest

import tolv

ROWS = 7000  # a few node groups


def float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def wrap(n):
    return (n + 2**63) % 2**64 - 2**63


def row(k):
    i = None if k % 11 == 0 else (2**62 if k % 5 == 0 else k * 7 - 3000)
    # Large and small magnitudes in turn: their sum depends on the order.
    d = None if k % 13 == 0 else (1e16 if k % 3 == 0 else -1e16 if k % 3 == 1 else 0.1 * k)
    f = None if k % 17 == 0 else float32(k / 3)
    return k, i, d, f, f"s{k % 10}" if k % 19 else None


@pytest.fixture(scope="module")
def conn(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("agg")
    nodes = tmp / "n.csv"
    edges = tmp / "k.csv"
    with open(nodes, "w") as f:
        f.write("id,i,d,f,s\n")
        for k in range(ROWS):
            f.write(",".join("" if v is None else repr(v) if isinstance(v, float) else str(v) for v in row(k)) + "\n")
    with open(edges, "w") as f:
        f.write("from,to,i,d\n")
        for k in range(3 * 65536 + 5):
            _, i, d, _, _ = row(k)
            f.write(f"{k % ROWS},{(k * 3) % ROWS},{'' if i is None else i},{'' if d is None else repr(d)}\n")
    db = tolv.Database(":memory:")
    c = tolv.Connection(db)
    c.execute("CREATE NODE TABLE N(id INT64, i INT64, d DOUBLE, f FLOAT, s STRING, PRIMARY KEY(id))")
    c.execute("CREATE REL TABLE K(FROM N TO N, i INT64, d DOUBLE)")
    c.execute(f"COPY N FROM '{nodes}'")
    c.execute(f"COPY K FROM '{edges}'")
    yield c
    db.close()


def expected(values, kind):
    present = [v for v in values if v is not None]
    if kind == "count":
        return len(present)
    if not present:
        return None
    if kind == "avg" and isinstance(present[0], int):
        # An average of integers never wraps: the exact sum, divided.
        return sum(present) / len(present)
    total = 0 if isinstance(present[0], int) else 0.0
    for v in present:  # row order
        total = wrap(total + v) if isinstance(v, int) else total + v
    if kind == "sum":
        return total
    return total / len(present)


def test_counts_sums_and_averages_of_many_chunks_match_row_order(conn):
    rows = [row(k) for k in range(ROWS)]
    cols = {"i": [r[1] for r in rows], "d": [r[2] for r in rows], "f": [r[3] for r in rows]}
    got = conn.execute(
        "MATCH (n:N) RETURN count(*), count(n.i), sum(n.i), avg(n.i), count(n.d), sum(n.d), avg(n.d), "
        "sum(n.f), avg(n.f), sum(n.i % 7), min(n.d), count(n.s)").get_all()
    want = [ROWS, expected(cols["i"], "count"), expected(cols["i"], "sum"), expected(cols["i"], "avg"),
            expected(cols["d"], "count"), expected(cols["d"], "sum"), expected(cols["d"], "avg"),
            expected(cols["f"], "sum"), expected(cols["f"], "avg"),
            expected([None if v is None else int(__import__("math").fmod(v, 7)) for v in cols["i"]], "sum"),
            min(v for v in cols["d"] if v is not None), sum(1 for r in rows if r[4] is not None)]
    assert got == [want]
    # Only rows some chunks hold: the others add nothing.
    got = conn.execute("MATCH (n:N) WHERE n.id >= 4000 AND n.id < 4100 RETURN sum(n.d), count(*)").get_all()
    assert got == [[expected(cols["d"][4000:4100], "sum"), 100]]
    assert conn.execute("MATCH (n:N) WHERE n.id < 0 RETURN sum(n.d), avg(n.i), count(*)").get_all() == [[None, None, 0]]


def test_edge_aggregates_over_many_chunks_match_row_order(conn):
    ks = range(3 * 65536 + 5)
    i = [row(k)[1] for k in ks]
    d = [row(k)[2] for k in ks]
    got = conn.execute("MATCH ()-[k:K]->() RETURN count(*), sum(k.i), avg(k.d), sum(k.d), count(k.d)").get_all()
    assert got == [[len(ks), expected(i, "sum"), expected(d, "avg"), expected(d, "sum"), expected(d, "count")]]
