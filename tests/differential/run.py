"""Runs random queries against tolv and DuckDB and compares their rows.

    python -m tests.differential.run --queries 20000 --seed 1
    python -m tests.differential.run --queries 500 --all-kinds
    python -m tests.differential.run --disable varlen,write --enable mixed_arith

By default the kinds of known_faults.DISABLED are left out. Prints the
figures (queries, skipped, mismatches by kind and class, tester failures)
and a minimal reproducer for each mismatch. Exit status 1 on a mismatch or a
tester failure.
"""
import argparse
import atexit
import collections
import math
import os
import random
import re
import shutil
import sys
import tempfile
import time

import duckdb
import pyarrow as pa
import pyarrow.parquet as pq

import tolv

from . import compare
from .graph import TOLV_SCHEMA, Loading, close_tolv, random_graph, reopen_tolv
from .exprs import INDEX_FAILS
from .known_faults import DISABLED
from .queries import DEFAULT_KINDS, KINDS, MERGE_FAILS, choose_shape, generate

QUERIES_PER_GRAPH = 25
RETRIES = 20


class Skip(Exception):
    """The case uses something that is switched off (an empty intermediate result)."""


class TesterError(Exception):
    """DuckDB refused the translation: a fault of the tester, not of tolv."""


class DuckInternal(Skip):
    """DuckDB failed inside (an internal error): the case says nothing, and
    the DuckDB connection may be unusable after it."""


class WriteFails(list):
    """DuckDB's answer to a case whose write `index` cannot store its value
    (a number outside a narrow kind's range): tolv must fail that write."""

    def __init__(self, index, text):
        super().__init__()
        self.index = index
        self.text = text

    def __repr__(self):
        return f"write {self.index + 1} fails: {self.text}"


class IndexFails(list):
    """DuckDB's answer to a read that meets a list subscript past an end
    (the SQL's `error(INDEX_FAILS)`): tolv must fail that read with the
    subscript's error, whatever the other rows hold."""

    def __repr__(self):
        return "fails: index out of bounds"


class MustFail(Skip):
    """DuckDB raised INDEX_FAILS: the read or write must fail in tolv too
    (where the runner does not expect it, a probe, the case is skipped)."""


def duck_error(error, sql, kinds=()):
    if INDEX_FAILS in str(error):
        return MustFail("index_out_of_bounds")
    if ({"nonfinite", "narrow_props", "far_values"} & set(kinds)) and "Out of Range Error" in str(error):
        # cast_int64 of an infinite or large Double gives an Int64 bound;
        # Int64 arithmetic on it wraps around in the dialect and fails in SQL.
        return Skip("int64_bounds")
    if "INTERNAL" in str(error):
        return DuckInternal("duckdb_internal_error")
    if "Out of Memory Error" in str(error):
        # DuckDB's plan of some nested EXISTS outgrows its memory limit on a
        # large graph: the case says nothing about tolv.
        return Skip("duckdb_out_of_memory")
    return TesterError(f"{error}\n  SQL: {sql}")


def tolv_rows(conn, text, params=None):
    try:
        result = conn.execute(text, params) if params else conn.execute(text)
        return [compare.row(r) for r in result.get_all()], None
    except KeyboardInterrupt:
        raise
    except BaseException as error:  # noqa: B036 - a panic of the module derives from BaseException only
        return None, f"{type(error).__name__}: {error}"


_COPY_FOLDER = []


def tolv_copied_rows(conn, read):
    """The rows of a read as COPY (query) TO writes them into a Parquet
    file, read back by pyarrow."""
    if not _COPY_FOLDER:
        _COPY_FOLDER.append(tempfile.mkdtemp(prefix="tolv-difftest-copy-"))
        atexit.register(shutil.rmtree, _COPY_FOLDER[0], True)
    path = os.path.join(_COPY_FOLDER[0], "rows.parquet")
    _, error = tolv_rows(conn, f"COPY ({read.cypher}) TO '{path}' (FORMAT PARQUET)", read.params)
    if error:
        return None, error
    try:
        table = pq.read_table(path)
    except Exception as error:  # noqa: BLE001 - a file pyarrow cannot read is a fault of the writer
        return None, f"pyarrow cannot read the file: {type(error).__name__}: {error}"
    types = [f.type for f in table.schema]
    return [compare.row([arrow_value(v, t) for v, t in zip(r.values(), types)]) for r in table.to_pylist()], None


def arrow_value(value, arrow_type):
    """A value pyarrow read, as the binding hands it over: a map (pyarrow's
    list of key and value pairs) as a dict."""
    if value is None:
        return None
    if pa.types.is_map(arrow_type):
        return {k: arrow_value(v, arrow_type.item_type) for k, v in value}
    if pa.types.is_list(arrow_type) or pa.types.is_large_list(arrow_type):
        return [arrow_value(v, arrow_type.value_type) for v in value]
    if pa.types.is_struct(arrow_type):
        return {f.name: arrow_value(value[f.name], f.type) for f in arrow_type}
    return value


def tolv_read(conn, read, kinds=()):
    if "text_escapes" in kinds and "\\" in read.cypher and "  " in read.cypher:
        # A twin text first, its runs of spaces halved (inside strings too):
        # a different statement, whose cached plan must not answer the read.
        tolv_rows(conn, read.cypher.replace("  ", " "), read.params)
    return tolv_copied_rows(conn, read) if read.copy_to else tolv_rows(conn, read.cypher, read.params)


def duck_rows(conn, sql, kinds=()):
    try:
        return [compare.row(r) for r in conn.execute(sql).fetchall()]
    except duckdb.Error as error:
        raise duck_error(error, sql, kinds) from error


def check_probes(conn, probes, rows, kinds):
    if "empty_intermediate" in kinds:
        return
    if rows is not None and not rows:
        raise Skip("empty_intermediate")
    for probe in probes:
        try:
            count = conn.execute(probe).fetchone()[0]
        except duckdb.Error as error:
            raise duck_error(error, probe, kinds) from error
        if count == 0:
            raise Skip("empty_intermediate")


def expected(case, duck, kinds):
    """DuckDB's rows for each read of the case (Skip when switched off)."""
    out = []

    def rerun_writes():
        # DuckDB gives up its whole transaction when a statement in it
        # fails (a COMMIT then keeps nothing), where tolv undoes the failed
        # statement alone: the writes run again in a new transaction.
        duck.execute("ROLLBACK")
        duck.execute("BEGIN TRANSACTION")
        for sqls in case.sql_writes:
            for sql in sqls:
                duck.execute(sql)

    def reads(items, in_transaction=False):
        for read in items:
            try:
                rows = duck_rows(duck, read.sql, kinds)
            except MustFail:
                out.append(IndexFails())
                if in_transaction:
                    rerun_writes()
                continue
            check_probes(duck, read.probes, rows, kinds)
            out.append(rows)

    if not case.writes:
        reads(case.reads)
        return out
    if case.held:
        # The held transaction sees the graph as it was before the writes,
        # before and after their COMMIT or ROLLBACK.
        reads(case.after)
        held = out[:]
    duck.execute("BEGIN TRANSACTION")
    try:
        for index, (sqls, probe) in enumerate(zip(case.sql_writes, case.write_probes)):
            check_probes(duck, [probe], None, kinds)
            returning = case.returns[index] if case.returns else None
            for sql in sqls:
                try:
                    if returning and sql == returning.sql:
                        out.append([compare.row(r) for r in duck.execute(sql).fetchall()])
                        continue
                    duck.execute(sql)
                except duckdb.Error as error:
                    if INDEX_FAILS in str(error) or MERGE_FAILS in str(error) or (
                            "narrow_props" in case.features and "Conversion Error" in str(error)):
                        # A value outside a narrow kind's range: the write fails.
                        duck.execute("ROLLBACK")
                        return WriteFails(index, str(error).splitlines()[0])
                    raise duck_error(error, sql, kinds) from error
        reads(case.reads, in_transaction=True)
    except BaseException:
        duck.execute("ROLLBACK")
        raise
    duck.execute("COMMIT" if case.commit else "ROLLBACK")
    if case.held:
        out += held
    reads(case.after)
    return out


def actual(case, handles, kinds=()):
    """tolv's rows (or error text) for each read; (results, broken) where
    broken says the connection may hold a transaction still open.
    `handles` is [Database, Connection]: a committed case on disk
    checkpoints and reopens the database there."""
    conn = handles[1]
    if not case.writes:
        return [tolv_read(conn, r, kinds) for r in case.reads], False
    held = tolv.Connection(handles[0]) if case.held else None
    try:
        return held_writes(case, handles, held)
    finally:
        if held is not None:
            held.close()


def held_writes(case, handles, held):
    """actual() of a case with writes; `held` (or None) is the connection
    whose transaction, begun before the writes, reads the reads after
    before the writes and again after their end."""
    conn = handles[1]
    out = []
    if held is not None:
        _, error = tolv_rows(held, "BEGIN TRANSACTION")
        if error:
            return [(None, "held: BEGIN TRANSACTION: " + error)], True
        out += [tolv_rows(held, r.cypher, r.params) for r in case.after]
    _, error = tolv_rows(conn, "BEGIN TRANSACTION")
    if error:
        return [(None, "BEGIN TRANSACTION: " + error)], True
    failed = None
    returns = case.returns or [None] * len(case.writes)
    for statement, params, returning in zip(case.writes, case.write_params or [None] * len(case.writes), returns):
        rows, error = tolv_rows(conn, statement, params)
        if error:
            failed = f"{statement}: {error}"
            break
        if returning:
            out.append((rows, None))
    if failed:
        out.append((None, failed))
    else:
        out += [tolv_rows(conn, r.cypher, r.params) for r in case.reads]
    end = "COMMIT" if case.commit and not failed else "ROLLBACK"
    _, error = tolv_rows(conn, end)
    if error:
        out.append((None, f"{end}: " + error))
        return out, True
    if held is not None and not failed:
        # A CHECKPOINT while the held transaction is open waits for its end.
        _, error = tolv_rows(conn, "CHECKPOINT") if end == "COMMIT" else (None, None)
        if error:
            out.append((None, "CHECKPOINT beside the held transaction: " + error))
            return out, True
        out += [tolv_rows(held, r.cypher, r.params) for r in case.after]
        _, error = tolv_rows(held, "COMMIT")
        if error:
            out.append((None, "held: COMMIT: " + error))
            return out, True
    if end == "COMMIT":
        try:
            handles[:] = reopen_tolv(tolv, *handles)
        except BaseException as error:  # noqa: B036
            out.append((None, f"CHECKPOINT and reopen: {type(error).__name__}: {error}"))
            return out, True
        conn = handles[1]
    if not failed:
        out += [tolv_rows(conn, r.cypher, r.params) for r in case.after]
    return out, False


def differs(case, got, want):
    """The class of the first difference ("error", "rows") or None."""
    if isinstance(want, WriteFails):
        # The failing write must fail (by class: an engine error, whatever
        # its text); the writes before it may have returned rows.
        errors = [i for i, (_, error) in enumerate(got) if error is not None]
        if not errors:
            return "rows", 0
        error = got[errors[0]][1]
        failed = error.startswith(case.writes[want.index] + ": RuntimeError: ")
        return (None, None) if failed and "Parse error" not in error else ("error", errors[0])
    reads = case.compared()
    for i, (rows, error) in enumerate(got):
        if isinstance(want[i], IndexFails):
            if error is None:
                # tolv's plan may have left the failing row out before it
                # computed the subscript (a filter that ran first).
                raise Skip("index_unreached")
            if not INDEX_FAILED.search(error):
                return "error", i
            continue
        if error is not None:
            return "error", i
        read = reads[i]
        if read.order == []:
            # LIMIT without ORDER BY: any rows of the whole result, as many as the window holds.
            size = max(0, min(read.limit, len(want[i]) - read.skip))
            ok = len(rows) == size and compare.sub_multiset(rows, want[i])
        elif read.order is not None:
            ok = compare.same_window(rows, want[i], read.order, read.limit, read.skip)
        else:
            ok = compare.same_multiset(rows, want[i])
        if not ok:
            return "rows", i
    return None, None


# The error texts of an intermediate result that lost its columns (issue 40
# item 1). The probes find most such cases before they run; an EXISTS body
# that is empty for some enclosing rows only is found by its error text.
LOST_COLUMNS = re.compile(r"Variable '[^']*' (\(index \d+\) )?not found (in field_names|in chunk fields|"
                          r"\(chunk has no field_names\))|Bound node variable \S+ not found in Extend input")


# Error texts of faults issue 40 lists, to tell the causes of mismatches
# apart in the figures of a run with those kinds switched on.
ERROR_CAUSES = [
    (LOST_COLUMNS, "item 1 (empty intermediate result)"),
    (re.compile(r"No subquery executor configured|EXISTS subquery cannot take the value"), "item 12 (EXISTS)"),
    (re.compile(r"SET: input has no column|not found in MERGE input"), "item 4 (MERGE then SET)"),
    (re.compile(r"Division by zero"), "item 5 (Double division by zero)"),
    (re.compile(r"Cannot \w+ non-numeric|Cannot modulo non-integer|Cannot add \w+ and \w+"), "item 7 (arithmetic)"),
]


# A list index or slice past the end makes its row null; when every row of the call
# is null so, the call fails with this text instead (rows are read in chunks,
# so which call fails depends on them): such a case is skipped.
ALL_ROWS_FAILED = re.compile(r"Slice (start|end) index out of bounds|Slice (start|end) index must be >= 1")
# A list subscript past an end fails the statement on any row: never a
# skip, the SQL side fails too (IndexFails).
INDEX_FAILED = re.compile(r"Index \d+ out of bounds|List index must be >= 1")
# The same for an Int64 division or remainder by a divisor read from the
# rows (the SQL side writes it as CASE WHEN divisor = 0 THEN NULL ELSE ...),
# and for the least Int64 divided by -1;
# a SET whose value divides so fails as well.
DIVIDED_BY_ZERO = re.compile(r"(Division|Modulo) by zero|Int64 (division|modulo) overflow")
# And for UINT64 arithmetic past its range or beside a negative Int64 (the
# SQL side writes it as CASE ... WHEN result BETWEEN 0 AND 2^64 - 1 THEN ...).
UINT64_FAILED = re.compile(r"UInt64 \w+ (overflow|underflow)|Cannot add \w+ and \w+|"
                           r"Cannot (subtract|multiply) non-numeric")
# And for a cast of texts that are no numbers, dates, timestamps or Booleans
# (the SQL side writes TRY_CAST).
CAST_FAILED = re.compile(r"Cannot cast string (to (int|double)|'.*' to Bool)|Invalid (date|time) '|"
                         r"Cannot parse (date|time) '|Invalid (year|month|day|hour|minute|second) in '")


def cause(kind, text, features=()):
    if kind == "error":
        if "exists_nested" in features and "not in scope" in text:
            return "item 12 (EXISTS)"  # an inner EXISTS naming a variable of the outermost query
        for pattern, name in ERROR_CAUSES:
            if pattern.search(text):
                return name
        return "other error"
    return "wrong rows"


def has_nan(rows):
    def nan(c):
        if c is None:
            return False
        if c[0] == "list":
            return any(nan(x) for x in c[1])
        return c[0] == "num" and isinstance(c[1], float) and math.isnan(c[1])

    return any(nan(c) for r in rows for c in r)


def has_negative_zero(rows):
    def negative_zero(c):
        if c is None:
            return False
        if c[0] == "list":
            return any(negative_zero(x) for x in c[1])
        return c[0] == "num" and isinstance(c[1], float) and c[1] == 0.0 and math.copysign(1.0, c[1]) < 0

    return any(negative_zero(c) for r in rows for c in r)


def has_inf(rows):
    def inf(c):
        if c is None:
            return False
        if c[0] == "list":
            return any(inf(x) for x in c[1])
        return c[0] == "num" and isinstance(c[1], float) and math.isinf(c[1])

    return any(inf(c) for r in rows for c in r)


SUM_CALL = re.compile(r"\b(sum|avg)\(", re.IGNORECASE)


def nan_hidden(read, duck):
    """Whether a grouping key the rows no longer show held a NaN."""
    for probe in read.nan_probes:
        try:
            if duck.execute(probe).fetchone()[0]:
                return True
        except duckdb.Error as error:
            raise duck_error(error, probe) from error
    return False


def run_case(case, graph, kinds, conns=None):
    """(class, index, got, want, broken) of one case on a graph; conns
    ([Database, Connection, DuckDB connection]) reused when given."""
    own = conns is None
    db, conn, duck = conns if conns else (*graph.load_tolv(tolv), graph.load_duckdb(duckdb))
    handles = [db, conn]
    try:
        want = expected(case, duck, kinds)
        got, broken = actual(case, handles, kinds)
        kind, index = differs(case, got, want)
        if kind == "error" and not broken and (
                ALL_ROWS_FAILED.search(got[index][1])
                or (DIVIDED_BY_ZERO.search(got[index][1])
                    and (any("= 0 THEN NULL ELSE" in r.sql for r in case.compared())
                         or any("= 0 THEN NULL ELSE" in sql for sqls in case.sql_writes for sql in sqls)))
                or (CAST_FAILED.search(got[index][1])
                    and any("TRY_CAST(" in text for text in [r.sql for r in case.compared()]
                            + [sql for sqls in case.sql_writes for sql in sqls]))
                or (UINT64_FAILED.search(got[index][1])
                    and any("AND 18446744073709551615 THEN" in text
                            for text in [r.sql for r in case.compared()]
                            + [sql for sqls in case.sql_writes for sql in sqls]))):
            raise Skip("all_rows_failed")
        if kind == "error" and not broken and INDEX_FAILED.search(got[index][1]):
            # A subscript past an end on a row SQL never evaluated it for
            # (a conjunct after a false one, a generator whose SQL makes
            # such a row null): the dialect computes every operand.
            raise Skip("index_unreached")
        if kind == "error" and not broken and "empty_intermediate" not in kinds and LOST_COLUMNS.search(got[index][1]):
            raise Skip("empty_intermediate")
        if kind == "rows" and "negative_zero" not in kinds and has_negative_zero(got[index][0]):
            # A -0.0 computed by the query (0.0 * -1.5, ceil(-0.5)) meets DISTINCT,
            # UNION or grouping: issue 40 item 13.
            raise Skip("negative_zero")
        if kind == "rows" and (has_nan(got[index][0]) or nan_hidden(case.compared()[index], duck)):
            # Grouping, DISTINCT and UNION give each NaN key a group of its
            # own (the dialect's rule); SQL puts all NaNs in one group.
            raise Skip("nan_keys")
        if (kind == "rows" and "far_values" in kinds and isinstance(want[index], list)
                and SUM_CALL.search(case.compared()[index].cypher)
                and has_inf(got[index][0]) != has_inf(want[index])):
            # Huge Doubles of both signs (differences of far values) summed:
            # whether the running sum overflows to inf depends on the order
            # of the rows (the dialect adds in row order, SQL in its own).
            raise Skip("float_sum_order")
        return kind, index, got, want, broken
    finally:
        if own:
            close_tolv(handles[0])
            duck.close()
        else:
            conns[:2] = handles  # a reopened database goes back to the caller


def reduce_graph(case, graph, kinds, kind, budget=200):
    """Shrinks the data while the case still mismatches the same way: edges
    and nodes in halving chunks, then single properties set to null."""
    def still(g):
        nonlocal budget
        budget -= 1
        try:
            return run_case(case, g, kinds)[0] == kind
        except (Skip, TesterError):
            return False

    def shrink(graph, count, remove):
        chunk = max(count(graph) // 2, 1)
        while chunk >= 1 and budget > 0:
            start = 0
            while start < count(graph) and budget > 0:
                smaller = remove(graph, start, chunk)
                if still(smaller):
                    graph = smaller
                else:
                    start += chunk
            if chunk == 1:
                break
            chunk //= 2
        return graph

    for rel in ("E", "F"):
        graph = shrink(graph, lambda g: len(g.edges[rel]),
                       lambda g, start, n: g.without_edges(rel, set(range(start, start + n))))
    for table in ("P", "Q"):
        graph = shrink(graph, lambda g: len(g.nodes[table]),
                       lambda g, start, n: g.without_nodes(table, set(g.ids(table)[start:start + n])))
    for table, rows in list(graph.nodes.items()) + list(graph.edges.items()):
        for index in range(len(rows)):
            row = rows[index] if table in graph.nodes else rows[index][2]
            for prop, value in row.items():
                if value is not None and prop != "id" and budget > 0:
                    smaller = graph.without_property(table, index, prop)
                    if still(smaller):
                        graph = smaller
            rows = graph.nodes[table] if table in graph.nodes else graph.edges[table]
    return graph


def reproducer(case, graph, kinds, kind, index, reduce=True):
    if reduce:
        graph = reduce_graph(case, graph, kinds, kind)
    got_kind, index2, got, want, _ = run_case(case, graph, kinds)
    if got_kind is not None:
        index = index2
    reads = case.compared()
    lines = ["-- schema"] + TOLV_SCHEMA + [f"-- data (loaded by {graph.loading})"] + graph.tolv_statements()
    lines += ["-- statements"]
    lines += case.statements()
    if case.features:
        lines.append(f"-- switched-on features it uses: {', '.join(sorted(case.features))}")
    lines.append(f"-- compared: {reads[index].cypher}")
    if reads[index].params:
        lines.append(f"-- params: {reads[index].params}")
    lines.append(f"-- SQL: {reads[index].sql}")
    rows, error = got[index] if index < len(got) else (None, "not run")
    lines.append(f"-- tolv: {error if error else rows}")
    if isinstance(want, WriteFails):
        lines.append(f"-- DuckDB: {want!r}")
    else:
        lines.append(f"-- DuckDB: {want[index] if index < len(want) else 'not run'}")
    return "\n".join(lines)


class Report:
    def __init__(self):
        self.queries = collections.Counter()
        self.skipped = collections.Counter()
        self.mismatches = collections.Counter()
        self.causes = collections.Counter()
        self.tester_errors = []
        self.reproducers = []

    @property
    def failed(self):
        return bool(self.mismatches or self.tester_errors)

    def figures(self):
        out = [f"queries run: {sum(self.queries.values())} "
               f"({', '.join(f'{k} {v}' for k, v in sorted(self.queries.items()))})"]
        out.append(f"skipped (switched off): {sum(self.skipped.values())} "
                   f"({', '.join(f'{k} {v}' for k, v in sorted(self.skipped.items()))})")
        out.append(f"mismatches: {sum(self.mismatches.values())} "
                   f"({', '.join(f'{k}/{c} {v}' for (k, c), v in sorted(self.mismatches.items()))})")
        if self.causes:
            out.append(f"mismatches by cause: "
                       f"{', '.join(f'{k} {v}' for k, v in sorted(self.causes.items()))}")
        out.append(f"tester failures: {len(self.tester_errors)}")
        return "\n".join(out)


# duck_csv and duck_parquet: COPY from files that DuckDB wrote.
LOAD_MODES = ("create", "csv", "parquet", "duck_csv", "duck_parquet")


def run(seed=1, queries=300, kinds=None, reduce=True, max_reproducers=20, log=None, per_graph=QUERIES_PER_GRAPH,
        grep=None, scale=1, load="create", reopen="no"):
    """`load`: how tolv receives each graph, one of LOAD_MODES or "mixed" (one
    drawn per graph); `reopen`: "no", "yes" or "mixed": CHECKPOINT, close
    and open the database again before the queries."""
    kinds = frozenset(DEFAULT_KINDS - set(DISABLED) if kinds is None else kinds)
    rng = random.Random(seed)
    load_rng = random.Random(seed * 7919 + 1)  # keeps the queries of a seed whatever the loading
    report = Report()
    done = 0
    while done < queries:
        # A CREATE per row takes tens of seconds for a scaled graph: mixed draws COPY there.
        modes = LOAD_MODES if scale <= 10 else LOAD_MODES[1:]
        loading = Loading(load_rng.choice(modes) if load == "mixed" else load,
                          reopen == "yes" or (reopen == "mixed" and load_rng.random() < 0.5))
        graph = random_graph(rng, negative_zero="negative_zero" in kinds, scale=scale,
                             nonfinite="nonfinite" in kinds, far_values="far_values" in kinds).loaded_by(loading)
        conns = [*graph.load_tolv(tolv), graph.load_duckdb(duckdb)]
        try:
            for _ in range(min(per_graph, queries - done)):
                done += 1
                # A case that uses a switched-off kind is drawn again (a few
                # times), in the same shape.
                shape = choose_shape(rng, kinds)
                lost = False
                for attempt in range(RETRIES):
                    case = generate(rng, kinds, graph, shape)
                    try:
                        kind, index, got, want, broken = run_case(case, graph, kinds, conns)
                        break
                    except Skip as skip:
                        report.skipped[str(skip)] += 1
                        if isinstance(skip, DuckInternal) or case.commit:
                            lost = True  # or the case may have committed writes
                            break
                    except TesterError as error:
                        kind = error
                        break
                else:
                    continue
                if lost:
                    break  # the DuckDB connection may be unusable, the graph changed: start a fresh graph
                if isinstance(kind, TesterError):
                    error = kind
                    report.tester_errors.append(str(error))
                    if log:
                        print(f"TESTER FAILURE ({case.kind}): {error}\n  {' ; '.join(case.statements())}",
                              file=log)
                    if case.commit:
                        break
                    continue
                report.queries[case.kind] += 1
                if kind:
                    report.mismatches[(case.kind, kind)] += 1
                    why = cause(kind, got[index][1] if kind == "error" else "", case.features)
                    report.causes[why] += 1
                    if why == "other error" and log:
                        print(f"OTHER ERROR ({case.kind}): {got[index][1]}\n  {' ; '.join(case.statements())}",
                              file=log, flush=True)
                    wanted = grep is None or any(grep in s for s in case.statements())
                    if wanted and len(report.reproducers) < max_reproducers:
                        text = reproducer(case, graph, kinds, kind, index, reduce=reduce)
                        report.reproducers.append(f"== mismatch ({case.kind}, {kind})\n{text}")
                        if log:
                            print(report.reproducers[-1], file=log, flush=True)
                if broken or case.commit:
                    break  # a transaction may be left open, or the graph changed: start a fresh graph
        finally:
            close_tolv(conns[0])
            conns[2].close()
    return report


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--queries", "-n", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--all-kinds", action="store_true", help="also run the kinds of known_faults.DISABLED")
    parser.add_argument("--enable", default="", help="comma-separated kinds to switch on")
    parser.add_argument("--disable", default="", help="comma-separated kinds to switch off")
    parser.add_argument("--only", default="", help="comma-separated query shapes to run (features stay)")
    parser.add_argument("--max-reproducers", type=int, default=20)
    parser.add_argument("--no-reduce", action="store_true", help="print reproducers without shrinking the data")
    parser.add_argument("--grep", help="print reproducers only of mismatches whose statements contain this text")
    parser.add_argument("--scale", type=int, default=1, help="multiply the numbers of nodes and edges")
    parser.add_argument("--load", default="create", choices=LOAD_MODES + ("mixed",),
                        help="how tolv receives each graph: a CREATE per row, COPY from CSV or Parquet, or mixed")
    parser.add_argument("--reopen", default="no", choices=("no", "yes", "mixed"),
                        help="CHECKPOINT, close and reopen each database (on disk) before its queries")
    args = parser.parse_args(argv)
    kinds = set(DEFAULT_KINDS) if args.all_kinds else set(DEFAULT_KINDS) - set(DISABLED)
    for name in filter(None, args.enable.split(",") + args.disable.split(",") + args.only.split(",")):
        if name not in KINDS:
            parser.error(f"unknown kind {name!r}; kinds: {', '.join(KINDS)}")
    kinds |= set(filter(None, args.enable.split(",")))
    kinds -= set(filter(None, args.disable.split(",")))
    if args.only:
        from .queries import SHAPES
        kinds -= set(SHAPES) - set(args.only.split(","))
    print(f"kinds off: {', '.join(sorted(set(KINDS) - kinds)) or 'none'}", flush=True)
    start = time.time()
    report = run(args.seed, args.queries, kinds, reduce=not args.no_reduce,
                 max_reproducers=args.max_reproducers, log=sys.stdout, grep=args.grep, scale=args.scale,
                 load=args.load, reopen=args.reopen)
    print(report.figures())
    print(f"time: {time.time() - start:.1f} s")
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
