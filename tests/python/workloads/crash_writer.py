"""Child process of the crash suite: four writer threads on four connections
write groups of rows (explicit transactions with updates and deletes,
implicit single statements, COPY, CHECKPOINT) until killed, and append one
line per acknowledged commit to their record file.

Usage: crash_writer.py DB_DIR RECORD_DIR ROUND SEED [fresh]

With "fresh" the child makes the tables itself when they do not exist yet,
so that the first round writes to tables made in its own process rather
than loaded from files.

A group g holds the nodes id = g*10 + i of table N (g stored in each), 3 of
them with one edge L between the first two, or 10 when COPY wrote it, with
a chain of 9 edges that a second COPY writes. Every node holds the text
t = `text_of(v)` (42 characters at first, then 6 to 204: pages of t fill
by their bytes, and an update shortens or lengthens values in place). The explicit writers also set the weight w of a
group's edge, or delete that edge and make it again in one transaction.
Record lines: "C g" created, "E g" the edges of a COPY group created, "U g v"
every node of g set to v, "W g v" the edge of g set (or made again) with
w = v, "D g" deleted; "d g" is written before a delete begins (the group may
then be gone without a "D" line).

The index writer keeps single rows of table X, whose body is under a
full-text index and whose vector under a vector index: it makes a row,
sets one row's body and vector (so the checkpoint after it writes a page
of each), or deletes one. Its lines: "X k v" row k made or set with the
body `body_of(v)` and the vector `vector_of(k, v)`, "Y k" deleted, "y k"
before a delete begins."""
import os
import random
import sys
import threading

import tolv

db_dir, record_dir, round_no, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
INDEXED_TABLE = ["CREATE NODE TABLE X(id INT64, body STRING, emb FLOAT[2], PRIMARY KEY(id))",
                 "CREATE FTS INDEX xf ON (X.body)",
                 "CREATE VECTOR INDEX xv ON (X.emb) WITH (metric = l2, dims = 2)"]


def body_of(v):
    return f"w{v} tok{v % 5}"


def vector_of(k, v):
    # Spread over a square rather than in bands (rows of one round lie
    # close in k), exact as 32-bit floats.
    return [float((k * 37 + v * 53) % 1009), float((k * 61 + v * 17) % 1013)]


db = tolv.Database(db_dir)
if sys.argv[5:] == ["fresh"]:
    setup = tolv.Connection(db)
    setup.execute("CREATE NODE TABLE IF NOT EXISTS N(id INT64, g INT64, v INT64, t STRING, PRIMARY KEY(id))")
    setup.execute("CREATE REL TABLE IF NOT EXISTS L(FROM N TO N, g INT64, w INT64)")
    if "X" not in {r[0] for r in setup.execute("CALL show_tables() RETURN *").get_all()}:
        for statement in INDEXED_TABLE:
            setup.execute(statement)


def text_of(v):
    return f"{v}:" + "x" * (40, 4, 200)[v % 3]


def group_id(thread, counter):
    return (round_no * 4 + thread) * 100000 + counter


class Record:
    def __init__(self, thread):
        self.fd = os.open(os.path.join(record_dir, f"r{round_no}_{thread}"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)

    def __call__(self, line):
        os.write(self.fd, (line + "\n").encode())


def retrying(conn, statements):
    """Runs the statements as one explicit transaction, again on a conflict."""
    while True:
        try:
            conn.execute("BEGIN TRANSACTION")
            for s in statements:
                conn.execute(s)
            conn.execute("COMMIT")
            return
        except RuntimeError as error:
            try:
                conn.execute("ROLLBACK")
            except RuntimeError:
                pass
            if "conflict" not in str(error) and "locked" not in str(error):
                raise


def create_statement(g, with_c=True):
    t = text_of(0)
    third = f", (c:N {{id: {g * 10 + 2}, g: {g}, v: 0, t: '{t}'}})" if with_c else ""
    return (f"CREATE (a:N {{id: {g * 10}, g: {g}, v: 0, t: '{t}'}})-[:L {{g: {g}}}]->"
            f"(b:N {{id: {g * 10 + 1}, g: {g}, v: 0, t: '{t}'}})" + third)


def explicit_writer(thread, rng):
    conn, record = tolv.Connection(db), Record(thread)
    live, counter, value = [], 0, 0
    while True:
        roll = rng.random()
        if live and roll < 0.25:
            g = rng.choice(live)
            value += 1
            retrying(conn, [f"MATCH (n:N) WHERE n.g = {g} SET n.v = {value}, n.t = '{text_of(value)}'"])
            record(f"U {g} {value}")
        elif live and roll < 0.35:
            g = live.pop(rng.randrange(len(live)))
            record(f"d {g}")  # the delete may commit without its acknowledgement being recorded
            retrying(conn, [f"MATCH (n:N) WHERE n.g = {g} DETACH DELETE n"])
            record(f"D {g}")
        elif live and roll < 0.45:
            g = rng.choice(live)
            value += 1
            retrying(conn, [f"MATCH (:N)-[l:L]->(:N) WHERE l.g = {g} SET l.w = {value}"])
            record(f"W {g} {value}")
        elif live and roll < 0.5:
            g = rng.choice(live)
            value += 1
            retrying(conn, [f"MATCH (:N)-[l:L]->(:N) WHERE l.g = {g} DELETE l",
                            f"MATCH (a:N), (b:N) WHERE a.id = {g * 10} AND b.id = {g * 10 + 1} "
                            f"CREATE (a)-[:L {{g: {g}, w: {value}}}]->(b)"])
            record(f"W {g} {value}")
        else:
            g = group_id(thread, counter)
            counter += 1
            # In two statements, so that transactions of both explicit
            # writers interleave (and commit out of order).
            retrying(conn, [create_statement(g, with_c=False),
                            f"CREATE (:N {{id: {g * 10 + 2}, g: {g}, v: 0, t: '{text_of(0)}'}})"])
            live.append(g)
            record(f"C {g}")


def implicit_writer(thread, rng):
    conn, record = tolv.Connection(db), Record(thread)
    counter = 0
    while True:
        g = group_id(thread, counter)
        counter += 1
        conn.execute(create_statement(g))
        record(f"C {g}")
        if counter % 25 == 0:
            conn.execute("CHECKPOINT")


def copy_writer(thread, rng):
    conn, record = tolv.Connection(db), Record(thread)
    counter = 0
    path = os.path.join(record_dir, f"copy_{round_no}.csv")
    edge_path = os.path.join(record_dir, f"copy_edges_{round_no}.csv")
    while True:
        g = group_id(thread, counter)
        counter += 1
        with open(path, "w") as f:
            f.write("id,g,v,t\n" + "".join(f"{g * 10 + i},{g},0,{text_of(0)}\n" for i in range(10)))
        conn.execute(f"COPY N FROM '{path}'")
        record(f"C {g}")
        # Then a chain of 9 edges through the group's nodes, by a COPY of
        # its own (its log records go into the log before its commit).
        with open(edge_path, "w") as f:
            f.write("from,to,g,w\n" + "".join(f"{g * 10 + i},{g * 10 + i + 1},{g},0\n" for i in range(9)))
        conn.execute(f"COPY L FROM '{edge_path}'")
        record(f"E {g}")
        if counter % 10 == 0:
            conn.execute("CHECKPOINT")


def index_writer(thread, rng):
    conn, record = tolv.Connection(db), Record(thread)
    live, counter, value = [], 0, 0
    while True:
        roll = rng.random()
        value += 1
        if live and roll < 0.4:
            k = rng.choice(live)
            conn.execute(f"MATCH (x:X) WHERE x.id = {k} SET x.body = '{body_of(value)}', x.emb = {vector_of(k, value)}")
            record(f"X {k} {value}")
        elif live and roll < 0.55:
            k = live.pop(rng.randrange(len(live)))
            record(f"y {k}")
            conn.execute(f"MATCH (x:X) WHERE x.id = {k} DELETE x")
            record(f"Y {k}")
        else:
            k = group_id(thread, counter)
            counter += 1
            conn.execute(f"CREATE (:X {{id: {k}, body: '{body_of(value)}', emb: {vector_of(k, value)}}})")
            live.append(k)
            record(f"X {k} {value}")


def run(target, thread):
    try:
        target(thread, random.Random(seed * 10 + thread))
    except BaseException as error:  # a failure is reported and ends the child
        print(f"writer {thread} failed: {error!r}", file=sys.stderr, flush=True)
        os._exit(3)


kinds = {"e": explicit_writer, "i": implicit_writer, "c": copy_writer, "x": index_writer}
threads = [threading.Thread(target=run, args=(kinds[k], i), daemon=True)
           for i, k in enumerate(os.environ.get("TOLV_CRASH_WRITERS", "eeicx")) if k in kinds]
for t in threads:
    t.start()
print("ready", flush=True)
for t in threads:
    t.join()
