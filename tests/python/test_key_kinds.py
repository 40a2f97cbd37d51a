"""Node tables keyed by INT32, UINT64, DOUBLE, DATE and TIMESTAMP: keys
copied in (extremes, negative values, -0.0 beside 0.0), refused again as
duplicates, found by equality and in key order, through a transaction that
inserts and deletes keys and rolls back, a CHECKPOINT and a reopen (the
results the start build gives)."""
import decimal

import pytest

import tolv

pytestmark = pytest.mark.needs_execution

N = 5000


def int32_keys():
    keys = [("-2147483648", "-2147483648"), ("2147483647", "2147483647"), ("0", "0")]
    keys += [(str(v), str(v)) for v in ((i * 7919) % 100003 * 20011 - 1000000000 for i in range(1, N))]
    return keys


def double_keys():
    # -0.0 and 0.0 are two keys but equal numbers, and exponents have no
    # literal: those are found in order only.
    keys = [("-2.5e-300", None), ("0.125", "0.125"), ("-0.0", None), ("-1.5", "-1.5"), ("0.0", None),
            ("1e300", None), ("-1.7976931348623157e308", None)]
    taken = {float(text) for text, _ in keys}
    for v in (((i * 7919) % 100003 - 50000) / 8 for i in range(1, N)):
        if v not in taken:
            keys.append((repr(v), repr(v)))
    return keys


# (type, [(csv text, query literal)], display text of the first key); the
# rollback deletes the keys at 1 and 3 and enters the one at 1 again, the
# reopened table deletes the one at 3 and enters it again.
CASES = [
    ("INT32", int32_keys(), "-2147483648"),
    # Keys past the INT64 range have no literal: they are found in order only.
    ("UINT64", [("18446744073709551615", None), ("0", "0"), ("9223372036854775808", None),
                ("9223372036854775807", "9223372036854775807"), ("7", "7")], "18446744073709551615"),
    ("DOUBLE", double_keys(), "-" + format(decimal.Decimal("2.5e-300"), "f")),
    ("DATE", [("2020-01-01", "date('2020-01-01')"), ("1969-12-31", "date('1969-12-31')"),
              ("0001-01-01", "date('0001-01-01')"), ("9999-12-31", "date('9999-12-31')")], "Date(18262)"),
    ("TIMESTAMP", [("2020-01-01 10:00:00", "timestamp('2020-01-01 10:00:00')"),
                   ("1969-12-31 23:59:59", "timestamp('1969-12-31 23:59:59')"),
                   ("1900-01-01 00:00:00", "timestamp('1900-01-01 00:00:00')"),
                   ("2262-04-11 23:47:16", "timestamp('2262-04-11 23:47:16')")], "Timestamp(1577872800000000)"),
]


def rows(conn, query):
    return [tuple(r) for r in conn.execute(query).get_all()]


@pytest.mark.parametrize("type_name, keys, first", CASES, ids=[c[0] for c in CASES])
def test_keys_of_each_kind_through_copy_rollback_checkpoint_and_reopen(tmp_path, type_name, keys, first):
    path = str(tmp_path / "db")
    csv = tmp_path / "k.csv"
    csv.write_text("id,v\n" + "".join(f"{text},{i}\n" for i, (text, _) in enumerate(keys)))
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute(f"CREATE NODE TABLE K(id {type_name}, v INT64, PRIMARY KEY(id))")
    conn.execute(f"COPY K FROM '{csv}'")
    with pytest.raises(RuntimeError) as raised:
        conn.execute(f"COPY K FROM '{csv}'")
    assert str(raised.value) == (
        f"Execute error: Batch insert error: index: Duplicate primary key value: '{first}' in table 'K'")
    ordered = rows(conn, "MATCH (k:K) RETURN k.v ORDER BY k.id")
    sample = [i for i in list(range(min(len(keys), 12))) + list(range(12, len(keys), 397)) if keys[i][1]]

    def check(conn):
        assert rows(conn, "MATCH (k:K) RETURN k.v ORDER BY k.id") == ordered
        for i in sample:
            assert rows(conn, f"MATCH (k:K) WHERE k.id = {keys[i][1]} RETURN k.v") == [(i,)], keys[i]
        with pytest.raises(RuntimeError, match="Duplicate primary key value"):
            conn.execute(f"CREATE (:K {{id: {keys[3][1]}, v: -1}})")

    check(conn)
    # Keys deleted and entered again, then all of it rolled back.
    conn.execute("BEGIN TRANSACTION")
    conn.execute(f"MATCH (k:K) WHERE k.id = {keys[1][1]} OR k.id = {keys[3][1]} DELETE k")
    conn.execute(f"CREATE (:K {{id: {keys[1][1]}, v: -2}})")
    assert rows(conn, f"MATCH (k:K) WHERE k.id = {keys[1][1]} RETURN k.v") == [(-2,)]
    conn.execute("ROLLBACK")
    check(conn)
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    check(conn)
    # A key deleted for good is free again, and the log replays it.
    conn.execute(f"MATCH (k:K) WHERE k.id = {keys[3][1]} DELETE k")
    conn.execute(f"CREATE (:K {{id: {keys[3][1]}, v: 3}})")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    check(conn)
    db.close()
