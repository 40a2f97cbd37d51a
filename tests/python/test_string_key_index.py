"""A STRING-keyed node table whose keys are entered from the stored texts at
COPY (into an empty table and appended to one that has rows) and again at
open: key ranges and point look-ups find the rows of keys with shared
prefixes, the empty text, long texts, texts that are prefixes of others and
bytes past ASCII, after deletes, before and after a CHECKPOINT and a reopen
(the results the start build gives)."""
import pytest

import tolv

pytestmark = pytest.mark.needs_execution


def key(i):
    # Shared prefixes, prefixes of other keys, long and non-ASCII texts.
    forms = [f"k{i}", f"k{i}x", f"\u00e9t\u00e9-{i}", f"{'p' * 200}{i}", f"k{i // 10}-{i % 10}", f"z{i:06d}"]
    return forms[i % len(forms)] + ("" if i % len(forms) else f"/{i}")


def write(path, keys):
    path.write_text("id,v\n" + "".join(f"{k},{n}\n" for k, n in keys), encoding="utf-8")
    return path


def rows(conn, query):
    return [tuple(r) for r in conn.execute(query).get_all()]


def test_string_key_index_after_copy_append_delete_and_reopen(tmp_path):
    first = [(key(i), i) for i in range(6000)]
    second = [(key(i), i) for i in range(6000, 9000)]
    path = str(tmp_path / "db")
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE K(id STRING, v INT64, PRIMARY KEY(id))")
    conn.execute(f"COPY K FROM '{write(tmp_path / 'a.csv', first)}'")
    conn.execute(f"COPY K FROM '{write(tmp_path / 'b.csv', second)}'")
    # The empty text (a CSV reads as null) goes in by statement; the reopen
    # enters it with the copied keys.
    conn.execute("CREATE (:K {id: '', v: -1})")
    conn.execute("MATCH (k:K) WHERE k.v % 97 = 5 DELETE k")
    want = {k: n for k, n in first + second + [("", -1)] if n % 97 != 5}
    ordered = sorted(want.items(), key=lambda kv: kv[0].encode())
    bounds = ["", "k1", "k10x", "k5", "p", "z", "\u00e9", "\u00e9t\u00e9-6000", "zz"]
    checks = {}
    for lo, hi in zip(bounds, bounds[1:] + ["\uffff"]):
        query = f"MATCH (k:K) WHERE k.id >= '{lo}' AND k.id < '{hi}' RETURN k.id, k.v ORDER BY k.id"
        checks[query] = [kv for kv in ordered if lo.encode() <= kv[0].encode() < hi.encode()]
    for k in ["", key(0), key(1), key(5), key(6001), key(8999), "k1", "nope"]:
        checks[f"MATCH (k:K) WHERE k.id = '{k}' RETURN k.v"] = [(want[k],)] if k in want else []
    for query, expected in checks.items():
        assert rows(conn, query) == expected, query
    conn.execute("CHECKPOINT")
    db.close()
    db = tolv.Database(path)
    conn = tolv.Connection(db)
    for query, expected in checks.items():
        assert rows(conn, query) == expected, query
    db.close()
