"""Damage to the files of a database is refused, never opened as an empty
or shorter database.

Every file of a cleanly closed database and of one killed with SIGKILL
(its last four commits only in the log) is deleted, cut and has single
bytes flipped; each damaged copy is opened in a child process (so that a
crash or a hang names its case). The open must refuse, or show every
acknowledged commit, or (a rel table's pages, read on first use) fail the
statements that read the damaged page with the page error, except for the
damage the files cannot show
(docs/formats/README.md, "Damage"; `undetected` below): a flipped byte
inside a stored value may read back as another value. Whatever happens,
an open never shows the database empty."""
import json
import shutil
import signal
import struct
import subprocess
import sys
from pathlib import Path

import pytest
import tolv

WORKLOADS = Path(__file__).parent / "workloads"
RUNNER_TIMEOUT = 300


def build_closed(path):
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, v DOUBLE, PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE K(FROM P TO P, w INT64)")
    conn.execute("UNWIND range(0, 299) AS i CREATE (:P {id: i, name: 'n' + string(i), v: i * 0.5})")
    conn.execute(f"MATCH (p:P) WHERE p.id = 7 SET p.name = '{'x' * 9000}'")  # an overflow entry
    conn.execute("MATCH (p:P) WHERE p.id = 3 DELETE p")  # a deleted-rows file
    conn.execute("MATCH (a:P), (b:P) WHERE b.id = a.id + 1 AND a.id < 40 CREATE (a)-[:K {w: a.id}]->(b)")
    db.close()


def read_state(path):
    db = tolv.Database(str(path))
    conn = tolv.Connection(db)
    nodes = conn.execute("MATCH (p:P) RETURN p.id, p.name, p.v ORDER BY p.id").get_all()
    edges = conn.execute("MATCH (a:P)-[k:K]->(b:P) RETURN a.id, k.w, b.id ORDER BY a.id, b.id, k.w").get_all()
    keys = [i for i in (0, 7, 10, 299, 1000) if conn.execute(f"MATCH (p:P) WHERE p.id = {i} RETURN p.id").get_all()]
    db.close()
    return json.loads(json.dumps([nodes, edges, keys], default=str))


def offsets(size):
    """The bytes flipped in a file: its first 16, 24 spread over it, its last 4."""
    picked = set(range(min(size, 16))) | {size * k // 24 for k in range(24)} | set(range(max(size - 4, 0), size))
    return sorted(o for o in picked if o < size)


def cases_for(base):
    cases = []
    for file in sorted(p.name for p in base.iterdir() if p.name != "tolv.lock"):
        size = (base / file).stat().st_size
        cases.append({"base": str(base), "file": file, "kind": "delete"})
        for length in sorted({0, size // 2, max(size - 1, 0)}):
            if length < size:
                cases.append({"base": str(base), "file": file, "kind": "truncate", "at": length})
        cases += [{"base": str(base), "file": file, "kind": "flip", "at": at} for at in offsets(size)]
    return cases


def run_cases(cases, tmp_path):
    listing = tmp_path / "cases.json"
    listing.write_text(json.dumps(cases))
    command = [sys.executable, str(WORKLOADS / "damage_runner.py"), str(listing), str(tmp_path / "scratch")]
    try:
        child = subprocess.run(command, capture_output=True, text=True, timeout=RUNNER_TIMEOUT)
    except subprocess.TimeoutExpired as hung:
        output = hung.stdout.decode() if isinstance(hung.stdout, bytes) else (hung.stdout or "")
        begun = [line for line in output.splitlines() if line.startswith("begin ")]
        case = cases[int(begun[-1].split()[1])] if begun else None
        raise AssertionError(f"the open hung at case {case}") from None
    results, begun = {}, None
    for line in child.stdout.splitlines():
        if line.startswith("begin "):
            begun = int(line.split()[1])
        elif line.startswith("{"):
            result = json.loads(line)
            results[result["case"]] = result
    assert child.returncode == 0 and len(results) == len(cases), (
        f"the open crashed (exit {child.returncode}) at case {begun}: {cases[begun] if begun is not None else None}\n"
        f"{child.stderr[-2000:]}")
    return [results[n] for n in range(len(cases))]


def overflow_values(path):
    """The byte ranges of the values in an overflow file."""
    data, ranges, pos = path.read_bytes(), [], 4
    for _ in range(struct.unpack_from("<I", data, 0)[0]):
        entries = struct.unpack_from("<I", data, pos)[0]
        pos += 4
        for _ in range(entries):
            length = struct.unpack_from("<I", data, pos + 8)[0]
            ranges.append((pos + 12, pos + 12 + length))
            pos += 12 + length
    return ranges


def undetected(case):
    """The damage the files cannot show (docs/formats/README.md, "Damage"):
    bytes inside a stored value (past the value's framing in a column page,
    inside an overflow entry's value), a deleted row's number in the
    deleted-rows file moved to another row of the table, a deleted overflow
    file (its values read as null), and a log cut short or deleted (it
    reads as a torn write or as the last checkpoint: the commits past the
    cut are gone)."""
    name, kind, at = case["file"], case["kind"], case.get("at", 0)
    if name.startswith("col_") and "." not in name:
        return kind == "flip" and at % 8192 >= 1028
    if name.endswith(".ovf"):
        if kind == "delete":
            return True
        return kind == "flip" and any(
            start < at < end for start, end in overflow_values(Path(case["base"]) / name))
    if name.endswith(".del"):
        return kind == "flip" and at >= 32  # a deleted row's number moved to another row
    return name == "wal.log" and kind in ("delete", "truncate")


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    root = tmp_path_factory.mktemp("damage")
    closed, killed = root / "closed", root / "killed"
    build_closed(closed)
    expected_closed = read_state(closed)
    shutil.copytree(closed, killed)
    child = subprocess.Popen([sys.executable, str(WORKLOADS / "damage_writer.py"), str(killed)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "done", child.stderr.read()
    child.send_signal(signal.SIGKILL)
    child.wait()
    # The killed database's last commits are in its log alone.
    assert (killed / "wal.log").stat().st_size > 11
    probe = root / "probe"
    shutil.copytree(killed, probe, ignore=shutil.ignore_patterns("tolv.lock"))
    expected_killed = read_state(probe)
    assert expected_killed != expected_closed
    return {str(closed): expected_closed, str(killed): expected_killed}


def test_damage_is_refused_or_opens_with_every_commit(databases, tmp_path):
    cases = [case for base in databases for case in cases_for(Path(base))]
    results = run_cases(cases, tmp_path)
    problems, unseen = [], 0
    for case, result in zip(cases, results):
        where = f"{Path(case['base']).name}/{case['file']} {case['kind']} {case.get('at', '')}"
        if "refused" in result:
            assert result["refused"], where
            continue
        state, expected = result["state"], databases[case["base"]]
        if state == expected:
            continue
        if isinstance(state, str) and "persistence I/O error" in state and case["file"].startswith("col_1_"):
            continue  # refused by the first statement that read the damaged page
        if isinstance(state, list) and not state[0]:
            problems.append(f"{where}: opened empty")
        elif undetected(case):
            unseen += 1
        else:
            problems.append(f"{where}: opened with other contents")
    print(f"{len(cases)} cases, {unseen} undetected")
    assert not problems, "\n".join(problems)


def snapshot(path):
    return {p.name: p.read_bytes() for p in sorted(path.iterdir()) if p.name != "tolv.lock"}


def test_a_missing_or_older_catalog_is_refused_and_nothing_changes(tmp_path):
    d = tmp_path / "db"
    db = tolv.Database(str(d))
    conn = tolv.Connection(db)
    conn.execute("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))")
    conn.execute("UNWIND range(1, 1000) AS i CREATE (:P {id: i, name: 'p'})")
    older = (d / "catalog.json").read_bytes()
    conn.execute("CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id))")
    conn.execute("CREATE (:Q {id: 1})")
    db.close()
    newer = (d / "catalog.json").read_bytes()
    for catalog, table in ((None, 0), (older, 1)):
        if catalog is None:
            (d / "catalog.json").unlink()
        else:
            (d / "catalog.json").write_bytes(catalog)
        before = snapshot(d)
        with pytest.raises(ValueError) as refused:
            tolv.Database(str(d))
        assert f"table file {d / f'col_{table}_0'} belongs to table {table}, which {d / 'catalog.json'} does not name" \
            in str(refused.value)
        assert snapshot(d) == before, "a refused open changed the files"
    (d / "catalog.json").write_bytes(newer)
    db = tolv.Database(str(d))
    conn = tolv.Connection(db)
    assert conn.execute("MATCH (p:P) RETURN count(*)").get_all() == [[1000]]
    assert conn.execute("MATCH (q:Q) RETURN q.id").get_all() == [[1]]
    db.close()
