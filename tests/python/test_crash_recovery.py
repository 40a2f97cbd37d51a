"""Crash suite: a child process with four writer threads (explicit and
implicit transactions, values and texts of every length set, edges set,
deleted and made again, COPY of nodes and of edges, CHECKPOINT) and one
writer of single rows under a full-text and a vector index is killed with
SIGKILL at a random moment; after every kill the reopened database must hold
every commit the child acknowledged and no transaction in part, and both
indexes must answer for the rows a scan finds.

TOLV_CRASH_ROUNDS sets the number of kills (a few by default; `make
crash-test` runs a long series)."""
import math
import os
import random
import signal
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

import pytest

import tolv

WRITER = Path(__file__).parent / "workloads" / "crash_writer.py"
ROUNDS = int(os.environ.get("TOLV_CRASH_ROUNDS", "4"))


def read_records(record_dir):
    created, deleted, deleting, last_value, chained, last_weight = set(), set(), set(), {}, set(), {}
    for f in record_dir.glob("r*"):
        for line in f.read_text().splitlines():
            parts = line.split()
            if len(parts) < 2:
                continue  # a line cut by the kill
            g = int(parts[1])
            if parts[0] == "C":
                created.add(g)
            elif parts[0] == "D":
                deleted.add(g)
            elif parts[0] == "E":
                chained.add(g)
            elif parts[0] == "d":
                deleting.add(g)
            elif parts[0] == "U" and len(parts) == 3:
                last_value[g] = max(last_value.get(g, 0), int(parts[2]))
            elif parts[0] == "W" and len(parts) == 3:
                last_weight[g] = max(last_weight.get(g, 0), int(parts[2]))
    return created, deleted, deleting, last_value, chained, last_weight


def text_of(v):
    # As the writer sets it beside v.
    return f"{v}:" + "x" * (40, 4, 200)[v % 3]


def vector_of(k, v):
    # As the index writer sets it beside the body "w{v} tok{v % 5}".
    return [float((k * 37 + v * 53) % 1009), float((k * 61 + v * 17) % 1013)]


def index_problems(conn, record_dir, rng):
    """Rows of X against the index writer's lines, and both indexes against
    a scan of X."""
    last, deleted, deleting = {}, set(), set()
    for f in record_dir.glob("r*"):
        for parts in map(str.split, f.read_text().splitlines()):
            if parts[:1] == ["X"] and len(parts) == 3:
                last[int(parts[1])] = max(last.get(int(parts[1]), 0), int(parts[2]))
            elif parts[:1] in (["Y"], ["y"]) and len(parts) == 2:
                (deleted if parts[0] == "Y" else deleting).add(int(parts[1]))
    rows = {k: (body, emb) for k, body, emb in conn.execute("MATCH (x:X) RETURN x.id, x.body, x.emb").get_all()}
    problems = []
    for k, (body, emb) in rows.items():
        v = int(body.split()[0][1:])
        if body != f"w{v} tok{v % 5}" or emb != vector_of(k, v):
            problems.append(f"row {k}: body {body!r} beside vector {emb}")
        elif k in deleted:
            problems.append(f"acknowledged delete of row {k} lost")
        elif v < last.get(k, 0):
            problems.append(f"row {k}: acknowledged body w{last[k]} lost ({body!r})")
    problems += [f"acknowledged row {k} lost" for k in last if k not in rows and k not in deleted | deleting]
    sample = rng.sample(sorted(rows), min(20, len(rows)))
    # Every round's writer counts its values from 1, so a word "w{v}" may
    # stand in the bodies of several rows.
    for word in [f"tok{t}" for t in range(5)] + sorted({rows[k][0].split()[0] for k in sample}):
        found = sorted(r[0] for r in conn.execute(f"MATCH (x:X) USING FTS INDEX xf('{word}') RETURN x.id").get_all())
        want = sorted(k for k, (body, _) in rows.items() if word in body.split())
        if found != want:
            problems.append(f"full-text index finds {len(found)} rows by {word}, scan {len(want)}")
    # The vector search is approximate: most rows are found by their own
    # vectors, and every answer is a row of the scan at its true distance.
    found = 0
    for k in sample:
        hits = conn.execute(f"CALL vector_similarity_scan('X', 'emb', {rows[k][1]}, 5) RETURN *").get_all()
        found += any(h[0] == k for h in hits)
        for hit, _, emb, distance in hits:
            want = rows.get(hit, (None, None))[1]
            if want != emb or not math.isclose(distance, sum((a - b) ** 2 for a, b in zip(emb, rows[k][1])),
                                               rel_tol=1e-6):
                problems.append(f"vector index answers row {hit} {emb} at {distance}, scan {want}")
    if found < len(sample) * 3 // 4:
        problems.append(f"vector index finds {found} of {len(sample)} rows by their own vectors")
    return problems


def group_size(g):
    # Thread 3 of every round writes with COPY: 10 nodes, then 9 edges by a
    # second COPY.
    return 10 if (g // 100000) % 4 == 3 else 3


def check(path, record_dir, rng):
    created, deleted, deleting, last_value, chained, last_weight = read_records(record_dir)
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    nodes = conn.execute("MATCH (n:N) RETURN n.g, count(*), min(n.v), max(n.v)").get_all()
    # Each node's text goes with its value.
    texts = conn.execute("MATCH (n:N) RETURN n.g, n.v, n.t").get_all()
    edges, weights = defaultdict(int), {}
    for g, n, w in conn.execute("MATCH (:N)-[l:L]->(:N) RETURN l.g, count(*), max(l.w)").get_all():
        edges[g] = n
        weights[g] = w
    problems = index_problems(conn, record_dir, rng)
    db.close()
    present = {}
    for g, count, low, high in nodes:
        present[g] = (count, low, high)
        if count != group_size(g):
            problems.append(f"group {g}: {count} of {group_size(g)} nodes")
        if low != high:
            problems.append(f"group {g}: values {low}..{high} from a partial update")
        if group_size(g) == 3 and edges[g] != 1:
            problems.append(f"group {g}: {edges[g]} edges")
        if group_size(g) == 10 and edges[g] not in ((9,) if g in chained else (0, 9)):
            problems.append(f"group {g}: {edges[g]} of 9 copied edges")
    for g in created - deleted:
        if g not in present and g not in deleting:
            problems.append(f"acknowledged group {g} lost")
        elif g in present and g in last_value and present[g][1] < last_value[g]:
            problems.append(f"group {g}: acknowledged update to {last_value[g]} lost (v = {present[g][1]})")
        elif g in present and g in last_weight and (weights.get(g) or 0) < last_weight[g]:
            problems.append(f"group {g}: acknowledged edge weight {last_weight[g]} lost (w = {weights.get(g)})")
    for g in deleted:
        if g in present:
            problems.append(f"acknowledged delete of group {g} lost")
    for g in edges:
        if g not in present:
            problems.append(f"edge of missing group {g}")
    for g, v, t in texts:
        if t != text_of(v):
            problems.append(f"group {g}: text {t!r} beside v = {v}")
    return problems, len(created)


@pytest.mark.parametrize("how", ["reopened", "fresh"])
def test_kill_during_concurrent_writes_loses_nothing(tmp_path, how):
    """`fresh`: the first child makes the tables and writes to them in one
    process; `reopened`: every child writes to tables loaded from files."""
    path, record_dir = tmp_path / "db", tmp_path / "records"
    record_dir.mkdir()
    if how == "reopened":
        db = tolv.Database(str(path))
        conn = tolv.Connection(db)
        conn.execute("CREATE NODE TABLE N(id INT64, g INT64, v INT64, t STRING, PRIMARY KEY(id))")
        conn.execute("CREATE REL TABLE L(FROM N TO N, g INT64, w INT64)")
        conn.execute("CREATE NODE TABLE X(id INT64, body STRING, emb FLOAT[2], PRIMARY KEY(id))")
        conn.execute("CREATE FTS INDEX xf ON (X.body)")
        conn.execute("CREATE VECTOR INDEX xv ON (X.emb) WITH (metric = l2, dims = 2)")
        db.close()
    rng = random.Random(int(os.environ.get("TOLV_CRASH_SEED", "42")))
    env = dict(os.environ)
    commits = 0
    in_journal = 0  # kills that left a page journal: inside a checkpoint writing pages in place
    in_checked = 0  # kills that left a checked manifest: inside a checkpoint synced with its manifest
    for round_no in range(ROUNDS):
        child = subprocess.Popen([sys.executable, str(WRITER), str(path), str(record_dir), str(round_no),
                                  str(rng.randrange(1 << 30))] + (["fresh"] if how == "fresh" else []), env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline().strip() == "ready", child.stderr.read()
        time.sleep(rng.uniform(0.05, 0.8))
        if child.poll() is not None:
            raise AssertionError(f"round {round_no}: writer ended early: {child.stderr.read()}")
        child.send_signal(signal.SIGKILL)
        child.wait()
        if os.environ.get("TOLV_CRASH_KEEP"):
            import shutil
            shutil.rmtree(os.environ["TOLV_CRASH_KEEP"], ignore_errors=True)
            shutil.copytree(path, os.environ["TOLV_CRASH_KEEP"])
        in_journal += any(p.name.endswith(".pages") for p in path.iterdir())
        manifest = path / "checkpoint.pending"
        in_checked += manifest.exists() and manifest.stat().st_size > 8
        problems, commits = check(path, record_dir, rng)
        assert not problems, f"round {round_no}: " + "; ".join(problems[:10])
    print(f"crash suite: {ROUNDS} kills ({in_journal} with a page journal left, {in_checked} with a checked "
          f"manifest left), {commits} acknowledged groups, no loss")
