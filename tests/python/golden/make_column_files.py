"""Writes the database whose checkpointed files test_column_files.py compares
with the stored copies: one node table with a column of every storable
type, rows with values, Nulls, a deleted row and an overwritten cell.

Run as `python3 make_column_files.py DIR > column_files.json` to write the
database into DIR and print the digests the test compares with."""
import sys

import tolv

COLUMNS = [
    ("id", "INT64"), ("b", "BOOLEAN"), ("i32", "INT32"), ("i16", "INT16"), ("i8", "INT8"),
    ("u64", "UINT64"), ("u32", "UINT32"), ("u16", "UINT16"), ("u8", "UINT8"),
    ("d", "DOUBLE"), ("f", "FLOAT"), ("dt", "DATE"), ("ts", "TIMESTAMP"), ("iv", "INTERVAL"),
    ("s", "STRING"), ("bl", "BLOB"), ("l", "INT64[]"), ("ls", "STRING[]"),
    ("st", "STRUCT(a INT64, b STRING)"),
]

ROWS = 5000  # more than one node group


def row(k):
    if k % 7 == 3:
        return f"{{id: {k}}}"
    props = [
        f"id: {k}", f"b: {'true' if k % 2 else 'false'}", f"i32: {k * 3 - 7000}", f"i16: {k % 30000 - 15000}",
        f"i8: {k % 250 - 125}", f"u64: {k * 1000003}", f"u32: {k * 7}", f"u16: {k % 60000}", f"u8: {k % 256}",
        f"d: {k / 8.0}", f"f: {k / 4.0}", f"dt: date('{1990 + k % 40}-{1 + k % 12:02d}-{1 + k % 28:02d}')",
        f"ts: timestamp('2021-02-03 {k % 24:02d}:{k % 60:02d}:{k % 59:02d}')",
f"iv: to_hours({k % 400})",
        f"s: 'text {k}{'x' * (k % 37)}'", f"bl: blob('\\\\x{k % 256:02X}ab')", f"l: [{k}, {k + 1}]",
        f"ls: ['a{k}', 'b']", f"st: {{a: {k}, b: 's{k}'}}",
    ]
    return "{" + ", ".join(props) + "}"


def write(directory):
    db = tolv.Database(directory)
    c = tolv.Connection(db)
    c.query("CREATE NODE TABLE T(" + ", ".join(f"{n} {t}" for n, t in COLUMNS) + ", PRIMARY KEY(id))")
    for start in range(0, ROWS, 500):
        c.query("UNWIND [" + ", ".join(row(k) for k in range(start, min(ROWS, start + 500))) + "] AS r "
                "CREATE (:T {" + ", ".join(f"{n}: r.{n}" for n, _ in COLUMNS) + "})")
    c.query("MATCH (t:T) WHERE t.id = 11 DELETE t")
    c.query("MATCH (t:T) WHERE t.id = 4500 SET t.s = 'changed', t.d = -1.5")
    c.query("CHECKPOINT")
    db.close()


def extend(directory):
    """Reopens the database, adds rows (the first takes the deleted row's
    number again), changes one and checkpoints."""
    db = tolv.Database(directory)
    c = tolv.Connection(db)
    c.query("UNWIND [" + ", ".join(row(k) for k in range(ROWS, ROWS + 300)) + "] AS r "
            "CREATE (:T {" + ", ".join(f"{n}: r.{n}" for n, _ in COLUMNS) + "})")
    c.query("MATCH (t:T) WHERE t.id = 5100 SET t.i32 = NULL")
    c.query("CHECKPOINT")
    db.close()


def rows_digest(directory):
    """SHA-256 of every row read back after a reopen, in key order."""
    import hashlib
    db = tolv.Database(directory)
    c = tolv.Connection(db)
    names = ", ".join(f"t.{n}" for n, _ in COLUMNS)
    rows = c.execute(f"MATCH (t:T) RETURN {names} ORDER BY t.id").get_all()
    db.close()
    return [len(rows), hashlib.sha256(repr(rows).encode()).hexdigest()]


def digests(directory):
    """Size and SHA-256 of every column, metadata, deleted-rows and log file."""
    import hashlib
    import os
    out = {}
    for name in sorted(os.listdir(directory)):
        if name.startswith("col_") or name == "wal.log":
            data = open(os.path.join(directory, name), "rb").read()
            out[name] = [len(data), hashlib.sha256(data).hexdigest()]
    return out


if __name__ == "__main__":
    import json
    write(sys.argv[1])
    written = digests(sys.argv[1])
    extend(sys.argv[1])
    extended = digests(sys.argv[1])
    print(json.dumps({"written": written, "extended": extended, "rows": rows_digest(sys.argv[1])}, indent=1))
