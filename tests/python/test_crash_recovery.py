"""Crash suite: a child process with four writer threads (explicit and
implicit transactions, values and texts of every length set, edges set,
deleted and made again, COPY of nodes and of edges, CHECKPOINT) is killed with SIGKILL at a random
moment; after every kill the reopened database must hold every commit the
child acknowledged and no transaction in part.

TOLV_CRASH_ROUNDS sets the number of kills (a few by default; `make
crash-test` runs a long series)."""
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


def group_size(g):
    # Thread 3 of every round writes with COPY: 10 nodes, then 9 edges by a
    # second COPY.
    return 10 if (g // 100000) % 4 == 3 else 3


def check(path, record_dir):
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
    db.close()
    present = {}
    problems = []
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
        problems, commits = check(path, record_dir)
        assert not problems, f"round {round_no}: " + "; ".join(problems[:10])
    print(f"crash suite: {ROUNDS} kills ({in_journal} with a page journal left, {in_checked} with a checked "
          f"manifest left), {commits} acknowledged groups, no loss")
