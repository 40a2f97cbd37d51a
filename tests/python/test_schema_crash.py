"""Schema and bulk statements under SIGKILL: a child runs a fixed cycle of
COPY, CREATE/ALTER/DROP TABLE, index builds, SET of list, struct and text
cells, many-row DETACH DELETE, an explicit transaction and CHECKPOINT
(workloads/ddl_crash_writer.py) and is killed at a random moment. After
each kill the database must open and show, for every cycle, exactly the
state after its last acknowledged statement or after the one in flight;
key lookups, the full-text and the vector index must agree with a scan.

TOLV_SCHEMA_CRASH_ROUNDS sets the number of kills (a few by default) and
TOLV_SCHEMA_CRASH_ROWS the rows each cycle copies; TOLV_SCHEMA_CRASH_DROP_COLUMN=0
leaves ALTER TABLE ... DROP of a column out of the cycle."""
import os
import random
import signal
import subprocess
import sys
import time
from pathlib import Path

import tolv

WRITER = Path(__file__).parent / "workloads" / "ddl_crash_writer.py"
sys.path.insert(0, str(WRITER.parent))
from ddl_crash_writer import DROP_COLUMN, steps  # noqa: E402

ROUNDS = int(os.environ.get("TOLV_SCHEMA_CRASH_ROUNDS", "3"))
ROWS = int(os.environ.get("TOLV_SCHEMA_CRASH_ROWS", "3000"))


def model(n, k):
    """The node rows (id -> cells by column) and edges of a cycle whose
    steps up to k took effect; None when its table does not exist."""
    if k < 0:
        return None
    rows = {i: {"name": f"word{i % 7} common", "v": i, "emb": None} for i in range(n)} if k >= 1 else {}
    edges = {(i, (i + 1) % n): i for i in range(n)} if k >= 3 else {}

    def delete(ids):
        for i in ids:
            rows.pop(i, None)
        for e in [e for e in edges if e[0] in ids or e[1] in ids]:
            del edges[e]

    for step in range(4, k + 1):
        if step == 4:
            for r in rows.values():
                r["tags"] = None
        elif step == 5:
            for r in rows.values():
                r["s"] = None
        elif step == 6:
            for i, r in rows.items():
                r["emb"], r["s"] = [float(i * 37 % 101), float(i * 53 % 97)], {"a": i, "b": f"b{i}"}
        elif step == 9:
            for i, r in rows.items():
                if i % 3 == 0:
                    r["tags"], r["name"] = ["u", "v", str(i)], "changed words"
        elif step == 10:
            for i, r in rows.items():
                if i % 4 == 1:
                    r["v"] = -r["v"]
            delete({2})
            rows[n] = {"name": "late word", "v": n, "emb": None, "tags": None, "s": None}
        elif step == 11:
            delete({i for i in rows if i % 5 == 0})
        elif step == 13 and DROP_COLUMN:
            for r in rows.values():
                del r["v"]
    rel = None if k < 2 or k >= 15 else ("R" if k < 14 else "Q")
    return {"rows": rows, "edges": edges if rel else {}, "rel": rel, "fts": k >= 7, "vector": k >= 8}


def columns_of(conn, table):
    return [r[1] for r in conn.execute(f"CALL table_info('{table}') RETURN *").get_all()]


def actual(conn, c, state):
    """The cycle's rows and edges as stored, in the model's shape."""
    table = f"P{c}"
    columns = columns_of(conn, table)
    cells = [col for col in columns if col != "id"]
    got = conn.execute(f"MATCH (p:{table}) RETURN p.id" + "".join(f", p.{col}" for col in cells)).get_all()
    rows = {r[0]: dict(zip(cells, r[1:])) for r in got}
    edges = {}
    if state["rel"]:
        rel = f"{state['rel']}{c}"
        edges = {(a, b): w for a, w, b in
                 conn.execute(f"MATCH (a:{table})-[e:{rel}]->(b:{table}) RETURN a.id, e.w, b.id").get_all()}
    return {"rows": rows, "edges": edges}


def index_problems(conn, c, state, rng):
    """Key lookups, the full-text and the vector index against the model."""
    table, rows, problems = f"P{c}", state["rows"], []
    for i in rng.sample(range(ROWS + 1), 40) + [2, ROWS]:
        found = conn.execute(f"MATCH (p:{table}) WHERE p.id = {i} RETURN p.id").get_all()
        if (found == [[i]]) != (i in rows):
            problems.append(f"cycle {c}: key lookup of {i} gives {found}, scan {'has' if i in rows else 'lacks'} it")
    if state["fts"]:
        hits = sorted(r[0] for r in conn.execute(
            f"MATCH (p:{table}) USING FTS INDEX f{c}('changed') RETURN p.id").get_all())
        want = sorted(i for i, r in rows.items() if r["name"] == "changed words")
        if hits != want:
            problems.append(f"cycle {c}: full-text index finds {len(hits)} rows, scan {len(want)}")
    if state["vector"]:
        # The search is approximate (a fresh index of these rows misses a
        # row's own vector in its nearest five about 3 times in 1000): most
        # rows must be found so, and every answer must be a live row with its
        # current vector at its true distance.
        # Rows made after the SET (the late row) have no vector to search by.
        at = columns_of(conn, table).index("emb")
        with_vectors = sorted(i for i, r in rows.items() if r["emb"] is not None)
        sample = rng.sample(with_vectors, min(20, len(with_vectors)))
        found = 0
        for i in sample:
            emb = rows[i]["emb"]
            hits = conn.execute(f"CALL vector_similarity_scan('{table}', 'emb', {emb}, 5) RETURN *").get_all()
            found += any(h[0] == i for h in hits)
            for h in hits:
                want = rows.get(h[0], {}).get("emb")
                if want is None or h[at] != want or h[-1] != sum((a - b) ** 2 for a, b in zip(want, emb)):
                    problems.append(f"cycle {c}: vector index answers row {h[0]} {h[at]} at {h[-1]}, scan {want}")
        if found < len(sample) * 3 // 4:
            problems.append(f"cycle {c}: vector index finds {found} of {len(sample)} rows by their own vectors")
    return problems


def check(path, record_file, first_cycle, rng):
    acked = {}
    for line in record_file.read_text().splitlines():
        parts = line.split()
        if len(parts) == 2:
            acked[int(parts[0])] = max(acked.get(int(parts[0]), -1), int(parts[1]))
    last_cycle = max(acked, default=first_cycle)
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    problems = []
    tables = {r[0] for r in conn.execute("CALL show_tables() RETURN *").get_all()}
    for c in range(first_cycle, last_cycle + 2):
        done = acked.get(c, -1 if c >= last_cycle else len(steps(c, 0)) - 1)
        if c > last_cycle and acked.get(last_cycle, -1) < len(steps(c, 0)) - 1:
            break  # the cycle after an unfinished one never began
        options = [done, done + 1] if done + 1 < len(steps(c, 0)) else [done]
        matched, seen = None, []
        for k in options:
            state = model(ROWS, k)
            if state is None:
                if f"P{c}" not in tables:
                    matched = None, k
                    break
                continue
            if f"P{c}" not in tables or (state["rel"] and f"{state['rel']}{c}" not in tables):
                continue
            try:
                got = actual(conn, c, state)
            except RuntimeError as error:
                seen.append(f"step {k}: {error}")
                continue
            if got == {"rows": state["rows"], "edges": state["edges"]}:
                matched = state, k
                break
            differ = sorted(i for i in set(got["rows"]) | set(state["rows"]) if got["rows"].get(i) != state["rows"].get(i))
            seen.append(f"step {k}: {len(differ)} rows differ (first {differ[:1]}: "
                        f"{[got['rows'].get(i) for i in differ[:1]]} for {[state['rows'].get(i) for i in differ[:1]]}), "
                        f"{len(got['edges'])} edges for {len(state['edges'])}")
        if matched is None:
            problems.append(f"cycle {c}: state matches neither step {options}: {'; '.join(seen)}")
        elif matched[0] is not None:
            problems.extend(index_problems(conn, c, matched[0], rng))
    db.close()
    return problems, last_cycle


def test_kill_during_schema_and_bulk_statements(tmp_path):
    path, record_file = tmp_path / "db", tmp_path / "acks"
    rng = random.Random(int(os.environ.get("TOLV_CRASH_SEED", "7")))
    first_cycle = 0
    for round_no in range(ROUNDS):
        child = subprocess.Popen([sys.executable, str(WRITER), str(path), str(record_file), str(first_cycle),
                                  str(ROWS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(rng.uniform(0.1, 1.5))
        if child.poll() is not None:
            raise AssertionError(f"round {round_no}: writer ended early: {child.stderr.read()}")
        child.send_signal(signal.SIGKILL)
        child.wait()
        problems, last_cycle = check(path, record_file, first_cycle, rng)
        assert not problems, f"round {round_no}: " + "; ".join(problems[:8])
        # The next child starts a fresh cycle beside what the killed one left.
        first_cycle = last_cycle + 2
