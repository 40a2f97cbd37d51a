"""Child process of the schema crash test: one connection runs a fixed
cycle of bulk and schema statements (COPY of nodes and edges, CREATE and
DROP TABLE, ALTER TABLE, key, full-text and vector indexes, SET of list,
struct and text cells, DETACH DELETE of many rows, an explicit transaction,
CHECKPOINT) until killed, and appends "cycle step" to its record file after
each acknowledged statement.

Usage: ddl_crash_writer.py DB_DIR RECORD_FILE FIRST_CYCLE ROWS"""
import os
import sys

import tolv


# ALTER TABLE ... DROP of a column is in the cycle unless
# TOLV_SCHEMA_CRASH_DROP_COLUMN=0 leaves it out.
DROP_COLUMN = os.environ.get("TOLV_SCHEMA_CRASH_DROP_COLUMN", "1") != "0"


def write_inputs(scratch, c, n):
    """The node and edge files cycle c copies."""
    nodes, edges = os.path.join(scratch, f"n{c}.csv"), os.path.join(scratch, f"e{c}.csv")
    with open(nodes, "w") as f:
        f.write("id,name,v,emb\n")
        f.write("".join(f"{i},word{i % 7} common,{i},\n" for i in range(n)))
    with open(edges, "w") as f:
        f.write("from,to,w\n")
        f.write("".join(f"{i},{(i + 1) % n},{i}\n" for i in range(n)))
    return nodes, edges


def steps(c, n, nodes="", edges=""):
    """The statements of cycle c over n rows, in order (each one a step)."""
    return [
        f"CREATE NODE TABLE P{c}(id INT64, name STRING, v INT64, emb FLOAT[2], PRIMARY KEY(id))",
        f"COPY P{c} FROM '{nodes}'",
        f"CREATE REL TABLE R{c}(FROM P{c} TO P{c}, w INT64)",
        f"COPY R{c} FROM '{edges}'",
        f"ALTER TABLE P{c} ADD tags STRING[]",
        f"ALTER TABLE P{c} ADD s STRUCT(a INT64, b STRING)",
        f"MATCH (p:P{c}) SET p.emb = [float(p.id * 37 % 101), float(p.id * 53 % 97)], p.s = {{a: p.id, b: concat('b', string(p.id))}}",
        f"CREATE FTS INDEX f{c} ON (P{c}.name)",
        f"CREATE VECTOR INDEX x{c} ON (P{c}.emb) WITH (metric = l2, dims = 2)",
        f"MATCH (p:P{c}) WHERE p.id % 3 = 0 SET p.tags = ['u', 'v', string(p.id)], p.name = 'changed words'",
        [f"MATCH (p:P{c}) WHERE p.id % 4 = 1 SET p.v = -p.v",
         f"MATCH (p:P{c}) WHERE p.id = 2 DETACH DELETE p",
         f"CREATE (:P{c} {{id: {n}, name: 'late word', v: {n}}})"],
        f"MATCH (p:P{c}) WHERE p.id % 5 = 0 DETACH DELETE p",
        "CHECKPOINT",
        f"ALTER TABLE P{c} DROP v" if DROP_COLUMN else f"MATCH (p:P{c}) WHERE p.id < 0 RETURN count(*)",
        f"ALTER TABLE R{c} RENAME TO Q{c}",
        f"DROP TABLE Q{c}",
    ]


def main():
    db_dir, record_file, first_cycle, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    db = tolv.Database(db_dir)
    conn = tolv.Connection(db)
    fd = os.open(record_file, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    print("ready", flush=True)
    c = first_cycle
    while True:
        inputs = write_inputs(os.path.dirname(record_file), c, rows)
        for i, statement in enumerate(steps(c, rows, *inputs)):
            if isinstance(statement, list):
                conn.execute("BEGIN TRANSACTION")
                for s in statement:
                    conn.execute(s)
                conn.execute("COMMIT")
            else:
                conn.execute(statement)
            os.write(fd, f"{c} {i}\n".encode())
        c += 1


if __name__ == "__main__":
    main()
