"""A list, struct, map or interval column against DuckDB, side by side in one run.

One table of 1,000,000 rows (--rows): an INT64 key and one column of the
kind --column names, written once as an input file:
  - list: a STRING[] column of 0 to 4 short texts per row (a tenth of the
    rows null), as Parquet;
  - struct (the default): a STRUCT(a INT64, b STRING) column (a tenth of
    the rows null, a seventh of the `a` fields null, short texts), as
    Parquet;
  - map: a MAP(STRING, INT64) column of 0 to 3 entries per row (a tenth of
    the rows null, a fifth of the values null, short keys), as Parquet
    written by DuckDB; --map-file quoted gives keys the nested text form
    quotes (a comma and a space in each), --map-file doubles a
    MAP(STRING, DOUBLE) column of the same shape;
  - interval: an INTERVAL column (a tenth null), as CSV (Parquet has no
    interval type both engines read alike);
  - union: a UNION(i INT64, s STRING) column (a tenth of the rows null, a
    third short texts, the rest integers), as CSV (--union-file parquet:
    the same texts as a Parquet string column); DuckDB reads the texts
    and makes a union of each by whether it reads as an integer.
Each engine runs in a child process of its own, the engines in turn and in
alternating order, --repeats times; the medians are printed:
  - COPY from the file into an empty on-disk table;
  - a scan of the whole column (list and map: the total of their sizes;
    struct: the total of its `a` fields; interval: the count of its values);
  - a fetch of the column's cells of every tenth row;
  - CHECKPOINT, then a reopen and the same scan;
  - the child's peak RSS (VmHWM) at the end.
Several tolv builds can run side by side: --tolv NAME=DIR puts DIR (a
folder holding the extension) first on the child's path, once per build.
The machine's load (os.getloadavg) is printed before and after.

Usage: python3 bench/column_kind_bench.py [--column list|struct|map|interval|union] [--map-file duckdb|quoted|doubles] [--union-file csv|parquet] --tolv new=build/python [--tolv old=DIR] [--rows N] [--repeats N]
"""

import argparse
import os

from child_sides import DUCK_HEAD, REPORT, TOLV_HEAD, add_tolv_argument, bench_run, run_sides

WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa", ""]


def write_lists(path, rows):
    import pyarrow as pa
    import pyarrow.parquet as pq
    tags = []
    for i in range(rows):
        if i % 10 == 7:
            tags.append(None)
        else:
            tags.append([f"{WORDS[(i + k) % len(WORDS)]}{i % 97}" for k in range(i % 5)])
    table = pa.table({"id": pa.array(range(rows), pa.int64()), "v": pa.array(tags, pa.list_(pa.string()))})
    pq.write_table(table, path)


def write_structs(path, rows):
    import pyarrow as pa
    import pyarrow.parquet as pq
    pairs = []
    for i in range(rows):
        if i % 10 == 7:
            pairs.append(None)
        else:
            pairs.append({"a": None if i % 7 == 3 else i * 3 - 1000, "b": f"{WORDS[i % len(WORDS)]}{i % 97}"})
    struct = pa.struct([("a", pa.int64()), ("b", pa.string())])
    table = pa.table({"id": pa.array(range(rows), pa.int64()), "v": pa.array(pairs, struct)})
    pq.write_table(table, path)


# --map-file: the key and value expressions of the map file's entries.
MAP_FILES = {
    "duckdb": ("'k' || ((i + e) % 97)", "i * 3 + e - 1000", "INT64", "BIGINT"),
    "quoted": ("'k, ' || ((i + e) % 97) || ' '", "i * 3 + e - 1000", "INT64", "BIGINT"),
    "doubles": ("'k' || ((i + e) % 97)", "(i * 3 + e - 1000) / 4", "DOUBLE", "DOUBLE"),
}
MAP_FILE = MAP_FILES["duckdb"]


def write_maps(path, rows):
    import duckdb
    key, value = MAP_FILE[0], MAP_FILE[1]
    con = duckdb.connect()
    con.execute(f"""
        COPY (SELECT i AS id,
                     CASE WHEN i % 10 = 7 THEN NULL ELSE map_from_entries(list_transform(range(i % 4),
                         lambda e: {{'k': {key}, 'v': CASE WHEN (i + e) % 5 = 0 THEN NULL
                                                                     ELSE {value} END}})) END AS v
              FROM range({rows}) t(i))
        TO '{path}' (FORMAT parquet)""")
    con.close()


def write_intervals(path, rows):
    lines = ["id,iv"]
    for i in range(rows):
        lines.append(f"{i}," if i % 10 == 7 else f"{i},{i % 25 - 12} months {i % 40 - 20} days {i * 1009 - 5} us")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def union_text(i):
    if i % 10 == 7:
        return None
    if i % 3 == 0:
        return f"{WORDS[i % (len(WORDS) - 1)]}{i % 97}"
    return str(i * 3 - 1000)


def write_unions(path, rows):
    if path.endswith(".parquet"):
        import pyarrow as pa
        import pyarrow.parquet as pq
        table = pa.table({"id": pa.array(range(rows), pa.int64()),
                          "v": pa.array([union_text(i) for i in range(rows)], pa.string())})
        pq.write_table(table, path)
        return
    lines = ["id,v"]
    for i in range(rows):
        lines.append(f"{i},{union_text(i) or ''}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


DUCK_UNION = "UNION(i BIGINT, s VARCHAR)"
# --union-file: how DuckDB reads the file's id and text columns.
UNION_READS = {
    "csv": "read_csv('{input}', columns={{'id': 'BIGINT', 'v': 'VARCHAR'}}, header=true)",
    "parquet": "read_parquet('{input}')",
}

# Per column: tolv's column type, scan and fetch; DuckDB's.
SHAPES = {
    "list": dict(suffix="parquet", write=write_lists, tolv_type="STRING[]",
                 tolv_scan="MATCH (i:Item) RETURN sum(size(i.v))", tolv_fetch="MATCH (i:Item) WHERE i.id % 10 = 0 RETURN i.v",
                 duck_type="VARCHAR[]", duck_read="read_parquet('{input}')",
                 duck_scan="SELECT sum(len(v)) FROM item"),
    "struct": dict(suffix="parquet", write=write_structs, tolv_type="STRUCT(a INT64, b STRING)",
                   tolv_scan="MATCH (i:Item) RETURN sum(i.v.a)", tolv_fetch="MATCH (i:Item) WHERE i.id % 10 = 0 RETURN i.v",
                   duck_type="STRUCT(a BIGINT, b VARCHAR)", duck_read="read_parquet('{input}')",
                   duck_scan="SELECT sum(v.a) FROM item"),
    "map": dict(suffix="parquet", write=write_maps, tolv_type="MAP(STRING, INT64)",
                tolv_scan="MATCH (i:Item) RETURN sum(size(i.v))", tolv_fetch="MATCH (i:Item) WHERE i.id % 10 = 0 RETURN i.v",
                duck_type="MAP(VARCHAR, BIGINT)", duck_read="read_parquet('{input}')",
                duck_scan="SELECT sum(cardinality(v)) FROM item"),
    "interval": dict(suffix="csv", write=write_intervals, tolv_type="INTERVAL",
                     tolv_scan="MATCH (i:Item) RETURN count(i.v)", tolv_fetch="MATCH (i:Item) WHERE i.id % 10 = 0 RETURN i.v",
                     duck_type="INTERVAL", duck_read="read_csv('{input}', columns={{'id': 'BIGINT', 'v': 'INTERVAL'}}, header=true)",
                     duck_scan="SELECT count(v) FROM item"),
    "union": dict(suffix="csv", write=write_unions, tolv_type="UNION(i INT64, s STRING)",
                  tolv_scan="MATCH (i:Item) RETURN count(i.v)", tolv_fetch="MATCH (i:Item) WHERE i.id % 10 = 0 RETURN i.v",
                  duck_type=DUCK_UNION,
                  duck_read=(f"(SELECT id, CASE WHEN v IS NULL OR v = '' THEN NULL "
                             f"WHEN TRY_CAST(v AS BIGINT) IS NULL THEN v::{DUCK_UNION} "
                             f"ELSE TRY_CAST(v AS BIGINT)::{DUCK_UNION} END "
                             "FROM {union_read})"),
                  duck_scan="SELECT count(v) FROM item"),
}


CHILD_TOLV = TOLV_HEAD + """db = tolv.Database({db!r})
conn = tolv.Connection(db)
conn.execute("CREATE NODE TABLE Item(id INT64, v {tolv_type}, PRIMARY KEY(id))")
timed("copy", lambda: conn.execute("COPY Item FROM '{input}'"))
out["check"] = timed("scan", lambda: conn.execute("{tolv_scan}").get_all()[0][0])
timed("fetch", lambda: len(conn.execute("{tolv_fetch}").get_all()))
timed("checkpoint", lambda: conn.execute("CHECKPOINT"))
conn.close()
db.close()
def reopen():
    db = tolv.Database({db!r})
    conn = tolv.Connection(db)
    n = conn.execute("{tolv_scan}").get_all()[0][0]
    conn.close()
    db.close()
    return n
timed("reopen+scan", reopen)
""" + REPORT

CHILD_DUCK = DUCK_HEAD + """con = duckdb.connect({db!r})
con.execute("SET threads={threads}")
con.execute("CREATE TABLE item(id BIGINT PRIMARY KEY, v {duck_type})")
timed("copy", lambda: con.execute("INSERT INTO item SELECT * FROM {duck_read}"))
out["check"] = timed("scan", lambda: con.execute("{duck_scan}").fetchone()[0])
timed("fetch", lambda: len(con.execute("SELECT v FROM item WHERE id % 10 = 0").fetchall()))
timed("checkpoint", lambda: con.execute("CHECKPOINT"))
con.close()
def reopen():
    con = duckdb.connect({db!r})
    con.execute("SET threads={threads}")
    n = con.execute("{duck_scan}").fetchone()[0]
    con.close()
    return n
timed("reopen+scan", reopen)
""" + REPORT

MEASURES = ["copy", "scan", "fetch", "checkpoint", "reopen+scan", "rss_mb"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--column", choices=sorted(SHAPES), default="struct")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    add_tolv_argument(parser)
    parser.add_argument("--map-file", choices=sorted(MAP_FILES), default="duckdb")
    parser.add_argument("--union-file", choices=["csv", "parquet"], default="csv")
    args = parser.parse_args()
    global MAP_FILE
    MAP_FILE = MAP_FILES[args.map_file]
    SHAPES["map"]["tolv_type"] = f"MAP(STRING, {MAP_FILE[2]})"
    SHAPES["map"]["duck_type"] = f"MAP(VARCHAR, {MAP_FILE[3]})"
    SHAPES["union"]["suffix"] = args.union_file
    SHAPES["union"]["duck_read"] = SHAPES["union"]["duck_read"].replace("{union_read}", UNION_READS[args.union_file])
    with bench_run(args.tolv, args.repeats) as (sides, tmp):
        shape = SHAPES[args.column]
        source = os.path.join(tmp, "input." + shape["suffix"])
        shape["write"](source, args.rows)
        print(f"{args.rows} rows, INT64 key + {shape['tolv_type']} ({os.path.getsize(source) / 1e6:.0f} MB "
              f"{shape['suffix']})")
        tolv_args = {k: shape[k] for k in ("tolv_type", "tolv_scan", "tolv_fetch")}
        duck_args = dict(duck_type=shape["duck_type"], duck_scan=shape["duck_scan"],
                         duck_read=shape["duck_read"].format(input=source))
        def child(module, db):
            if module is None:
                return CHILD_DUCK.format(db=db, threads=1, **duck_args)
            return CHILD_TOLV.format(module=module, db=db, input=source, **tolv_args)

        run_sides(sides, args.repeats, MEASURES, child, os.path.join(tmp, "db"))


if __name__ == "__main__":
    main()
