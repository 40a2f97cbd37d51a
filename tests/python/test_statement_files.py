"""Runs the statement tests kept as data in tests/statements/**/*.test.

Each file runs against its own fresh ":memory:" database; its cases run in
file order and share that database. A case is a block of lines ended by a
blank line (or the end of the file):

    # a comment (a line starting with "#", anywhere)
    pending: <why>           optional: the case fails today (reported xfail, not strict)
    statement ok             the statement must succeed
    statement error          the statement must fail; after "----", a text its message contains
    query ordered            the rows must come in exactly this order
    query unordered          the rows are compared as a multiset
    params: {"x": 1}         optional: parameters as a JSON object
    <statement text, one or more lines>
    ----
    columns: ["a", "b"]      optional, queries only: the result's column names
    [1, "x", null]           one JSON array per expected row (none: no rows)

Cells compare by kind: an integer never equals a float (1 and 1.0 differ),
floats compare within 1e-12 relative, NaN equals NaN and -0.0 differs from
0.0. Node ids (tuples) are written as JSON arrays. Running one case alone
(pytest -k) first runs the file's earlier cases as its setup.
"""
import json
import math
import pathlib
from dataclasses import dataclass, field

import pytest

import tolv

pytestmark = pytest.mark.needs_execution

ROOT = pathlib.Path(__file__).resolve().parents[1] / "statements"
DIRECTIVES = ("statement ok", "statement error", "query ordered", "query unordered")


@dataclass
class StatementCase:
    path: pathlib.Path
    line: int
    directive: str
    text: str
    params: dict = field(default_factory=dict)
    expected: list = field(default_factory=list)  # rows, or the error text as one item
    columns: list = None
    pending: str = None

    @property
    def id(self):
        return f"{self.path.relative_to(ROOT)}:{self.line}"


def parse_file(path):
    cases = []
    lines = path.read_text(encoding="utf-8").split("\n")
    block, start = [], None

    def flush():
        if block:
            cases.append(parse_case(path, start, block))
        block.clear()

    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        if line.lstrip().startswith("#"):
            continue
        if not line.strip():
            flush()
            continue
        if not block:
            start = number
        block.append(line)
    flush()
    return cases


def parse_case(path, start, block):
    where = f"{path}:{start}"
    pending = None
    if block[0].startswith("pending:"):
        pending = block.pop(0)[len("pending:"):].strip() or "pending"
    if not block or block[0] not in DIRECTIVES:
        raise ValueError(f"{where}: a case starts with one of {', '.join(DIRECTIVES)}, not {block[:1]}")
    directive = block.pop(0)
    params = {}
    if block and block[0].startswith("params:"):
        params = json.loads(block.pop(0)[len("params:"):])
    body, expected = (block, []) if "----" not in block else (block[:block.index("----")],
                                                             block[block.index("----") + 1:])
    if not body:
        raise ValueError(f"{where}: no statement text")
    case = StatementCase(path, start, directive, "\n".join(body), params, pending=pending)
    if directive == "statement error":
        if not expected:
            raise ValueError(f"{where}: statement error needs the expected text after ----")
        case.expected = ["\n".join(expected)]
    elif directive.startswith("query"):
        if expected and expected[0].startswith("columns:"):
            case.columns = json.loads(expected.pop(0)[len("columns:"):])
        case.expected = [json.loads(row) for row in expected]
        if not all(isinstance(row, list) for row in case.expected):
            raise ValueError(f"{where}: each expected row is a JSON array")
    elif expected:
        raise ValueError(f"{where}: statement ok takes no expected part")
    return case


def collect():
    out = []
    for path in sorted(ROOT.rglob("*.test")):
        for index, case in enumerate(parse_file(path)):
            marks = [pytest.mark.xfail(reason=case.pending, strict=False)] if case.pending else []
            out.append(pytest.param(path, index, id=case.id, marks=marks))
    return out


def plain(value):
    """Tuples (node ids) as lists, so that they compare with JSON arrays."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def same(got, want):
    if isinstance(want, bool) or isinstance(got, bool):
        return type(got) is type(want) and got == want
    if isinstance(want, float):
        if not isinstance(got, float):
            return False
        if math.isnan(want) or math.isnan(got):
            return math.isnan(want) and math.isnan(got)
        if want == 0.0 and got == 0.0:
            return math.copysign(1.0, want) == math.copysign(1.0, got)
        return got == want or math.isclose(got, want, rel_tol=1e-12)
    if isinstance(want, int):
        return type(got) is int and got == want
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))
    if isinstance(want, dict):
        return isinstance(got, dict) and got.keys() == want.keys() and all(same(got[k], want[k]) for k in want)
    return got == want


def same_multiset(got, want):
    left = list(got)
    for row in want:
        for i, candidate in enumerate(left):
            if same(candidate, row):
                del left[i]
                break
        else:
            return False
    return not left


class FileRun:
    """One file's database and how many of its cases have run."""

    def __init__(self, path):
        self.cases = parse_file(path)
        self.db = tolv.Database(":memory:")
        self.conn = tolv.Connection(self.db)
        self.done = 0

    def execute(self, case):
        return self.conn.execute(case.text, case.params) if case.params else self.conn.execute(case.text)


@pytest.fixture(scope="module")
def files():
    runs = {}
    yield runs
    for run in runs.values():
        run.db.close()


def check(run, case):
    if case.directive == "statement error":
        with pytest.raises(BaseException) as info:  # noqa: B017 - a panic derives from BaseException only
            run.execute(case).get_all()
        if isinstance(info.value, KeyboardInterrupt):
            raise info.value
        assert case.expected[0] in str(info.value), f"{case.id}: error text"
        return
    result = run.execute(case)
    rows = plain(result.get_all())
    if case.directive == "statement ok":
        return
    if case.columns is not None:
        assert result.get_column_names() == case.columns, f"{case.id}: column names"
    if case.directive == "query ordered":
        assert same(rows, case.expected), f"{case.id}: rows {rows} != {case.expected}"
    else:
        assert same_multiset(rows, case.expected), f"{case.id}: rows {rows} != {case.expected} (as sets)"


@pytest.mark.parametrize("path,index", collect())
def test_statement_file_case(files, path, index):
    run = files.get(path)
    if run is None or run.done > index:
        # A new file, or cases run out of order (pytest -k, reruns): start the file afresh.
        if run is not None:
            run.db.close()
        run = files[path] = FileRun(path)
    # Earlier cases are this one's setup; their own outcomes are checked by their own tests.
    while run.done < index:
        try:
            run.execute(run.cases[run.done]).get_all()
        except Exception:  # noqa: BLE001 - an earlier case's failure is reported by that case
            pass
        run.done += 1
    run.done += 1
    check(run, run.cases[index])
