"""What one-edge writes, and one-row writes on indexed tables, cost on disk:
tolv beside SQLite (WAL, synchronous=FULL) and DuckDB, in one run.

Run: PYTHONPATH=build/python python3 bench/edge_index_write_cost_bench.py
     [--edges 10000,100000,1000000] [--rows 10000,100000] [--ops 15] [--engines tolv,sqlite,duckdb]
     [--cases edges,vector,fulltext]

edges: a node table P(id INT64 primary key) of N nodes and a rel table
E(FROM P TO P, w INT64, note STRING) of N edges, edge i from node i to node
(i + 1) mod N, each note a 48-character text (so that a page of notes is
filled by its bytes, not by its value count). Autocommit, one statement at a time, each edge found by its
end nodes' keys:
  - SET:    MATCH (a:P)-[e:E]->(b:P) WHERE a.id = i AND b.id = j SET e.w = ...
  - DELETE: MATCH (a:P)-[e:E]->(b:P) WHERE a.id = i AND b.id = j DELETE e
  - CREATE: MATCH (a:P), (b:P) WHERE a.id = i AND b.id = i + 2 CREATE (a)-[:E {...}]->(b)
  The peers hold E(src, dst, w, note) with an index on src and one on dst
  (SQLite) and the same table (DuckDB), rows found by src and dst.
vector: V(id INT64 primary key, v INT64, emb FLOAT[8]) with a vector index
  on emb; fulltext: D(id INT64 primary key, v INT64, body STRING) with a
  full-text index on body. One row by its key: SET of the plain column v,
  SET of the indexed column, DELETE, CREATE. Peers: SQLite with the vector
  as a BLOB (no index) and the texts in an FTS5 table; DuckDB plain tables.
  For tolv's full-text index also: a full-text query and a CHECKPOINT
  after a SET of the text (the index takes the text in at its next query,
  and the checkpoint writes the index tables' changes).
Each figure is the median over --ops statements; "written" is the median of
the bytes the process handed to the disk per statement (/proc/self/io
write_bytes, every thread of the process counted).
"""
import argparse
import os
import shutil
import sqlite3
import statistics
import struct
import tempfile
import time

import pyarrow as pa

import tolv
from write_cost_bench import keys, measure, write_bytes

try:
    import duckdb
except ImportError:  # DuckDB is optional
    duckdb = None


def write_lines(path, header, lines):
    with open(path, "w") as f:
        f.write(header)
        chunk = []
        for line in lines:
            chunk.append(line)
            if len(chunk) == 100_000:
                f.writelines(chunk)
                chunk = []
        f.writelines(chunk)


def vector_of(i):
    return [float((i * (k + 3)) % 17) / 17.0 for k in range(8)]


def note_of(i):
    return f"edge {i:07} met at {i % 97:02} in the year {1900 + i % 120}"[:48].ljust(48, ".")


def text_of(i):
    return f"doc{i % 1000} alpha{i % 37} beta{i % 101} common words here"


# --- edges -----------------------------------------------------------------

class TolvEdges:
    name = "tolv"

    def __init__(self, directory, n):
        nodes = os.path.join(directory, "p.csv")
        edges = os.path.join(directory, "e.csv")
        write_lines(nodes, "id\n", (f"{i}\n" for i in range(n)))
        write_lines(edges, "from,to,w,note\n", (f"{i},{(i + 1) % n},{i},{note_of(i)}\n" for i in range(n)))
        self.db = tolv.Database(os.path.join(directory, "db"))
        self.conn = tolv.Connection(self.db)
        self.conn.execute("CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))")
        self.conn.execute("CREATE REL TABLE E(FROM P TO P, w INT64, note STRING)")
        self.conn.execute(f"COPY P FROM '{nodes}' (HEADER true)")
        self.conn.execute(f"COPY E FROM '{edges}' (HEADER true)")
        self.conn.execute("CHECKPOINT")
        self.n = n

    def set(self, i):
        self.conn.execute(f"MATCH (a:P)-[e:E]->(b:P) WHERE a.id = {i} AND b.id = {(i + 1) % self.n} SET e.w = {i + 7}")

    def delete(self, i):
        self.conn.execute(f"MATCH (a:P)-[e:E]->(b:P) WHERE a.id = {i} AND b.id = {(i + 1) % self.n} DELETE e")

    def create(self, i):
        self.conn.execute(f"MATCH (a:P), (b:P) WHERE a.id = {i} AND b.id = {(i + 2) % self.n} "
                          f"CREATE (a)-[:E {{w: 1, note: 'new'}}]->(b)")

    def close(self):
        self.db.close()


class SqlEdges:
    def set(self, i):
        self.conn.execute("UPDATE E SET w = ? WHERE src = ? AND dst = ?", (i + 7, i, (i + 1) % self.n))

    def delete(self, i):
        self.conn.execute("DELETE FROM E WHERE src = ? AND dst = ?", (i, (i + 1) % self.n))

    def create(self, i):
        self.conn.execute("INSERT INTO E VALUES (?, ?, 1, 'new')", (i, (i + 2) % self.n))

    def close(self):
        self.conn.close()


class SqliteEdges(SqlEdges):
    name = "SQLite WAL FULL"

    def __init__(self, directory, n):
        self.n = n
        self.conn = sqlite3.connect(os.path.join(directory, "db.sqlite"), isolation_level=None)
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA synchronous=FULL")
        self.conn.execute("CREATE TABLE P(id INTEGER PRIMARY KEY)")
        self.conn.execute("CREATE TABLE E(src BIGINT, dst BIGINT, w BIGINT, note TEXT)")
        self.conn.execute("BEGIN")
        self.conn.executemany("INSERT INTO P VALUES (?)", ((i,) for i in range(n)))
        self.conn.executemany("INSERT INTO E VALUES (?, ?, ?, ?)",
                              ((i, (i + 1) % n, i, note_of(i)) for i in range(n)))
        self.conn.execute("COMMIT")
        self.conn.execute("CREATE INDEX e_src ON E(src)")
        self.conn.execute("CREATE INDEX e_dst ON E(dst)")
        self.conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")


class DuckEdges(SqlEdges):
    name = "DuckDB"

    def __init__(self, directory, n):
        self.n = n
        self.conn = duckdb.connect(os.path.join(directory, "db.duckdb"))
        self.conn.execute("CREATE TABLE P(id BIGINT PRIMARY KEY)")
        self.conn.execute("CREATE TABLE E(src BIGINT, dst BIGINT, w BIGINT, note VARCHAR)")
        self.conn.execute(f"INSERT INTO P SELECT range FROM range({n})")
        rows = pa.table({"src": list(range(n)), "dst": [(i + 1) % n for i in range(n)], "w": list(range(n)),
                         "note": [note_of(i) for i in range(n)]})
        self.conn.register("rows", rows)
        self.conn.execute("INSERT INTO E SELECT * FROM rows")
        self.conn.execute("CREATE INDEX e_src ON E(src)")
        self.conn.execute("CREATE INDEX e_dst ON E(dst)")
        self.conn.execute("CHECKPOINT")


# --- indexed node tables ---------------------------------------------------

class TolvIndexed:
    name = "tolv"

    def __init__(self, directory, n, kind):
        self.kind = kind
        self.db = tolv.Database(os.path.join(directory, "db"))
        self.conn = tolv.Connection(self.db)
        path = os.path.join(directory, "rows.csv")
        if kind == "vector":
            self.conn.execute("CREATE NODE TABLE T(id INT64, v INT64, emb FLOAT[8], PRIMARY KEY(id))")
            write_lines(path, "id,v,emb\n",
                        (f"{i},{i},\"[{','.join(f'{x:.4f}' for x in vector_of(i))}]\"\n" for i in range(n)))
        else:
            self.conn.execute("CREATE NODE TABLE T(id INT64, v INT64, body STRING, PRIMARY KEY(id))")
            write_lines(path, "id,v,body\n", (f"{i},{i},{text_of(i)}\n" for i in range(n)))
        self.conn.execute(f"COPY T FROM '{path}' (HEADER true)")
        if kind == "vector":
            self.conn.execute("CREATE VECTOR INDEX ix ON (T.emb) WITH (metric = l2, dims = 8)")
        else:
            self.conn.execute("CREATE FTS INDEX ix ON (T.body)")
        self.conn.execute("CHECKPOINT")

    def indexed(self, i):
        if self.kind == "vector":
            return "[" + ", ".join(f"{x:.4f}" for x in vector_of(i + 5)) + "]"
        return f"'changed{i} words {i % 7}'"

    def set_plain(self, i):
        self.conn.execute(f"MATCH (r:T) WHERE r.id = {i} SET r.v = {i + 1}")

    def set_indexed(self, i):
        column = "emb" if self.kind == "vector" else "body"
        self.conn.execute(f"MATCH (r:T) WHERE r.id = {i} SET r.{column} = {self.indexed(i)}")

    def delete(self, i):
        self.conn.execute(f"MATCH (r:T) WHERE r.id = {i} DELETE r")

    def create(self, i):
        column = "emb" if self.kind == "vector" else "body"
        self.conn.execute(f"CREATE (:T {{id: {i}, v: 1, {column}: {self.indexed(i)}}})")

    def catch_up(self, i):
        # A full-text index takes a changed text in at its next query; the
        # checkpoint after it writes what that changed in the index tables.
        self.set_indexed(i)
        before = write_bytes()
        start = time.perf_counter()
        self.conn.execute(f"MATCH (r:T) USING FTS INDEX ix ('changed{i}') RETURN count(*)")
        self.conn.execute("CHECKPOINT")
        return time.perf_counter() - start, write_bytes() - before

    def close(self):
        self.db.close()


class SqliteIndexed:
    name = "SQLite WAL FULL"

    def __init__(self, directory, n, kind):
        self.kind = kind
        self.conn = sqlite3.connect(os.path.join(directory, "db.sqlite"), isolation_level=None)
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA synchronous=FULL")
        if kind == "vector":
            self.conn.execute("CREATE TABLE T(id INTEGER PRIMARY KEY, v BIGINT, payload BLOB)")
            rows = ((i, i, struct.pack("8f", *vector_of(i))) for i in range(n))
        else:
            self.conn.execute("CREATE VIRTUAL TABLE T USING fts5(v UNINDEXED, payload)")
            rows = ((i, i, text_of(i)) for i in range(n))
        self.conn.execute("BEGIN")
        column = "id" if kind == "vector" else "rowid"
        self.conn.executemany(f"INSERT INTO T({column}, v, payload) VALUES (?, ?, ?)", rows)
        self.conn.execute("COMMIT")
        self.conn.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        self.key = column

    def indexed(self, i):
        if self.kind == "vector":
            return struct.pack("8f", *vector_of(i + 5))
        return f"changed{i} words {i % 7}"

    def set_plain(self, i):
        self.conn.execute(f"UPDATE T SET v = ? WHERE {self.key} = ?", (i + 1, i))

    def set_indexed(self, i):
        self.conn.execute(f"UPDATE T SET payload = ? WHERE {self.key} = ?", (self.indexed(i), i))

    def delete(self, i):
        self.conn.execute(f"DELETE FROM T WHERE {self.key} = ?", (i,))

    def create(self, i):
        self.conn.execute(f"INSERT INTO T({self.key}, v, payload) VALUES (?, 1, ?)", (i, self.indexed(i)))

    def close(self):
        self.conn.close()


class DuckIndexed(SqliteIndexed):
    name = "DuckDB"

    def __init__(self, directory, n, kind):
        self.kind = kind
        self.key = "id"
        self.conn = duckdb.connect(os.path.join(directory, "db.duckdb"))
        payload = "FLOAT[8]" if kind == "vector" else "VARCHAR"
        self.conn.execute(f"CREATE TABLE T(id BIGINT PRIMARY KEY, v BIGINT, payload {payload})")
        if kind == "vector":
            self.conn.execute(f"INSERT INTO T SELECT range, range, [((range * (k + 3)) % 17) / 17.0 FOR k IN "
                              f"range(8)]::FLOAT[8] FROM range({n})")
        else:
            self.conn.execute(f"INSERT INTO T SELECT range, range, 'doc' || (range % 1000) || ' alpha' || (range % 37) "
                              f"|| ' beta' || (range % 101) || ' common words here' FROM range({n})")
        self.conn.execute("CHECKPOINT")

    def indexed(self, i):
        if self.kind == "vector":
            return vector_of(i + 5)
        return f"changed{i} words {i % 7}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--edges", default="10000,100000,1000000")
    parser.add_argument("--rows", default="10000,100000")
    parser.add_argument("--ops", type=int, default=15)
    parser.add_argument("--engines", default="tolv,sqlite,duckdb")
    parser.add_argument("--cases", default="edges,vector,fulltext")
    args = parser.parse_args()
    chosen = [e for e in args.engines.split(",") if e != "duckdb" or duckdb is not None]
    cases = args.cases.split(",")

    def table_row(case, n, name, figures, labels):
        ms = " / ".join(f"{figures[k][0] * 1e3:.2f}" for k in labels)
        kb = " / ".join(f"{figures[k][1] / 1024:.0f}" for k in labels)
        print(f"| {case} | {n:,} | {name} | {ms} | {kb} |", flush=True)

    if "edges" in cases:
        labels = ["SET", "DELETE", "CREATE"]
        print("| case | N | engine | ms " + " / ".join(labels) + " | KB written " + " / ".join(labels) + " |")
        print("|---|---|---|---|---|")
        engines = {"tolv": TolvEdges, "sqlite": SqliteEdges, "duckdb": DuckEdges}
        for n in [int(s) for s in args.edges.split(",")]:
            for key in chosen:
                directory = tempfile.mkdtemp(prefix="edge_cost_")
                try:
                    engine = engines[key](directory, n)
                    # CREATE joins two existing nodes by a new edge: keys below n.
                    ops = [("SET", engine.set, 1), ("DELETE", engine.delete, 2)]
                    figures = {label: measure(call, keys(n, args.ops, salt)) for label, call, salt in ops}
                    figures["CREATE"] = measure(engine.create, keys(n, args.ops, 3))
                    engine.close()
                finally:
                    shutil.rmtree(directory, ignore_errors=True)
                table_row("edges", n, engines[key].name, figures, labels)
    labels = ["SET v", "SET indexed", "DELETE", "CREATE"]
    engines = {"tolv": TolvIndexed, "sqlite": SqliteIndexed, "duckdb": DuckIndexed}
    for kind in ("vector", "fulltext"):
        if kind not in cases:
            continue
        print("| case | N | engine | ms " + " / ".join(labels) + " | KB written " + " / ".join(labels) + " |")
        print("|---|---|---|---|---|")
        for n in [int(s) for s in args.rows.split(",")]:
            for key in chosen:
                directory = tempfile.mkdtemp(prefix="index_cost_")
                try:
                    engine = engines[key](directory, n, kind)
                    figures = {
                        "SET v": measure(engine.set_plain, keys(n, args.ops, 1)),
                        "SET indexed": measure(engine.set_indexed, keys(n, args.ops, 4)),
                        "DELETE": measure(engine.delete, keys(n, args.ops, 2)),
                        "CREATE": measure(engine.create, [n + i for i in range(args.ops)]),
                    }
                    if kind == "fulltext" and hasattr(engine, "catch_up"):
                        taken = [engine.catch_up(k) for k in keys(n, args.ops, 6)]
                        catch_up = (statistics.median(t for t, _ in taken), statistics.median(w for _, w in taken))
                    engine.close()
                finally:
                    shutil.rmtree(directory, ignore_errors=True)
                table_row(kind, n, engines[key].name, figures, labels)
                if kind == "fulltext" and key == "tolv":
                    print(f"| fulltext | {n:,} | tolv: index query + CHECKPOINT after a SET of the text | "
                          f"{catch_up[0] * 1e3:.2f} | {catch_up[1] / 1024:.0f} |", flush=True)


if __name__ == "__main__":
    main()
