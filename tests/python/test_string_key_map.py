"""The key map of a STRING-keyed node table follows every change of the key
column: keys copied in, deleted (enough long keys that the map gives their
bytes back), inserted and deleted inside a transaction that rolls back, and
the same again after a CHECKPOINT and a reopen, which rebuilds the map from
the stored column. A key held is a duplicate (same message as ever), a key
given up can be taken again, and look-ups find each key's row."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def key(i):
    # Long keys (their bytes outweigh the rest once deleted) and short ones.
    return f"{'q' * 700}-{i:05d}" if i % 2 else f"k{i}"


def duplicate(conn, k, v):
    with pytest.raises(RuntimeError) as raised:
        conn.execute(f"CREATE (:K {{id: '{k}', v: {v}}})")
    assert str(raised.value) == f"INSERT NODE row 0 failed in 'K': index: Duplicate primary key value: '{k}' in table 'K'"


def check(conn, want):
    assert conn.execute("MATCH (k:K) RETURN count(*)").get_all() == [[len(want)]]
    for i in [0, 1, 2, 3, 5, 6, 7, 3000, 3001, 5998, 5999, 6000, 6001]:
        got = conn.execute(f"MATCH (k:K) WHERE k.id = '{key(i)}' RETURN k.v").get_all()
        assert got == ([[want[key(i)]]] if key(i) in want else []), i
    for k in [key(1), key(2), key(5999)]:
        if k in want:
            duplicate(conn, k, -5)
    # A key given up is free: taken and given up again (by a rollback).
    conn.execute("BEGIN TRANSACTION")
    for i in [0, 3, 6001]:
        if key(i) not in want:
            conn.execute(f"CREATE (:K {{id: '{key(i)}', v: -7}})")
            duplicate(conn, key(i), -8)
    conn.execute("ROLLBACK")


def test_string_key_map_through_deletes_rollbacks_checkpoint_and_reopen(tmp_path):
    path = str(tmp_path / "db")
    csv = tmp_path / "k.csv"
    csv.write_text("id,v\n" + "".join(f"{key(i)},{i}\n" for i in range(6000)))
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE K(id STRING, v INT64, PRIMARY KEY(id))")
    conn.execute(f"COPY K FROM '{csv}'")
    want = {key(i): i for i in range(6000)}
    # Every third row goes (1000 long keys, ~0.7 MB of key bytes), and 750
    # more long keys below: the deleted bytes then outweigh the live ones.
    conn.execute("MATCH (k:K) WHERE k.v % 3 = 0 DELETE k")
    want = {k: v for k, v in want.items() if v % 3 != 0}
    check(conn, want)
    # Inserted, deleted and re-inserted keys, all rolled back.
    conn.execute("BEGIN TRANSACTION")
    conn.execute(f"CREATE (:K {{id: '{key(6000)}', v: 6000}})")
    conn.execute(f"CREATE (:K {{id: '{key(6001)}', v: 6001}})")
    conn.execute(f"MATCH (k:K) WHERE k.id = '{key(1)}' OR k.id = '{key(2)}' DELETE k")
    conn.execute(f"CREATE (:K {{id: '{key(1)}', v: -1}})")
    conn.execute("ROLLBACK")
    check(conn, want)
    conn.execute("MATCH (k:K) WHERE k.v % 3 = 1 AND k.v > 1500 DELETE k")
    want = {k: v for k, v in want.items() if not (v % 3 == 1 and v > 1500)}
    conn.execute(f"CREATE (:K {{id: '{key(6001)}', v: 6001}})")
    want[key(6001)] = 6001
    check(conn, want)
    conn.execute("CHECKPOINT")
    check(conn, want)
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    check(conn, want)
    conn.execute(f"MATCH (k:K) WHERE k.id = '{key(5)}' DELETE k")
    del want[key(5)]
    conn.execute(f"CREATE (:K {{id: '{key(6000)}', v: 6000}})")
    want[key(6000)] = 6000
    check(conn, want)
    db.close()
    # The log replayed at open gives the same map.
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    check(conn, want)
    db.close()
