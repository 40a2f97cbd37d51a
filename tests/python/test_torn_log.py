"""A log cut where a crash can cut it: four commits of different kinds
(CREATE, SET of list and text cells, COPY of edges, DETACH DELETE) are left
in the log by a process killed with SIGKILL, and the log is then cut at
every byte of its last commit and around every record boundary of the
others. Each cut must open with exactly the commits whose Commit record is
whole, take a new commit, and keep it across another open.

TOLV_TORN_EVERY_BYTE=1 cuts at every byte of the whole log."""
import os
import shutil
import signal
import struct
import subprocess
import sys
from pathlib import Path

import tolv

WRITER = Path(__file__).parent / "workloads" / "torn_log_writer.py"
HEADER = 6


def records(log):
    """(offset, tag, length with its CRC) of every record after the header."""
    out, pos = [], HEADER
    while pos < len(log):
        tag, body = chr(log[pos + 4]), pos + 5
        if tag == "L":
            length = 5 + struct.unpack_from("<I", log, body)[0]
        elif tag in "CR":
            length = 9
        elif tag == "K":
            length = 1
        else:
            raise AssertionError(f"unexpected record {tag!r} at {pos}")
        out.append((pos, tag, 4 + length))
        pos += 4 + length
    assert pos == len(log)
    return out


def expected(commits):
    nodes = {i: ("n", ["t"]) for i in range(10)}
    edges = set()
    if commits >= 1:
        nodes[100] = ("x", ["a", "b"])
    if commits >= 2:
        nodes[1] = ("changed", ["p", "q", "r"])
    if commits >= 3:
        edges = {(i, i, (i + 1) % 10) for i in range(10)}
    if commits >= 4:
        del nodes[2]
        edges = {e for e in edges if 2 not in (e[0], e[2])}
    return sorted([i, *v] for i, v in nodes.items()), sorted(edges)


def state(conn):
    nodes = sorted(conn.execute("MATCH (n:N) RETURN n.id, n.name, n.tags").get_all())
    edges = sorted(map(tuple, conn.execute("MATCH (a:N)-[e:E]->(b:N) RETURN a.id, e.w, b.id").get_all()))
    keys = [i for i in (1, 2, 100) if conn.execute(f"MATCH (n:N) WHERE n.id = {i} RETURN n.id").get_all()]
    assert keys == [i for i in (1, 2, 100) if i in {n[0] for n in nodes}], "key lookups disagree with the scan"
    return nodes, edges


def test_every_cut_of_the_log_opens_with_the_whole_commits(tmp_path):
    base, csv = tmp_path / "base", tmp_path / "e.csv"
    db = tolv.Database(str(base))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE N(id INT64, name STRING, tags STRING[], PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE E(FROM N TO N, w INT64)")
    conn.execute("UNWIND range(0, 9) AS i CREATE (:N {id: i, name: 'n', tags: ['t']})")
    db.close()
    csv.write_text("from,to,w\n" + "".join(f"{i},{(i + 1) % 10},{i}\n" for i in range(10)))
    child = subprocess.Popen([sys.executable, str(WRITER), str(base), str(csv)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "done", child.stderr.read()
    child.send_signal(signal.SIGKILL)
    child.wait()

    log = (base / "wal.log").read_bytes()
    recs = records(log)
    commit_ends = [pos + length for pos, tag, length in recs if tag == "C"]
    assert len(commit_ends) == 4, recs
    last_start = [pos for pos, tag, _ in recs if tag == "L"][-1]
    if os.environ.get("TOLV_TORN_EVERY_BYTE"):
        cuts = set(range(len(log) + 1))
    else:
        cuts = set(range(last_start, len(log) + 1)) | set(range(0, len(log), 32))
        for pos, _, length in recs:
            cuts |= {pos - 1, pos, pos + 1, pos + 5, pos + length - 1}
    scratch = tmp_path / "cut"
    for cut in sorted(c for c in cuts if 0 <= c <= len(log)):
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.copytree(base, scratch, ignore=shutil.ignore_patterns("tolv.lock"))
        (scratch / "wal.log").write_bytes(log[:cut])
        whole = sum(end <= cut for end in commit_ends)
        db = tolv.Database(str(scratch))
        conn = tolv.Connection(db)
        assert state(conn) == expected(whole), f"cut at {cut} of {len(log)}: not the {whole} whole commits"
        if cut < last_start:
            db.close()
            continue
        conn.execute("CREATE (:N {id: 999, name: 'after', tags: []})")
        db.close()
        db = tolv.Database(str(scratch))
        nodes, edges = expected(whole)
        got = state(tolv.Connection(db))
        db.close()
        assert got == (sorted(nodes + [[999, "after", []]]), edges), f"cut at {cut}: a later commit lost"
