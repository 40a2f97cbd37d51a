"""Random queries of several kinds, each with its SQL translation.

A `Case` is what one generated query runs: optional write statements inside
a transaction, then read queries compared against DuckDB. Each read is a
`Read`: the dialect text, the SQL text, and for ORDER BY ... LIMIT the
positions of the sort keys with the window to compare.
"""
import datetime
import re
import zlib
from dataclasses import dataclass, field

from .exprs import (COMPARABLE, NUMERIC, TYPED, Expr, ExprGen, Var, comparable, const, edge_const,
                    may_reach_int64_bounds, sql_wrap)
from . import merge_repeat
from .graph import (COLUMNS, INT64_MAX, INT_RANGES, LISTS, MAPS, NARROW, NESTED, POOLS, RELS, csv_text,
                    interval_text, literal, sql_literal)

# Every switch of the generator: query shapes first, then features that a
# shape may use. `DEFAULT_KINDS` enables them all; the CI run disables the
# ones in tests/differential/known_faults.py.
SHAPES = ("match", "optional", "aggregate", "with", "exists", "union", "order_limit", "varlen", "unwind", "write",
          "rel_aggregate")
FEATURES = (
    "case_expr",            # CASE in projections and WITH values
    "case_in_where",        # CASE inside a MATCH's WHERE
    "mixed_arith",          # arithmetic mixing Int64 and Double
    "mixed_compare",        # comparisons mixing Int64 and Double
    "multi_agg",            # one aggregate function called twice in one projection
    "float_div_zero",       # Double division by 0.0
    "negative_zero",        # -0.0 stored beside 0.0
    "empty_intermediate",   # a clause, scan or subquery of the query finds no row
    "exists_outer_date",    # an EXISTS body reading a date of the enclosing row
    "exists_nested",        # an EXISTS inside an EXISTS body
    "merge_then_set",       # MERGE followed by SET on the merged node
    "params",               # constants given as $parameters
    "name_clash",           # an UNWIND variable named like a property (x, a, s, w)
    "string_fns",           # more string functions (trim family, slices, replace, split_part, ...)
    "numeric_fns",          # more numeric functions (sqrt, round, ceil/floor, sign, negation, Double %)
    "date_fns",             # date parts, date_trunc, date_diff, date_add, last_day, day and month names
    "list_fns",             # range, list_filter/list_transform, ANY/ALL/NONE/SINGLE, list_contains; UNWIND of range
    "order_whole",          # ORDER BY without LIMIT: the whole order is compared
    "collect_order",        # collect after WITH ... ORDER BY keeps that order
    "list_props",           # reads of the list properties P.l and E.m (size, list_sum, list_extract, ...)
    "limit_only",           # LIMIT without ORDER BY: the rows are a sub-multiset of the whole result
    "param_writes",         # a write with $parameters run several times with new values
    "int_div_column",       # Int64 / and % by a divisor read from the rows (zero among them)
    "int_overflow",         # Int64 + - * past the Int64 range (wraps around), in items, WHERE and sum
    "commit_writes",        # writes committed (then CHECKPOINT and reopen when on disk), read after
    "typed_props",          # reads of the BOOLEAN and TIMESTAMP properties P.t and P.ts
    "case_forms",           # CASE with a subject, several WHEN branches, no ELSE
    "param_limit",          # LIMIT and SKIP given as $parameters
    "stat_aggs",            # stddev and variance (of the population)
    "nonfinite",            # infinite and NaN values of P.b and E.x (in graphs loaded by COPY)
    "list_more",            # list_sort, list_min/max, list_position, list_count, list_unique, ... of P.l and E.m
    "with_limit",           # WITH ... ORDER BY ... LIMIT [SKIP] before a further MATCH
    "copy_to",              # a read's rows written by COPY (query) TO a Parquet file and read back
    "nested_props",         # P.ls STRING[], P.st STRUCT(a, b) and its fields, P.iv INTERVAL: reads and writes
    "narrow_props",         # INT32/16/8, UINT8/16/32/64 and FLOAT properties of P and E: reads and writes
    "map_props",            # P.mp MAP(STRING, INT64) and E.mm MAP(INT64, DOUBLE): reads and writes
    "union_props",          # P.u UNION(n INT64, s STRING): reads and writes
    "regex_fns",            # regex_matches, regex_replace, regexp_full_match, regexp_extract[_all], regexp_split_to_array
    "string_more",          # initcap, concat_ws, lcase/ucase, prefix/suffix, NOT IN/STARTS WITH/..., greatest, nullif, ...
    "math_more",            # pow, exp, ln/log/log2, cbrt, trigonometry, gcd, lcm, factorial, even, bit functions
    "agg_more",             # count_if, percentile_cont/_disc, string_agg/group_concat
    "optional_chain",       # a second OPTIONAL MATCH going on from a node of the first
    "exists_value",         # EXISTS { ... } returned as a value (or a grouping key)
    "order_hidden",         # ORDER BY the keys of the pattern's nodes, which RETURN does not show, then LIMIT
    "optional_after_with",  # OPTIONAL MATCH after a WITH (of a node handed on, or of aggregates)
    "union_agg",            # UNION of aggregating RETURNs
    "unwind_more",          # a second UNWIND of a list built from the first one's value
    "write_more",           # SET ... = NULL, DELETE of nodes without edges, MERGE ... ON CREATE SET ... ON MATCH SET
    "far_values",           # dates before 1970 and far from it, texts of 2-3 byte letters, huge/tiny Doubles, keys <= 0
    "date_more",            # century, more date_part parts, date_diff by weeks, make_date, epoch_ms, to_timestamp, ...
    "list_index",           # l[i], list_extract and list_slice of P.l and P.ls at positions read from the rows
    "in_list_props",        # x IN / NOT IN a list property (P.l, E.m, P.ls): nulls inside, null lists
    "text_casts",           # int64/int/double/cast_bool of texts (of numbers, read back; of P.s), int64 of Double
    "null_literals",        # a bare NULL where a value stands: CASE branches and conditions, coalesce, arguments
    "agg_exprs",            # expressions over aggregates; distinct values counted/summed via list_distinct(collect(x))
    "optional_varlen",      # OPTIONAL MATCH of a variable-length step from a node of the left side
    "order_exprs",          # ORDER BY expressions RETURN does not show, then every column, then LIMIT [SKIP]
    "cyclic_parts",         # a second pattern part from a bound node closing on another (triangles, squares)
    "agg_of_aggs",          # an aggregating RETURN over the groups of an aggregating WITH
    "with_top",             # an aggregating WITH ... ORDER BY every output LIMIT k [SKIP m] (the first groups)
    "exists_paths",         # EXISTS bodies with a variable-length step, or closing on another bound node
    "varlen_bounds",        # variable-length bounds 0..0, 3..3, 1..1 and a bare *
    "more_fns",             # head/tail, md5/sha256, encode/to_base64/octet_length, split, array_* and other names
    "closing_parts",        # a second MATCH clause or an OPTIONAL MATCH whose path ends on a node bound before
    "string_edges",         # string functions at their edges: negative counts, empty patterns, indexes past the ends
    "mixed_numbers",        # values whose kind (Int64 or Double) differs by row: CASE and coalesce mixing them
    "grouped_nodes",        # an aggregating WITH grouping by whole nodes, then a MATCH or OPTIONAL MATCH from them
    "text_escapes",         # text constants with backslash escapes beside runs of spaces, "//", ";" and "$"
    "walk_fns",             # path functions (length, rels, relationships, nodes, is_trail) of a named walk
    "unwind_props",         # UNWIND of a list property of the row (P.l, E.m, P.ls): nulls, empties, null elements
    "outside_steps",        # a step over F from a node of the table F does not leave from that side: no rows
    "optional_with",        # an aggregating WITH ... WHERE over the rows of an OPTIONAL MATCH
    "unwind_keys",          # a MATCH keyed by an expression over an unwound (or WITH) value: {id: i % 3}, n.id = i + 1
    "count_vars",           # count(n) and count(r) of whole node and relationship variables (zero under OPTIONAL MATCH)
    "list_quant",           # ANY/ALL/NONE/SINGLE and lambdas over list properties and lists holding nulls
    "union_order",          # UNION [ALL] whose members end in ORDER BY ... LIMIT [SKIP] of their own
    "exists_correlated",    # an EXISTS body's WHERE comparing its own variables with the enclosing row's
    "match_after_agg",      # an aggregating WITH ... WHERE, then a MATCH whose WHERE compares a property with an output
    "reduce_fns",           # list_reduce folds over list properties and lists of row values (nulls, empty, null lists)
    "unicode_text",         # trims of Unicode white space; positions, splits and case of texts of 2-4 byte characters
    "with_order_hidden",    # WITH values ORDER BY keys of nodes it does not hand on, LIMIT [SKIP], then RETURN
    "order_written",        # ORDER BY a returned item's expression as written in place of its alias
    "case_kinds",           # CASE whose branches differ in kind (Int64, text, date): returned, DISTINCT, grouped
    "held_snapshot",        # a second connection's transaction reads the graph before the writes, and after them
    "merge_repeat",         # MERGE ... ON CREATE SET ... ON MATCH SET over an unwound list naming keys twice or more
)
KINDS = SHAPES + FEATURES
DEFAULT_KINDS = frozenset(KINDS)


def wide_avg_sql(x):
    """SQL of `avg` of integers as the dialect computes it: the exact sum's
    quotient by the count, then its remainder's share (each as a Double)."""
    total, n = f"sum(CAST({x} AS HUGEINT))", f"count({x})"
    return f"(CAST({total} // {n} AS DOUBLE) + CAST({total} % {n} AS DOUBLE) / CAST({n} AS DOUBLE))"


def count_or_collect(fn, arg):
    """count(arg) or collect(arg) in both languages (SQL collects the values
    that are not null, and an empty group collects [])."""
    if fn == "count":
        return Expr(f"count({arg.cypher})", f"count({arg.sql})", "int")
    return Expr(f"collect({arg.cypher})",
                f"coalesce(list({arg.sql}) FILTER (WHERE ({arg.sql}) IS NOT NULL), [])", "list")


@dataclass
class Read:
    cypher: str
    sql: str
    order: list = None  # [(column index, descending)] for ORDER BY ... LIMIT; [] for a LIMIT alone
    limit: int = None
    skip: int = 0
    probes: list = field(default_factory=list)  # SQL counts: a zero means an empty intermediate result
    params: dict = field(default_factory=dict)
    nan_probes: list = field(default_factory=list)  # SQL counts of NaN keys the rows no longer show
    copy_to: bool = False  # tolv's rows are read back from a Parquet file written by COPY (query) TO


@dataclass
class Case:
    kind: str
    reads: list  # Read: compared in order (inside the transaction when there are writes)
    writes: list = field(default_factory=list)  # dialect statements run after BEGIN TRANSACTION
    write_params: list = field(default_factory=list)  # per write, its parameters (or None)
    sql_writes: list = field(default_factory=list)  # per write, its SQL statements
    write_probes: list = field(default_factory=list)  # per write, SQL counting the rows its MATCH finds
    after: list = field(default_factory=list)  # Read: compared after the ROLLBACK (or COMMIT)
    commit: bool = False  # COMMIT in place of ROLLBACK: the graph is changed for good
    features: set = field(default_factory=set)
    returns: list = field(default_factory=list)  # per write, a Read of the rows its RETURN gives (or None)
    held: bool = False  # the reads after also run in another connection's transaction begun before the writes

    def compared(self):
        """The Reads whose rows are compared, in the order they run: with
        `held`, the reads after as the held transaction sees them first;
        the rows written by RETURN of the writes, the reads; with `held`,
        the reads after in the held transaction again, after the COMMIT (and
        CHECKPOINT) or ROLLBACK; the reads after."""
        held = self.after if self.held else []
        return held + [r for r in self.returns if r] + self.reads + held + self.after

    def statements(self):
        if not self.writes:
            return [f"COPY ({r.cypher}) TO 'rows.parquet' (FORMAT PARQUET)  -- read back by pyarrow"
                    if r.copy_to else r.cypher for r in self.reads]
        params = self.write_params or [None] * len(self.writes)
        writes = [w + (f"  -- params: {p}" if p else "") for w, p in zip(self.writes, params)]
        end = ["COMMIT", "CHECKPOINT (and a reopen, on disk)"] if self.commit else ["ROLLBACK"]
        if self.held:
            held = [f"-- held: {r.cypher}" for r in self.after]
            end = (end[:1] + (["CHECKPOINT"] if self.commit else []) + held + ["-- held: COMMIT"] + end[1:])
            writes = ["-- held: BEGIN TRANSACTION"] + held + ["BEGIN TRANSACTION"] + writes
        else:
            writes = ["BEGIN TRANSACTION"] + writes
        return writes + [r.cypher for r in self.reads] + end + [r.cypher for r in self.after]


def edge_view(rel, direction, left_table):
    cols = ", ".join(COLUMNS[rel])
    if rel == "F" and direction == "-":
        direction = ">" if left_table == "P" else "<"
    fwd = f"SELECT eid, src AS u, dst AS v, {cols} FROM {rel}"
    bwd = f"SELECT eid, dst AS u, src AS v, {cols} FROM {rel}"
    if rel == "F" and (direction, left_table) in ((">", "Q"), ("<", "P")):
        # F leaves P nodes and reaches Q nodes only.
        return f"({fwd} WHERE false)"
    if direction == ">":
        return f"({fwd})"
    if direction == "<":
        return f"({bwd})"
    return f"({fwd} UNION ALL {bwd})"


def reach_cte(direction, lower, upper):
    """Nodes reached from every P node over E: one row per (source, node) at
    its shortest hop count (h), kept when that count lies within the bounds."""
    name = f"reach_{'fbu'['><-'.index(direction)]}_{lower}_{upper}"
    view = edge_view("E", direction, "P")
    body = (f"{name}_walk(src, node, hops) AS (SELECT id, id, 0 FROM P UNION "
            f"SELECT w.src, e.v, w.hops + 1 FROM {name}_walk w JOIN {view} e ON e.u = w.node "
            f"WHERE w.hops < {upper}), "
            f"{name}(u, v, h) AS (SELECT src, node, min(hops) FROM {name}_walk GROUP BY src, node "
            f"HAVING min(hops) BETWEEN {lower} AND {upper})")
    return name, body


def group_by(keys):
    """Grouping by position: a constant key still groups (no row from no input)."""
    return " GROUP BY " + ", ".join(str(i + 1) for i in range(keys)) if keys else ""


class Sql:
    """FROM items, conditions and common table expressions of one SELECT."""

    def __init__(self):
        self.froms = []
        self.conds = []
        self.ctes = {}

    def text(self, select, extra_conds=(), tail=""):
        where = list(self.conds) + list(extra_conds)
        sql = f"SELECT {select} FROM {', '.join(self.froms) if self.froms else '(SELECT 1) AS one'}"
        if where:
            sql += " WHERE " + " AND ".join(where)
        return sql + tail

    def with_ctes(self, sql):
        if not self.ctes:
            return sql
        return "WITH RECURSIVE " + ", ".join(self.ctes.values()) + " " + sql


# Doubles beside the Int64 values that wrapping arithmetic reaches: 2^63
# (the greatest Int64 rounds to it), -2^63, 2^62 and its neighbours, 2^53
# and 2^53 + 2.
WIDE_DOUBLES = (9.223372036854775807e18, -9.223372036854775808e18, 4.611686018427387904e18,
                4.611686018427388e18 + 1024.0, 9007199254740992.0, 9007199254740994.0, -4.611686018427387904e18)


# The text of the SQL error that stands for a MERGE that must create a node
# without its key (the runner then expects that write to fail in tolv).
MERGE_FAILS = "tolv merge creates without a key"
# A write that deletes E edges: a DELETE of its relationships or a DETACH
# DELETE of P nodes.
EDGE_DELETE = re.compile(r"\[r:E\].*DELETE r\b|\(n:P\).*DETACH DELETE")

# The writes of the switch `write_more`.
WRITE_MORE = ("set_null", "delete_node", "merge_on", "set_return", "create_return", "set_many", "set_twice",
              "merge_rel", "optional_set", "optional_delete", "merge_bare")


class Builder:
    def __init__(self, rng, kinds, graph):
        self.rng = rng
        self.kinds = kinds
        self.graph = graph
        self.count = 0
        self.next_id = 0
        self.probes = []
        self.params = {}
        self.features = set()
        self.notes = set()  # see ExprGen.notes
        # Whether a write of the case may store an Int64 bound (a map's
        # value, P.mp holding both, or a saturating cast) in a property its
        # reads then sum.
        self.bounds_written = False
        # Graphs past a few hundred nodes get no cross products of whole tables.
        self.big = len(graph.nodes["P"]) > 300

    def fresh(self, prefix):
        self.count += 1
        return f"{prefix}{self.count}"

    def exprs(self, variables, where=False, **kw):
        """Expressions over the variables; in a WHERE, CASE only when CASE
        inside a MATCH's WHERE is enabled."""
        allowed = set(self.kinds)
        if where and "case_in_where" not in allowed:
            allowed.discard("case_expr")
        params = self.params if "params" in allowed else None
        return ExprGen(self.rng, variables, allowed, params=params, big=self.big, notes=self.notes, **kw)

    # -- patterns ------------------------------------------------------------
    def hop_options(self, left_table, varlen):
        if varlen:
            return [("E", "P", d) for d in "><-"] if left_table == "P" else []
        if "outside_steps" in self.kinds and self.rng.random() < 0.05:
            # A Q node has no F edge leaving it, a P node none reaching it.
            self.features.add("outside_steps")
            return [("F", "Q", ">")] if left_table == "Q" else [("F", "P", "<")]
        if left_table == "P":
            return [("E", "P", d) for d in "><-"] + [("F", "Q", d) for d in ">-"]
        return [("F", "P", d) for d in "<-"]

    def node(self, sql, table):
        name = self.fresh("n")
        var = Var(name, table, name)
        sql.froms.append(f"{table} AS {name}")
        text = f"({name}:{table}"
        if self.rng.random() < 0.15:
            prop = self.rng.choice([p for p, t in COLUMNS[table].items() if p != "d" and t not in LISTS
                                    and t not in NESTED and t not in MAPS and t != "union"
                                    and (t not in TYPED or "typed_props" in self.kinds)
                                    and (t not in NARROW or "narrow_props" in self.kinds)])
            value = const(self.rng, COLUMNS[table][prop])
            if COLUMNS[table][prop] in NARROW:
                self.features.add("narrow_props")
                if self.rng.random() < 0.3:
                    value = edge_const(self.rng, COLUMNS[table][prop])
            kind = COLUMNS[table][prop]
            if self.params is not None and "params" in self.kinds and kind in ("int", "double", "string", "bool") \
                    and value.cypher != "NULL" and self.rng.random() < 0.3:
                # The map's value as a $parameter.
                raw = self.rng.choice(POOLS[kind]) if kind != "bool" else self.rng.random() < 0.5
                pname = f"p{len(self.params)}"
                self.params[pname] = raw
                value = Expr(f"${pname}", sql_literal(raw, kind), kind)
            if value.cypher != "NULL":
                text += f" {{{prop}: {value.cypher}}}"
                sql.conds.append(f"{name}.{prop} = {value.sql}")
        return var, text + ")"

    def chain(self, sql, start=None, hops=1, varlen_first=False, allow_cycle=True, close_to=(), forward=False):
        """A path pattern of `hops` steps; `start` is an already bound node.
        Its last step may go back to a node of the chain, or with more
        chance to one of `close_to` (nodes bound before); `forward` prefers
        steps written left to right. Returns (dialect text, new variables,
        all node variables)."""
        rng = self.rng
        new = []
        if start is None:
            table = "P" if varlen_first else rng.choice(["P", "P", "Q"])
            first, text = self.node(sql, table)
            new.append(first)
        else:
            first, text = start, f"({start.name})"
        nodes = [first]
        current = first
        for i in range(hops):
            varlen = varlen_first and i == 0
            options = self.hop_options(current.table, varlen)
            if not options:
                break
            if forward and any(o[2] == ">" for o in options) and rng.random() < 0.8:
                options = [o for o in options if o[2] == ">"]
            rel, right_table, direction = rng.choice(options)
            if varlen:
                lower, upper = self.varlen_bounds()
                name, body = reach_cte(direction, lower, upper)
                sql.ctes[name] = body
                alias = self.fresh("w")
                sql.froms.append(f"{name} AS {alias}")
                rel_text = f"[:E{self.star(lower, upper)}]"
                rel_var = None
            else:
                alias = self.fresh("r")
                sql.froms.append(f"{edge_view(rel, direction, current.table)} AS {alias}")
                rel_var = Var(alias, rel, alias) if rng.random() < 0.6 else None
                props = ""
                if rng.random() < 0.1:
                    prop = "w"
                    if rel == "E" and "narrow_props" in self.kinds and rng.random() < 0.4:
                        prop = rng.choice(["i16", "u32", "f"])
                        self.features.add("narrow_props")
                    kind = COLUMNS[rel][prop]
                    value = edge_const(rng, kind) if kind in NARROW and rng.random() < 0.3 else const(rng, kind)
                    props = f" {{{prop}: {value.cypher}}}"
                    sql.conds.append(f"{Var(alias, rel, alias).ref(prop)} = {value.sql}")
                rel_text = f"[{alias}:{rel}{props}]" if rel_var else f"[:{rel}{props}]"
                if rel_var:
                    new.append(rel_var)
            arrow = {">": f"-{rel_text}->", "<": f"<-{rel_text}-", "-": f"-{rel_text}-"}[direction]
            sql.conds.append(f"{alias}.u = {current.ref('id')}")
            same = [n for n in nodes if n.table == right_table and n is not current]
            bound = [n for n in close_to if n.table == right_table and n is not current and n not in same]
            if allow_cycle and bound and not varlen and i == hops - 1 and rng.random() < 0.6:
                target = rng.choice(bound)
                node_text = f"({target.name})"
            elif allow_cycle and same and not varlen and i == hops - 1 and rng.random() < 0.1:
                target = rng.choice(same)
                node_text = f"({target.name})"
            else:
                target, node_text = self.node(sql, right_table)
                new.append(target)
            sql.conds.append(f"{alias}.v = {target.ref('id')}")
            nodes.append(target)
            text += arrow + node_text
            current = target
        return text, new, nodes

    def varlen_bounds(self, lowers=(0, 1, 1, 1, 2)):
        """The bounds of a variable-length step; with `varlen_bounds` also
        0..0 (the source alone), 3..3 and 1..1 (written as a bare `*`
        half the time)."""
        rng = self.rng
        if "varlen_bounds" in self.kinds and rng.random() < 0.3:
            self.features.add("varlen_bounds")
            return rng.choice([(0, 0), (3, 3), (1, 1), (0, 3), (2, 3)])
        lower = rng.choice(lowers)
        return lower, rng.randint(max(lower, 1), 3)

    def star(self, lower, upper):
        return "*" if (lower, upper) == (1, 1) and self.rng.random() < 0.5 else f"*{lower}..{upper}"

    def where(self, variables, sql, local_probe=True):
        """An optional WHERE over the variables: (dialect text or "", SQL conditions)."""
        rng = self.rng
        if rng.random() < 0.3:
            return "", []
        gen = self.exprs(variables, where=True)
        parts = [gen.gen("bool", rng.randint(1, 2)) for _ in range(rng.choice([1, 1, 2]))]
        if "case_expr" in gen.features and any("CASE" in p.cypher for p in parts):
            self.features.add("case_in_where")
        if "int_overflow" in self.kinds and rng.random() < 0.15:
            a, b = gen.wide_int(1), gen.gen("int", 1)
            if "mixed_compare" in self.kinds and rng.random() < 0.4:
                # A Double at the Int64 range's ends or where binary64 stops
                # holding every integer: compared as binary64 on both sides.
                value = rng.choice(WIDE_DOUBLES)
                b = Expr(literal(value, "double"), f"CAST('{value!r}' AS DOUBLE)", "double")
            op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
            parts.append(ExprGen.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b))
            self.features.add("int_overflow")
        if "case_in_where" in self.kinds and rng.random() < 0.15:
            kind = rng.choice(["int", "double"])
            a, b, c = gen.gen("bool", 1), gen.gen(kind, 1), gen.gen(kind, 1)
            d = gen.gen(kind, 1)
            parts.append(ExprGen.wrap(
                f"CASE WHEN {a.cypher} THEN {b.cypher} ELSE {c.cypher} END >= {d.cypher}",
                f"(CASE WHEN {a.sql} THEN {b.sql} ELSE {c.sql} END >= {d.sql})", "bool", a, b, c, d))
            self.features.add("case_in_where")
        if local_probe:
            by_name = {v.name: v for v in variables}
            for p in parts:
                if len(p.vars) == 1:
                    var = by_name[next(iter(p.vars))]
                    if var.table in ("P", "Q") and var.alias == var.name:
                        self.probes.append(f"SELECT count(*) FROM {var.table} AS {var.name} WHERE {p.sql}")
        return " WHERE " + " AND ".join(p.cypher for p in parts), [p.sql for p in parts]

    def probe(self, sql, extra=()):
        self.probes.append(sql.with_ctes(sql.text("count(*)", extra)))

    # -- projections ---------------------------------------------------------
    def items(self, variables, count=None, types=None, no_mixed=False, **kw):
        rng = self.rng
        gen = self.exprs(variables, **kw)
        options = comparable(self.kinds) + ("bool",)
        if "list_props" in self.kinds and rng.random() < 0.15:
            options += ("intlist", "dbllist")
        if "nested_props" in self.kinds and rng.random() < 0.25:
            # Whole lists of texts and structs (never an interval: it has no Python value).
            options += ("strlist", "struct")
        if "narrow_props" in self.kinds and rng.random() < 0.3:
            options += ("narrow", "narrow")
        if "map_props" in self.kinds and rng.random() < 0.25:
            # Whole maps, of the kinds the variables hold.
            options += tuple(t for t in MAPS if gen.prop(t))
        if "union_props" in self.kinds and rng.random() < 0.15 and gen.prop("union"):
            options += ("union",)
        given = bool(types)
        types = types or [rng.choice(options) for _ in range(count or rng.randint(1, 3))]
        if any(t in MAPS for t in types):
            self.features.add("map_props")
        if "union" in types:
            # COPY TO types a column by its first value: a union's members differ.
            self.features.add("union_props")
            self.notes.add("mixed_kinds")
        out = [self.narrow_item(gen) if t == "narrow" else gen.gen(t, rng.randint(0, 2)) for t in types]
        if "int_overflow" in self.kinds and rng.random() < 0.2:
            at = [i for i, t in enumerate(types) if t == "int"]
            if at:
                out[rng.choice(at)] = (gen.wide_unary if rng.random() < 0.2 else gen.wide_int)(rng.randint(0, 1))
                self.features.add("int_overflow")
        if "int_div_column" in self.kinds and rng.random() < 0.05:
            at = [i for i, t in enumerate(types) if t == "int"]
            if at:
                out[rng.choice(at)] = gen.least_divided(rng.randint(0, 1))
                self.features.add("int_div_column")
        if "case_kinds" in self.kinds and not no_mixed and not given and rng.random() < 0.1:
            out[rng.randrange(len(out))] = gen.case_kinds(rng.randint(1, 2))
            self.features.add("case_kinds")
        if "mixed_numbers" in self.kinds and not no_mixed and rng.random() < 0.2:
            at = [i for i, t in enumerate(types) if t in NUMERIC]
            if at:
                out[rng.choice(at)] = gen.mixed(rng.randint(1, 2))
                self.features.add("mixed_numbers")
        return out

    def narrow_item(self, gen):
        """A value of a narrow or unsigned integer or FLOAT property (or an
        Int64 one when no variable has such a property)."""
        found = gen.narrow(self.rng.randint(0, 2))
        if found is None:
            return gen.gen("int", self.rng.randint(0, 2))
        self.features.add("narrow_props")
        return found

    def narrow_aggregate(self, gen, fn):
        """An aggregate over a narrow value, or None: sums of integers of any
        kind are Int64 sums (wrapping; a UINT64 adds its 64 bits as signed),
        of FLOAT Double sums; min and max keep the kind."""
        arg = gen.narrow(self.rng.randint(0, 1))
        if arg is None:
            return None
        self.features.add("narrow_props")
        ints = arg.type not in ("float", "double", "mixed")
        call = f"{fn}({arg.cypher})"
        if fn in ("count", "collect"):
            return count_or_collect(fn, arg)
        if fn in ("sum", "avg") and ints:
            if fn == "sum":
                return Expr(call, sql_wrap(f"sum(CAST({arg.sql} AS HUGEINT))"), "wideint")
            # An average never wraps: a UINT64 counts by its value.
            return Expr(call, wide_avg_sql(arg.sql), "double")
        if fn in ("sum", "avg"):
            # Finite values past 1e30 (FLOAT's extremes, and what arithmetic
            # makes of them: 3 * f passes 1e39) are left out: a sum of both
            # extremes and a small value depends on the order of the
            # additions, which neither side defines. Infinities stay.
            big, huge = "1000000000000000000000000000000.0", "1.7976931348623157e308"
            cut = ("CASE WHEN ({a} > {big} AND {a} <= {huge}) OR ({a} < -{big} AND {a} >= -{huge}) "
                   "THEN NULL ELSE {a} END")
            cy = cut.format(a=arg.cypher, big=big, huge=huge)
            sq = cut.format(a=arg.sql, big=big, huge=huge)
            return Expr(f"{fn}({cy})", f"{fn}({sq})", "double")
        return Expr(call, f"{fn}({arg.sql})", arg.type)

    def aggregate(self, variables, used):
        """One aggregate call, or with `agg_exprs` now and then a scalar
        expression over it: Expr of it (dialect, SQL, result type)."""
        rng = self.rng
        if "agg_exprs" in self.kinds and rng.random() < 0.12:
            self.features.add("agg_exprs")
            return self.distinct_aggregate(self.exprs(variables))
        agg = self.plain_aggregate(variables, used)
        if "agg_exprs" in self.kinds and rng.random() < 0.25:
            wrapped = self.aggregate_expr(agg)
            if wrapped:
                self.features.add("agg_exprs")
                return wrapped
        return agg

    def distinct_aggregate(self, gen):
        """List functions of `collect`, or the distinct values of a group
        through `list_distinct` of `collect` (the dialect has no DISTINCT
        inside an aggregate): their
        number (SQL `count(DISTINCT x)`), the Int64 sum (wrapping, 0 when
        there is none: SQL `sum(DISTINCT x)`) and the list itself.
        `list_distinct` tells values apart by their debug text, so Doubles
        are only counted (SQL counts their distinct texts: -0.0 and 0.0 are
        two values, the NaNs one)."""
        rng = self.rng
        kind = rng.choice(["int", "int", "string", "date"])
        arg = gen.gen(kind, rng.randint(0, 2))
        form = rng.choice(["count", "count", "sum", "list"] if kind == "int" else ["count", "count", "list"])
        if rng.random() < 0.4:
            # List functions of the collected values: list_sum is the
            # wrapping sum (0 on no value), list_min and list_max are min and
            # max (collect skips nulls), list_contains tests a value.
            collected = f"collect({arg.cypher})"
            form = rng.choice(["list_min", "list_max", "list_contains"] + (["list_sum"] if kind == "int" else []))
            if form == "list_sum":
                arg = self.maybe_wide(gen, arg)
                collected = f"collect({arg.cypher})"
                return Expr(f"list_sum({collected})",
                            f"coalesce({sql_wrap(f'sum(CAST({arg.sql} AS HUGEINT))')}, 0)", "int")
            if form == "list_contains":
                c = const(rng, kind)
                return Expr(f"list_contains({collected}, {c.cypher})",
                            f"coalesce(bool_or(({arg.sql}) = {c.sql}), FALSE)", "bool")
            return Expr(f"{form}({collected})", f"{form[5:]}({arg.sql})", kind)
        if rng.random() < 0.15:
            # Doubles by their texts: -0.0 and 0.0 are two values, the NaNs
            # one (SQL writes a NaN's sign: `nan` and `-nan`).
            arg = gen.gen("double", rng.randint(0, 2))
            return Expr(f"size(list_distinct(collect({arg.cypher})))",
                        f"count(DISTINCT CASE WHEN isnan({arg.sql}) THEN 'nan' ELSE CAST({arg.sql} AS VARCHAR) END)",
                        "int")
        distinct = f"list_distinct(collect({arg.cypher}))"
        if form == "count":
            return Expr(f"size({distinct})", f"count(DISTINCT {arg.sql})", "int")
        if form == "sum":
            arg = self.maybe_wide(gen, arg)
            distinct = f"list_distinct(collect({arg.cypher}))"
            return Expr(f"list_sum({distinct})",
                        f"coalesce({sql_wrap(f'sum(DISTINCT CAST({arg.sql} AS HUGEINT))')}, 0)", "int")
        return Expr(distinct, f"coalesce(list(DISTINCT {arg.sql}) FILTER (WHERE ({arg.sql}) IS NOT NULL), [])",
                    "list")

    def maybe_wide(self, gen, arg):
        """With `int_overflow`, now and then Int64 values past 2^53 and
        wrapping arithmetic in place of `arg`, for a sum of a collected
        list: it adds exactly and wraps around as `sum` does."""
        if "int_overflow" in self.kinds and self.rng.random() < 0.3:
            self.features.add("int_overflow")
            return gen.wide_int(1)
        return arg

    def aggregate_expr(self, agg):
        """A scalar expression over an aggregate: arithmetic with a
        constant, coalesce (an aggregate of no value is null), CASE on it,
        the size of a collected list; None for other kinds."""
        rng = self.rng
        if agg.type in ("int", "double") and rng.random() < 0.25:
            # A null aggregate takes the ELSE branch.
            c = rng.choice([0, 1, 2])
            return Expr(f"CASE WHEN {agg.cypher} > {c} THEN 'many' ELSE 'few' END",
                        f"CASE WHEN {agg.sql} > {c} THEN 'many' ELSE 'few' END", "string")
        if agg.type == "int":
            c = rng.choice([-2, 0, 1, 3])
            cypher, sql = rng.choice([
                ("({0} + {1})", "({0} + {1})"), ("({0} * {1})", "({0} * {1})"),
                ("coalesce({0}, {1})", "coalesce({0}, {1})"), ("({0} - {1})", "({0} - {1})")])
            return Expr(cypher.format(agg.cypher, c), sql.format(agg.sql, c), "int")
        if agg.type == "double":
            c = rng.choice([-0.5, 0.0, 2.0])
            cypher, sql = rng.choice([("({0} * {1})", "({0} * {1})"), ("coalesce({0}, {1})", "coalesce({0}, {1})"),
                                      ("({0} + {1})", "({0} + {1})")])
            return Expr(cypher.format(agg.cypher, repr(c)), sql.format(agg.sql, repr(c)), "double")
        if agg.type == "list" and agg.cypher.startswith("collect("):
            return Expr(f"size({agg.cypher})", f"len({agg.sql})", "int")
        return None

    def plain_aggregate(self, variables, used):
        """One aggregate call: Expr of the call (dialect, SQL, result type)."""
        rng = self.rng
        gen = self.exprs(variables)
        fns = ["count(*)", "count", "sum", "avg", "min", "max", "collect"]
        if "stat_aggs" in self.kinds:
            fns += ["stddev", "variance"]
        if "agg_more" in self.kinds:
            fns += ["count_if", "percentile", "string_agg"]
        while True:
            fn = rng.choice(fns)
            family = "count" if fn == "count(*)" else fn
            if family not in used or "multi_agg" in self.kinds:
                break
        if family in used:
            self.features.add("multi_agg")
        used.add(family)
        if fn == "count(*)":
            return Expr("count(*)", "count(*)", "int")
        if fn == "count" and "count_vars" in self.kinds and rng.random() < 0.35:
            # A whole node or relationship counted: a null one (OPTIONAL
            # MATCH) is not. SQL counts its key; an edge's eid is read only
            # where the edge's own columns are (not through a WITH).
            wholes = [v for v in variables if v.table in ("P", "Q") or (v.table in ("E", "F") and not v.prefix)]
            edges = [v for v in wholes if v.table in ("E", "F")]
            if wholes:
                v = rng.choice(edges if edges and rng.random() < 0.6 else wholes)
                self.features.add("count_vars")
                key = v.ref("id") if v.table in ("P", "Q") else f"{v.alias}.eid"
                return Expr(f"count({v.name})", f"count({key})", "int")
        if fn in ("count_if", "percentile", "string_agg"):
            return self.more_aggregate(gen, fn)
        if fn in ("count", "collect", "sum", "avg", "min", "max") and "narrow_props" in self.kinds \
                and rng.random() < 0.3:
            found = self.narrow_aggregate(gen, fn)
            if found:
                return found
        if fn in ("count", "collect") and "nested_props" in self.kinds and rng.random() < 0.3:
            # Counted or collected nested values (an interval only counted).
            arg = gen.leaf(rng.choice(["strlist", "struct"] + (["interval"] if fn == "count" else [])))
            if arg.vars:
                self.features.add("nested_props")
                return count_or_collect(fn, arg)
        if fn in ("count", "collect") and "map_props" in self.kinds and rng.random() < 0.3:
            # Counted or collected maps.
            arg = gen.leaf(rng.choice(list(MAPS)))
            if arg.vars:
                self.features.add("map_props")
                return count_or_collect(fn, arg)
        if fn in ("count", "collect") and "union_props" in self.kinds and rng.random() < 0.15:
            # Counted or collected unions.
            arg = gen.leaf("union")
            if arg.vars:
                self.features.add("union_props")
                if fn == "collect":
                    self.notes.add("mixed_kinds")
                return count_or_collect(fn, arg)
        if fn in ("sum", "avg", "min", "max") and "mixed_numbers" in self.kinds and rng.random() < 0.2 \
                and not self.bounds_written:
            # Int64 and Double values in one group: the sum is a Double once
            # a Double is among them. A group whose rows all took the Int64
            # branch sums as Int64 (wrapping) where SQL sums DOUBLEs, so the
            # Int64 side never reaches the Int64 bounds: it reads no map value
            # (P.mp holds both bounds, under the keys big and a) and casts no
            # Double to an Int64 (an infinite one saturates at a bound), and
            # no write of the case stored a map's value in a property.
            arg = gen.mixed(rng.randint(1, 2))
            for _ in range(8):
                if not may_reach_int64_bounds(arg):
                    break
                arg = gen.mixed(rng.randint(1, 2))
            else:
                return Expr("count(*)", "count(*)", "int")
            self.features.add("mixed_numbers")
            return Expr(f"{fn}({arg.cypher})", f"{fn}({arg.sql})", "double" if fn == "avg" else "mixed")
        if fn in ("sum", "avg", "min", "max") and "int_overflow" in self.kinds and rng.random() < 0.25:
            # The sum wraps around as the additions do; an average of the
            # same values does not.
            arg = gen.wide_int(rng.randint(0, 1))
            self.features.add("int_overflow")
            if fn == "avg":
                return Expr(f"avg({arg.cypher})",
                            wide_avg_sql(arg.sql), "double")
            sql = sql_wrap(f"sum(CAST({arg.sql} AS HUGEINT))") if fn == "sum" else f"{fn}({arg.sql})"
            return Expr(f"{fn}({arg.cypher})", sql, "wideint")
        if fn in ("sum", "avg", "stddev", "variance"):
            kind = rng.choice(NUMERIC)
            if fn in ("stddev", "variance") and self.graph.inexact_doubles():
                # The formula's cancellation blows up the rounding of values
                # that are not exact (0.1) or huge: Int64 values only then.
                kind = "int"
        else:
            # min and max are typed Int64 whatever they read, so a Boolean
            # one cannot stand as a WHERE condition: booleans only in collect.
            bools = ("bool",) if "typed_props" in self.kinds and fn == "collect" else ()
            kind = rng.choice(comparable(self.kinds) + bools)
        # stddev and variance read a property or a constant: their sums are
        # exact then, in any order (a computed value such as a square root
        # leaves rounding noise that the formula blows up).
        gen.exact = fn in ("stddev", "variance")
        arg = gen.leaf(kind) if fn in ("stddev", "variance") else gen.gen(kind, rng.randint(0, 2))
        if fn == "collect":
            return Expr(f"collect({arg.cypher})",
                        f"coalesce(list({arg.sql}) FILTER (WHERE ({arg.sql}) IS NOT NULL), [])", "list")
        if fn in ("stddev", "variance"):
            # Of the population, from the sums of the values and of their
            # squares (so an infinite value makes it NaN); null on no value.
            self.features.add("stat_aggs")
            x = f"CAST({arg.sql} AS DOUBLE)"
            sql = f"((sum({x} * {x}) - sum({x}) * sum({x}) / count({x})) / count({x}))"
            return Expr(f"{fn}({arg.cypher})", f"sqrt{sql}" if fn == "stddev" else sql, "double")
        out = {"count": "int", "avg": "double"}.get(fn, kind)
        if fn in ("sum", "avg") and kind == "int":
            # An Int64 sum wraps around (a cast_int64 of an infinite Double
            # reaches the Int64 bounds); an average is of the exact sum.
            sql = sql_wrap(f"sum(CAST({arg.sql} AS HUGEINT))") if fn == "sum" else wide_avg_sql(arg.sql)
            return Expr(f"{fn}({arg.cypher})", sql, out)
        return Expr(f"{fn}({arg.cypher})", f"{fn}({arg.sql})", out)

    def more_aggregate(self, gen, fn):
        """count_if of a condition (true rows only); percentile_cont and
        percentile_disc, both the lower median as a Double (element
        ceil(n / 2) of the sorted values, no interpolation; a second
        argument is refused, never ignored); the byte size of string_agg,
        whose order follows the rows (null on no value)."""
        rng = self.rng
        self.features.add("agg_more")
        if fn == "count_if":
            cond = gen.gen("bool", rng.randint(0, 2))
            return Expr(f"count_if({cond.cypher})", f"count(CASE WHEN {cond.sql} THEN 1 END)", "int")
        if fn == "percentile":
            arg = gen.gen(rng.choice(NUMERIC), rng.randint(0, 2))
            name = rng.choice(["percentile_cont", "percentile_disc"])
            sql = (f"CAST(list_sort(list({arg.sql}) FILTER (WHERE ({arg.sql}) IS NOT NULL))"
                   f"[greatest(CAST(ceil(count({arg.sql}) * 0.5) AS BIGINT), 1)] AS DOUBLE)")
            return Expr(f"{name}({arg.cypher})", sql, "double")
        arg = gen.gen("string", rng.randint(0, 2))
        name = rng.choice(["string_agg", "group_concat"])
        return Expr(f"size({name}({arg.cypher}))", f"strlen(string_agg({arg.sql}, ','))", "int")

    def projection(self, variables, grouped, count=None):
        """RETURN or WITH items: (exprs, number of grouping keys first)."""
        rng = self.rng
        if not grouped:
            return self.items(variables, count), 0
        keys = self.items(variables, rng.randint(0, 2))
        used = set()
        aggs = [self.aggregate(variables, used) for _ in range(rng.randint(1, 3))]
        return keys + aggs, len(keys)

    # -- shapes --------------------------------------------------------------
    def match_part(self, hops=None, varlen=False):
        """MATCH pattern[, pattern] [WHERE]: (text, Sql, variables)."""
        rng = self.rng
        sql = Sql()
        hops = rng.randint(0, 3) if hops is None else hops
        text, new, _ = self.chain(sql, hops=hops, varlen_first=varlen)
        variables = list(new)
        nodes = [v for v in variables if v.table in ("P", "Q")]
        if "cyclic_parts" in self.kinds and rng.random() < 0.2 and len(nodes) > 1:
            # A second part from a node of the first, closing on another one
            # more often than not (a triangle, a square): the planner's
            # cycle plan when every step goes left to right.
            more, new2, _ = self.chain(sql, start=rng.choice(nodes), hops=rng.randint(1, 2), close_to=nodes,
                                       forward=rng.random() < 0.7)
            text += ", " + more
            variables += new2
            self.features.add("cyclic_parts")
        elif rng.random() < 0.15 and not self.big:
            more, new2, _ = self.chain(sql, hops=rng.randint(0, 1))
            text += ", " + more
            variables += new2
        for v in variables:
            if v.table:
                self.probes.append(f"SELECT count(*) FROM {v.table}")
        where, conds = self.where(variables, sql)
        sql.conds += conds
        self.probe(sql)
        return "MATCH " + text + where, sql, variables

    def finish(self, text, sql, variables, grouped=None, distinct=None, types=None, extra=()):
        """RETURN clause over the variables: a Read. `extra` items come
        first (grouping keys when grouped)."""
        rng = self.rng
        grouped = rng.random() < 0.3 if grouped is None else grouped
        if types:
            exprs, keys = self.items(variables, types=types), 0
        else:
            exprs, keys = self.projection(variables, grouped)
        exprs = list(extra) + exprs
        keys += len(extra) if grouped else 0
        distinct = (not grouped and rng.random() < 0.15) if distinct is None else distinct
        names = [f"c{i}" for i in range(len(exprs))]
        cypher = (text + " RETURN " + ("DISTINCT " if distinct else "")
                  + ", ".join(f"{e.cypher} AS {n}" for e, n in zip(exprs, names)))
        select = ("DISTINCT " if distinct else "") + ", ".join(f"{e.sql} AS {n}" for e, n in zip(exprs, names))
        tail = group_by(keys) if grouped else ""
        read = Read(cypher, sql.with_ctes(sql.text(select, tail=tail)))
        # A NaN key makes a group (or a distinct row) per row; ORDER BY and
        # LIMIT may leave none of them in the rows compared.
        key_exprs = exprs[:keys] if grouped else exprs if distinct else []
        doubles = [(e, n) for e, n in zip(key_exprs, names) if e.type in ("double", "mixed")]
        if doubles:
            inner = sql.text(", ".join(f"{e.sql} AS {n}" for e, n in doubles))
            nan = " OR ".join(f"isnan(nv.{n})" for _, n in doubles)
            read.nan_probes.append(sql.with_ctes(f"SELECT count(*) FROM ({inner}) AS nv WHERE {nan}"))
        return read, exprs

    def read(self, shape):
        """A Read of the shape, with the probes of its own clauses."""
        self.probes, self.params = [], {}
        read = getattr(self, "case_" + shape)()
        read.probes, read.params = self.probes, self.params
        self.probes, self.params = [], {}
        return read

    def case_match(self):
        rng = self.rng
        text, sql, variables = self.match_part()
        nodes = [v for v in variables if v.table in ("P", "Q")]
        if rng.random() < 0.25:
            # A second MATCH clause going on from a node of the first; with
            # `closing_parts` it may end on another node of the first.
            closing = "closing_parts" in self.kinds and len(nodes) > 1 and rng.random() < 0.4
            more, new, _ = self.chain(sql, start=rng.choice(nodes), hops=rng.randint(1, 2), allow_cycle=closing,
                                      close_to=nodes if closing else (), forward=rng.random() < 0.5)
            if closing:
                self.features.add("closing_parts")
            where, conds = self.where(variables + new, sql, local_probe=False)
            sql.conds += conds
            self.probe(sql)
            text += " MATCH " + more + where
            variables = variables + new
        read = self.finish(text, sql, variables)[0]
        if "limit_only" in self.kinds and rng.random() < 0.2:
            self.limit_without_order(read)
        return read

    def limit_without_order(self, read):
        """LIMIT (and SKIP) without ORDER BY: any rows of the result, as many
        as the window holds. Large graphs get limits past the first slices
        and node groups a limited scan reads."""
        rng = self.rng
        limits = [0, 1, 2, 3, 5, 8] + ([50, 1000, 1500, 3000, 5000, 10000] if self.big else [])
        limit, skip = rng.choice(limits), rng.choice([0, 0, 0, 1, 3] + ([1000, 5000] if self.big else []))
        read.cypher += self.limit_text(limit, skip)
        read.order, read.limit, read.skip = [], limit, skip
        self.features.add("limit_only")

    def limit_text(self, limit, skip):
        """` LIMIT n [SKIP m]`; with `param_limit` the numbers may be $parameters."""
        rng = self.rng
        texts = []
        for word, value in (("LIMIT", limit), ("SKIP", skip)):
            if word == "SKIP" and not value:
                continue
            if "param_limit" in self.kinds and rng.random() < 0.4:
                name = f"{word.lower()}{len(self.params)}"
                self.params[name] = value
                self.features.add("param_limit")
                texts.append(f" {word} ${name}")
            else:
                texts.append(f" {word} {value}")
        return "".join(texts)

    def case_unwind(self):
        """UNWIND of a constant list (nulls and repeats), then a MATCH reading it."""
        rng = self.rng
        if "list_fns" in self.kinds and rng.random() < 0.25 and not self.big:
            return self.unwind_between_matches()
        if "unwind_more" in self.kinds and rng.random() < 0.2:
            return self.unwind_collected()
        if "unwind_props" in self.kinds and rng.random() < 0.25:
            read = self.unwind_property()
            if read:
                return read
        kind = rng.choice(["int", "string"] + (["timestamp"] if "typed_props" in self.kinds else []))
        items = [const(rng, kind) for _ in range(rng.randint(0, 4))]
        if rng.random() < 0.2:
            items.append(Expr("NULL", "NULL", kind))
        name = rng.choice(["x", "a", "s", "w"]) if "name_clash" in self.kinds else "ux"
        x = Var(name, "", "u.x", type=kind)
        sql = Sql()
        null = {"int": "BIGINT", "string": "VARCHAR", "timestamp": "TIMESTAMP"}[kind]
        values = ", ".join(f"({i.sql})" for i in items) or f"(CAST(NULL AS {null}))"
        sql.froms.append(f"(SELECT CAST(x AS {null}) AS x FROM (VALUES {values}) AS t(x)"
                         f"{'' if items else ' WHERE false'}) AS u")
        unwound, link_name, link_ref, second = [x], name, "u.x", ""
        if "unwind_more" in self.kinds and kind in ("int", "string") and rng.random() < 0.3:
            # A second UNWIND of a list built from the first one's value
            # (a null element, or a null value, unwinds as a null row).
            y = Var("uy", "", "u2.x", type=kind)
            if kind == "int":
                parts = [("ux", "u.x"), (f"ux + {(c := rng.randint(1, 3))}", f"u.x + {c}"), ("NULL", "NULL"),
                         ("2", "2")]
            else:
                parts = [("ux", "u.x"), ("ux + 'b'", "u.x || 'b'"), ("NULL", "NULL"), ("'a'", "'a'")]
            parts = [(c.replace("ux", name), q) for c, q in rng.sample(parts, rng.randint(1, 3))]
            sql.froms.append(f"(SELECT unnest([{', '.join(q for _, q in parts)}]::{null}[]) AS x) AS u2")
            second = f" UNWIND [{', '.join(c for c, _ in parts)}] AS uy"
            unwound.append(y)
            if rng.random() < 0.5:
                link_name, link_ref = "uy", "u2.x"
            self.features.add("unwind_more")
        text, new, _ = self.chain(sql, hops=rng.randint(0, 2))
        for v in new:
            if v.table:
                self.probes.append(f"SELECT count(*) FROM {v.table}")
        where, conds = self.where(unwound + new, sql, local_probe=False)
        if kind == "int" and "unwind_keys" in self.kinds and rng.random() < 0.5:
            text, where, conds, with_text = self.keyed_by_expression(text, where, conds, new, unwound,
                                                                     link_name, link_ref)
            second += with_text
            sql.conds += conds
            self.probe(sql)
            source = f"UNWIND [{', '.join(i.cypher for i in items)}] AS {name}"
            if "list_fns" in self.kinds and rng.random() < 0.3:
                source = self.unwind_list_source(items, name)
            return self.finish(f"{source}{second} MATCH {text}{where}", sql, unwound + new)[0]
        prop = {"int": "a", "string": "s", "timestamp": "ts"}[kind]
        if kind == "int" and "narrow_props" in self.kinds and new[0].table == "P" and rng.random() < 0.3:
            # Unwound Int64 values joined with a narrow property, by value.
            prop = rng.choice(["i32", "i16", "i8", "u8", "u16", "u32", "u64", "f"])
            self.features.add("narrow_props")
        if (not where or rng.random() < 0.5) and prop in COLUMNS[new[0].table]:
            node = new[0]
            link = f"{node.name}.{prop} = {link_name}"
            where = (where + " AND " + link) if where else " WHERE " + link
            conds.append(f"({node.ref(prop)} = {link_ref})")
        sql.conds += conds
        self.probe(sql)
        source = f"UNWIND [{', '.join(i.cypher for i in items)}] AS {name}"
        if kind == "int" and "list_fns" in self.kinds and rng.random() < 0.3:
            source = self.unwind_list_source(items, name)
        cypher = f"{source}{second} MATCH {text}{where}"
        return self.finish(cypher, sql, unwound + new)[0]

    def key_expression(self, name, ref):
        """An Int64 expression over an unwound value that lands on node keys
        now and then: sums, differences, products, quotients and remainders
        by constants of either sign, negation, abs."""
        rng = self.rng
        c = rng.choice([1, 2, 3, -2, -3])
        form = rng.choice(["+", "-", "*", "/", "%", "neg", "abs", "%+"])
        # Int64 + - * and negation wrap around (SQL: in HUGEINT, wrapped);
        # abs of the least Int64 is the greatest.
        wide = f"CAST({ref} AS HUGEINT)"
        if form in "+-*":
            return f"{name} {form} {c}", sql_wrap(f"{wide} {form} {c}")
        if form in "/%":
            return f"{name} {form} {c}", f"({ref} {'//' if form == '/' else '%'} {c})"
        if form == "%+":
            return f"({name} % {c}) + {name}", sql_wrap(f"({ref} % {c}) + {wide}")
        if form == "neg":
            return f"-{name}", sql_wrap(f"-{wide}")
        return f"abs({name})", f"(CASE WHEN {ref} = -9223372036854775808 THEN 9223372036854775807 ELSE abs({ref}) END)"

    def keyed_by_expression(self, text, where, conds, new, unwound, name, ref):
        """Links a node of the pattern to an expression over an unwound value:
        in its property map (`(n:P {id: i % 3})`) or in the WHERE (`n.id =
        i + 1`, either side), the expression computed in a WITH before the
        MATCH now and then. Returns the pattern, the WHERE, its SQL
        conditions and the WITH clause (or "")."""
        rng = self.rng
        cypher, sql = self.key_expression(name, ref)
        with_text = ""
        if rng.random() < 0.3:
            with_text = f" WITH {', '.join(v.name for v in unwound)}, {cypher} AS uk"
            cypher = "uk"
        nodes = [v for v in new if v.table in ("P", "Q")]
        node = rng.choice(nodes)
        prop = rng.choice(["id", "id", "a"])
        plain = f"({node.name}:{node.table})"
        conds = list(conds) + [f"({node.ref(prop)} = {sql})"]
        if plain in text and rng.random() < 0.6:
            text = text.replace(plain, f"({node.name}:{node.table} {{{prop}: {cypher}}})")
        else:
            link = rng.choice([f"{node.name}.{prop} = {cypher}", f"{cypher} = {node.name}.{prop}"])
            where = (where + " AND " + link) if where else " WHERE " + link
        self.features.add("unwind_keys")
        return text, where, conds, with_text

    def unwind_between_matches(self):
        """MATCH, UNWIND of a list built from its row, MATCH linked to the
        unwound value (SQL: a lateral unnest)."""
        rng = self.rng
        text, sql, variables = self.match_part(hops=rng.randint(0, 1))
        gen = self.exprs(variables)
        items = [gen.gen("int", 1) for _ in range(rng.randint(1, 3))]
        name, alias = self.fresh("u"), self.fresh("uw")
        sql.froms.append(f"(SELECT unnest([{', '.join(i.sql for i in items)}]) AS x) AS {alias}")
        x = Var(name, "", f"{alias}.x", type="int")
        more, new, _ = self.chain(sql, hops=rng.randint(0, 1))
        where, conds = self.where(variables + [x] + new, sql, local_probe=False)
        if "unwind_keys" in self.kinds and rng.random() < 0.5:
            more, where, conds, with_text = self.keyed_by_expression(more, where, conds, new, variables + [x],
                                                                     name, f"{alias}.x")
            sql.conds += conds
            self.probe(sql)
            cypher = (f"{text} UNWIND [{', '.join(i.cypher for i in items)}] AS {name}{with_text} "
                      f"MATCH {more}{where}")
            return self.finish(cypher, sql, variables + [x] + new)[0]
        prop = rng.choice([p for p, t in COLUMNS[new[0].table].items() if t == "int"])
        link = f"{new[0].name}.{prop} = {name}"
        sql.conds.append(f"({new[0].ref(prop)} = {alias}.x)")
        sql.conds += conds
        self.probe(sql)
        where = (where + " AND " + link) if where else " WHERE " + link
        cypher = f"{text} UNWIND [{', '.join(i.cypher for i in items)}] AS {name} MATCH {more}{where}"
        return self.finish(cypher, sql, variables + [x] + new)[0]

    def unwind_property(self):
        """MATCH, UNWIND of a list property of its row: a null or empty list
        gives no row, a null element a null row (SQL: a lateral unnest);
        then a WHERE on the element, or a MATCH linked to it. None when the
        pattern reads no list property."""
        rng = self.rng
        text, sql, variables = self.match_part(hops=rng.randint(0, 1))
        kinds = {"intlist": "int", "dbllist": "double"}
        if "nested_props" in self.kinds:
            kinds["strlist"] = "string"
        lists = [(v, p, kinds[t]) for v in variables for p, t in v.props().items() if t in kinds]
        if not lists:
            return None
        owner, prop, kind = rng.choice(lists)
        name, alias = self.fresh("u"), self.fresh("uw")
        sql.froms.append(f"(SELECT unnest({owner.ref(prop)}) AS x) AS {alias}")
        x = Var(name, "", f"{alias}.x", type=kind)
        cypher = f"{text} UNWIND {owner.name}.{prop} AS {name}"
        self.features.add("unwind_props")
        if prop == "ls":
            self.features.add("nested_props")
        new = []
        if kind == "int" and rng.random() < 0.4:
            more, new, _ = self.chain(sql, hops=rng.randint(0, 1))
            link = rng.choice([p for p, t in COLUMNS[new[0].table].items() if t == "int"])
            sql.conds.append(f"({new[0].ref(link)} = {alias}.x)")
            cypher += f" MATCH {more} WHERE {new[0].name}.{link} = {name}"
            for v in new:
                if v.table:
                    self.probes.append(f"SELECT count(*) FROM {v.table}")
        where, conds = self.where(variables + [x] + new, sql, local_probe=False)
        sql.conds += conds
        self.probe(sql)
        if where:
            if new:
                cypher += where.replace(" WHERE ", " AND ", 1)
            else:
                cypher += " WITH " + ", ".join(v.name for v in variables + [x]) + where
        return self.finish(cypher, sql, variables + [x] + new)[0]

    def unwind_collected(self):
        """MATCH, WITH [keys,] collect(v) AS l, UNWIND l: each group's
        values that are not null, once per row (no row for an empty list)."""
        rng = self.rng
        text, sql, variables = self.match_part()
        gen = self.exprs(variables)
        kind = rng.choice(["int", "string", "double"])
        value = gen.gen(kind, rng.randint(0, 2))
        keys = self.items(variables, rng.randint(0, 1), types=None) if rng.random() < 0.5 else []
        names = [f"k{i}" for i in range(len(keys))]
        inner = sql.text(", ".join([f"{k.sql} AS {n}" for k, n in zip(keys, names)]
                                   + [f"list({value.sql}) FILTER (WHERE ({value.sql}) IS NOT NULL) AS l"]),
                         tail=group_by(len(keys)))
        outer = Sql()
        outer.ctes = sql.ctes
        outer.froms = [f"(SELECT *, unnest(l) AS y FROM ({inner}) AS g) AS wv"]
        values = [Var(n, "", f"wv.{n}", type=k.type) for k, n in zip(keys, names)]
        values.append(Var("y", "", "wv.y", type=kind))
        cypher = (text + " WITH " + ", ".join([f"{k.cypher} AS {n}" for k, n in zip(keys, names)]
                                              + [f"collect({value.cypher}) AS l"]) + " UNWIND l AS y")
        where, conds = self.where(values, outer, local_probe=False)
        outer.conds += conds
        self.probe(outer)
        self.features.add("unwind_more")
        handed = " WITH " + ", ".join(names + ["y"]) + where if where else ""
        return self.finish(cypher + handed, outer, values)[0]

    def unwind_list_source(self, items, name):
        """The same integers unwound from a `range` when they form one, else
        from a nested list (split into pieces, with an empty piece and a
        null piece) unwound twice."""
        rng = self.rng
        values = [i.cypher for i in items]
        numbers = [int(v) for v in values if v != "NULL"]
        if numbers == values and len(numbers) >= 2 and len(set(numbers)) == len(numbers):
            step = numbers[1] - numbers[0]
            if step and all(b - a == step for a, b in zip(numbers, numbers[1:])):
                end = numbers[-1] + rng.randint(0, abs(step) - 1) * (1 if step > 0 else -1)
                return f"UNWIND range({numbers[0]}, {end}, {step}) AS {name}"
        pieces, rest = [], list(values)
        while rest:
            cut = rng.randint(1, len(rest))
            pieces.append(rest[:cut])
            rest = rest[cut:]
        pieces.insert(rng.randint(0, len(pieces)), [])
        texts = [f"[{', '.join(p)}]" for p in pieces]
        if rng.random() < 0.5:
            texts.insert(rng.randint(0, len(texts)), "NULL")
        return f"UNWIND [{', '.join(texts)}] AS {name}_l UNWIND {name}_l AS {name}"

    def case_optional(self):
        rng = self.rng
        text, sql, variables = self.match_part(hops=rng.randint(0, 1))
        nodes = [v for v in variables if v.table in ("P", "Q")]
        inner = Sql()
        starts = [v for v in nodes if v.table == "P"]
        if "optional_varlen" in self.kinds and starts and rng.random() < 0.2:
            # A variable-length step from a node of the left side: a row
            # that reaches no node stays, with nulls.
            opt_text, new, _ = self.chain(inner, start=rng.choice(starts), hops=rng.randint(1, 2),
                                          varlen_first=True, allow_cycle=False)
            self.features.add("optional_varlen")
            if "walk_fns" in self.kinds and rng.random() < 0.5:
                new = new + self.optional_walk(inner, opt_text)
                opt_text = opt_text.replace("[:E*", f"[{new[-1].walk}:E*", 1)
        elif rng.random() < 0.15 and not self.big:
            # A pattern of its own, not tied to the left side.
            opt_text, new, _ = self.chain(inner, hops=rng.randint(0, 1))
        elif "closing_parts" in self.kinds and len(nodes) > 1 and rng.random() < 0.3:
            # A path between two nodes of the left side (mostly): a row
            # whose two nodes no such path joins stays, with nulls.
            opt_text, new, _ = self.chain(inner, start=rng.choice(nodes), hops=rng.randint(1, 2),
                                          close_to=nodes, forward=rng.random() < 0.5)
            self.features.add("closing_parts")
        else:
            opt_text, new, _ = self.chain(inner, start=rng.choice(nodes), hops=rng.randint(1, 2),
                                          allow_cycle=False)
        where, conds = self.where(variables + new, inner, local_probe=False)
        probe = Sql()
        probe.froms = list(inner.froms) + [f"{v.table} AS {v.name}" for v in variables if v.table in ("P", "Q")]
        probe.conds = [c for c in inner.conds + conds
                       if not any(f"{v.name}." in c for v in variables if v.table in ("E", "F"))]
        self.probe(probe)
        # The left side as a chain of cross joins, so the ON clause of the
        # optional side can read every left alias; the left WHERE reads
        # left columns only, so it may follow the outer join.
        joined = Sql()
        joined.ctes = {**sql.ctes, **inner.ctes}
        left = " CROSS JOIN ".join(sql.froms)
        on = " AND ".join(inner.conds + conds) or "TRUE"
        right = inner.froms[0] if len(inner.froms) == 1 else f"({' CROSS JOIN '.join(inner.froms)})"
        joined.froms = [f"{left} LEFT JOIN {right} ON {on}"]
        joined.conds = list(sql.conds)
        text += " OPTIONAL MATCH " + opt_text + where
        found = [v for v in new if v.table in ("P", "Q")]
        if "optional_chain" in self.kinds and found and rng.random() < 0.3:
            # A second OPTIONAL MATCH from a node of the first: a null node
            # matches nothing, its row stays with nulls.
            more = Sql()
            more_text, more_new, _ = self.chain(more, start=rng.choice(found), hops=rng.randint(1, 2),
                                                allow_cycle=False)
            more_where, more_conds = self.where(variables + new + more_new, more, local_probe=False)
            joined.ctes.update(more.ctes)
            right = more.froms[0] if len(more.froms) == 1 else f"({' CROSS JOIN '.join(more.froms)})"
            joined.froms = [f"{joined.froms[0]} LEFT JOIN {right} ON {' AND '.join(more.conds + more_conds)}"]
            text += " OPTIONAL MATCH " + more_text + more_where
            new = new + more_new
            self.features.add("optional_chain")
        if "optional_with" in self.kinds and rng.random() < 0.3:
            # Aggregates over the rows the OPTIONAL MATCH keeps (nulls
            # where it found nothing), a WHERE over them, then RETURN.
            self.features.add("optional_with")
            return self.with_aggregates(text, joined, variables + new)
        # A path function of a named walk returned as it is, most of the time.
        extra = tuple(Expr(v.name, v.ref(None), v.type, frozenset([v.name])) for v in new
                      if getattr(v, "walk", None) and rng.random() < 0.7)
        return self.finish(text, joined, variables + new, extra=extra)[0]

    def optional_walk(self, inner, text):
        """The variable-length step of an OPTIONAL MATCH named: a path
        function of its walk as a value of the row (null where the step
        found nothing), for the WHERE of the OPTIONAL MATCH and the items
        after it. A walk reaches each node at its fewest steps, so it
        repeats no relationship and no node."""
        rng = self.rng
        walk = self.fresh("walk")
        alias = next(f.split(" AS ")[1] for f in inner.froms if f.startswith("reach_"))
        found = f"CASE WHEN {alias}.h IS NOT NULL THEN TRUE END"
        fn, sql, kind = rng.choice([("length({})", f"{alias}.h", "int"), ("size(rels({}))", f"{alias}.h", "int"),
                                    ("size(relationships({}))", f"{alias}.h", "int"),
                                    ("size(nodes({}))", f"({alias}.h + 1)", "int"),
                                    ("is_trail({})", found, "bool"), ("is_acyclic({})", found, "bool")])
        value = Var(fn.format(walk), "", sql, type=kind)
        value.walk = walk
        self.features.add("walk_fns")
        return [value]

    def case_aggregate(self):
        if "collect_order" in self.kinds and self.rng.random() < 0.2:
            return self.collect_in_order()
        text, sql, variables = self.match_part()
        return self.finish(text, sql, variables, grouped=True)[0]

    def collect_in_order(self):
        """WITH ... ORDER BY v, then collect(v) per group: the list keeps the
        order, compared as text (`list_to_string`, SQL `array_to_string`)."""
        rng = self.rng
        text, sql, variables = self.match_part()
        gen = self.exprs(variables)
        value = gen.gen(rng.choice(["int", "string"]), rng.randint(0, 2))
        keys = self.items(variables, rng.randint(0, 1))
        desc = rng.random() < 0.4
        names = [f"k{i}" for i in range(len(keys))]
        inner = sql.text(", ".join([f"{k.sql} AS {n}" for k, n in zip(keys, names)] + [f"{value.sql} AS v"]))
        outer = Sql()
        outer.ctes = sql.ctes
        outer.froms = [f"({inner}) AS wv"]
        order = "DESC NULLS FIRST" if desc else "ASC NULLS LAST"
        listed = (f"array_to_string(coalesce(list(wv.v ORDER BY wv.v {order}) "
                  f"FILTER (WHERE wv.v IS NOT NULL), []), ',')")
        joined = "list_to_string(',', collect(v))"
        if value.type == "string" and "agg_more" in self.kinds and rng.random() < 0.4:
            # string_agg joins its texts by "," in the order of its rows (null on no text).
            joined = f"{rng.choice(['string_agg', 'group_concat'])}(v)"
            listed = f"string_agg(wv.v, ',' ORDER BY wv.v {order})"
            self.features.add("agg_more")
        select = ", ".join([f"wv.{n} AS c{i}" for i, n in enumerate(names)] + [f"{listed} AS c{len(names)}"])
        cypher = (text + " WITH " + ", ".join([f"{k.cypher} AS {n}" for k, n in zip(keys, names)]
                                              + [f"{value.cypher} AS v"])
                  + f" ORDER BY v{' DESC' if desc else ''} RETURN "
                  + ", ".join([f"{n} AS c{i}" for i, n in enumerate(names)]
                              + [f"{joined} AS c{len(names)}"]))
        return Read(cypher, outer.text(select, tail=group_by(len(keys))))

    def case_with(self):
        rng = self.rng
        text, sql, variables = self.match_part(hops=rng.randint(0, 2))
        if "with_order_hidden" in self.kinds and rng.random() < 0.3 \
                and all(v.table in ("P", "Q") for v in variables):
            return self.with_hidden_order(text, sql, variables)
        if rng.random() < 0.5:
            return self.with_aggregates(text, sql, variables)
        # A node handed on with a computed value, then a further MATCH from it.
        return self.with_node(text, sql, variables)

    def with_aggregates(self, text, sql, variables):
        """Aggregating WITH over the rows of `text`, a WHERE over its
        outputs, then RETURN."""
        rng = self.rng
        exprs, keys = self.projection(variables, grouped=True)
        names = [f"v{i}" for i in range(len(exprs))]
        cypher = text + " WITH " + ", ".join(f"{e.cypher} AS {n}" for e, n in zip(exprs, names))
        tail = group_by(keys)
        if "with_top" in self.kinds and rng.random() < 0.5 \
                and all(e.type in ("int", "wideint", "string", "date", "bool", "timestamp") for e in exprs):
            # The first groups by every output (no Doubles: a last bit
            # summed in another order would pick other groups), then the
            # WHERE reads the window's rows.
            order = [(n, rng.random() < 0.4) for n in names]
            rng.shuffle(order)
            limit, skip = rng.choice([0, 1, 2, 3, 5]), rng.choice([0, 0, 1, 2])
            cypher += (" ORDER BY " + ", ".join(f"{n}{' DESC' if d else ''}" for n, d in order)
                       + self.limit_text(limit, skip))
            tail += (" ORDER BY " + ", ".join(f"{n} {'DESC NULLS FIRST' if d else 'ASC NULLS LAST'}"
                                              for n, d in order) + f" LIMIT {limit} OFFSET {skip}")
            self.features.add("with_top")
        inner = sql.text(", ".join(f"{e.sql} AS {n}" for e, n in zip(exprs, names)), tail=tail)
        outer = Sql()
        outer.ctes = sql.ctes
        outer.froms = [f"({inner}) AS wv"]
        values = [Var(n, "", f"wv.{n}", type=e.type) for e, n in zip(exprs, names)]
        self.probe(outer)
        where, conds = self.where(values, outer, local_probe=False)
        outer.conds += conds
        ints = [v for v in values if v.type == "int"]
        keyed = [v for v in values if v.type in ("int", "string", "date", "double")]
        if "match_after_agg" in self.kinds and keyed and rng.random() < 0.25 and not self.big:
            # A MATCH of its own after the groups, joined to them by a
            # comparison of a property with an output (equality mostly).
            value = rng.choice(keyed)
            saved = (list(outer.froms), list(outer.conds), dict(outer.ctes))
            more, new, _ = self.chain(outer, hops=rng.randint(0, 1))
            gen = self.exprs(new, where=True)
            prop = gen.prop(value.type)
            if prop is not None:
                op = rng.choice(["=", "=", "=", "<", ">="])
                where2, conds2 = self.where(values + new, outer, local_probe=False)
                link = f"{prop.cypher} {op} {value.name}"
                where2 = (where2 + " AND " if where2 else " WHERE ") + link
                outer.conds += conds2 + [f"({prop.sql} {op} {value.alias})"]
                self.probe(outer)
                self.features.add("match_after_agg")
                return self.nan_probed(self.finish(cypher + where + " MATCH " + more + where2, outer, values + new)[0],
                                       exprs[:keys], names, inner, sql)
            # No property of that kind: no such MATCH.
            outer.froms, outer.conds, outer.ctes = saved
        if "optional_after_with" in self.kinds and rng.random() < 0.3 and not self.big:
            # A pattern of its own, its WHERE reading the aggregates.
            more, outer, new = self.optional_after(outer, values, None)
            read = self.finish(cypher + where + more, outer, values + new, grouped=False)[0]
        elif "unwind_keys" in self.kinds and ints and rng.random() < 0.3 and not self.big:
            # A MATCH keyed by an expression over an Int64 output.
            key = rng.choice(ints)
            more, new, _ = self.chain(outer, hops=rng.randint(0, 1))
            more, where2, conds2, with_text = self.keyed_by_expression(more, "", [], new, values, key.name, key.alias)
            outer.conds += conds2
            self.probe(outer)
            read = self.finish(cypher + where + with_text + " MATCH " + more + where2, outer, values + new)[0]
        else:
            # With `agg_of_aggs` the RETURN may group and aggregate the
            # WITH's groups again.
            again = "agg_of_aggs" in self.kinds and rng.random() < 0.35
            if again:
                self.features.add("agg_of_aggs")
            read = self.finish(cypher + where, outer, values, grouped=again)[0]
        return self.nan_probed(read, exprs[:keys], names, inner, sql)

    @staticmethod
    def nan_probed(read, key_exprs, names, inner, sql):
        """`read` with a probe for a NaN among the WITH's grouping keys: a
        NaN key makes a group per row, and what follows may drop that key."""
        doubles = [n for e, n in zip(key_exprs, names) if e.type in ("double", "mixed")]
        if doubles:
            nan = " OR ".join(f"isnan(wv.{n})" for n in doubles)
            read.nan_probes.append(sql.with_ctes(f"SELECT count(*) FROM ({inner}) AS wv WHERE {nan}"))
        return read

    def with_hidden_order(self, text, sql, variables):
        """A WITH of values only, ordered by the keys of every node of the
        pattern (which it does not hand on), now and then after one of its
        own values, then `LIMIT [SKIP]`; a WHERE on the values and a RETURN
        (grouped at times) after it. The pattern names no edge, so rows
        that tie on every key hold the same values: the window's rows are
        determined."""
        rng = self.rng
        exprs = self.items(variables, rng.randint(1, 3))
        names = [f"v{i}" for i in range(len(exprs))]
        keys = [(f"{v.name}.id", v.ref("id"), rng.random() < 0.4) for v in variables]
        rng.shuffle(keys)
        ordered = [(n, e) for n, e in zip(names, exprs) if e.type in ("int", "string", "date", "bool")]
        if ordered and rng.random() < 0.4:
            n, e = rng.choice(ordered)
            # A WITH item by its alias, before the node keys (SQL names the
            # alias too: it refuses a constant sort key).
            keys.insert(0, (n, n, rng.random() < 0.4))
        limit, skip = rng.choice([0, 1, 2, 3, 5, 8]), rng.choice([0, 0, 1, 2])
        cypher = (text + " WITH " + ", ".join(f"{e.cypher} AS {n}" for e, n in zip(exprs, names))
                  + " ORDER BY " + ", ".join(f"{k}{' DESC' if d else ''}" for k, _, d in keys)
                  + self.limit_text(limit, skip))
        tail = (" ORDER BY " + ", ".join(f"{q} {'DESC NULLS FIRST' if d else 'ASC NULLS LAST'}" for _, q, d in keys)
                + f" LIMIT {limit} OFFSET {skip}")
        inner = sql.text(", ".join(f"{e.sql} AS {n}" for e, n in zip(exprs, names)), tail=tail)
        outer = Sql()
        outer.ctes = dict(sql.ctes)
        outer.froms = [f"({inner}) AS wv"]
        values = [Var(n, "", f"wv.{n}", type=e.type) for e, n in zip(exprs, names)]
        self.probe(outer)
        where, conds = self.where(values, outer, local_probe=False)
        outer.conds += conds
        self.features.add("with_order_hidden")
        return self.finish(cypher + where, outer, values, grouped=rng.random() < 0.4)[0]

    def with_node(self, text, sql, variables):
        """A node handed on by WITH with a computed value, then a further
        MATCH (or OPTIONAL MATCH) from it."""
        rng = self.rng
        nodes = [v for v in variables if v.table in ("P", "Q")]
        keep = rng.choice(nodes)
        # With `closing_parts` a second node is handed on, and the further
        # MATCH may end on it.
        also = None
        if "closing_parts" in self.kinds and len(nodes) > 1 and rng.random() < 0.3:
            also = rng.choice([n for n in nodes if n is not keep])
        kept_nodes = [keep] + ([also] if also else [])
        if "grouped_nodes" in self.kinds and rng.random() < 0.35:
            # An aggregating WITH grouping by the nodes themselves: they stay
            # the same nodes for the clauses after it. SQL groups by their
            # keys and takes each other column from the group's rows.
            self.features.add("grouped_nodes")
            value = self.aggregate(variables, set())
            cols = [f"{k.ref(p)} AS {k.name}_{p}" if p == "id" else f"first({k.ref(p)}) AS {k.name}_{p}"
                    for k in kept_nodes for p in COLUMNS[k.table]]
            tail = " GROUP BY " + ", ".join(k.ref("id") for k in kept_nodes)
        else:
            value = self.exprs(variables).gen(rng.choice(COMPARABLE), 2)
            cols = [f"{k.ref(p)} AS {k.name}_{p}" for k in kept_nodes for p in COLUMNS[k.table]]
            tail = ""
        cypher = text + f" WITH {keep.name}, {also.name + ', ' if also else ''}{value.cypher} AS v0"
        if "with_limit" in self.kinds and rng.random() < 0.4 and value.type in ("int", "string", "date", "bool"):
            # ORDER BY every column the WITH hands on (the node by its key):
            # rows that tie are equal, so the window's rows are determined.
            self.features.add("with_limit")
            desc = rng.random() < 0.4
            limit, skip = rng.choice([0, 1, 2, 3, 5]), rng.choice([0, 0, 1, 2])
            # A second node handed on is ordered by its key too: without it
            # the rows of one v0 and one first key tie and the window takes
            # any of them.
            keys = [keep] + ([also] if also else [])
            cypher += (f" ORDER BY v0{' DESC' if desc else ''}, " + ", ".join(f"{k.name}.id" for k in keys)
                       + self.limit_text(limit, skip))
            tail += (f" ORDER BY v0 {'DESC NULLS FIRST' if desc else 'ASC NULLS LAST'}, "
                     + ", ".join(f"{k.name}_id" for k in keys) + f" LIMIT {limit} OFFSET {skip}")
        inner = sql.text(", ".join(cols + [f"{value.sql} AS v0"]), tail=tail)
        outer = Sql()
        outer.ctes = dict(sql.ctes)
        outer.froms = [f"({inner}) AS wv"]
        kept = Var(keep.name, keep.table, "wv", prefix=f"{keep.name}_")
        handed = [kept] + ([Var(also.name, also.table, "wv", prefix=f"{also.name}_")] if also else [])
        val = Var("v0", "", "wv.v0", type=value.type)
        where, conds = self.where(handed + [val], outer, local_probe=False)
        outer.conds += conds
        self.probe(outer)
        if "optional_after_with" in self.kinds and rng.random() < 0.3:
            more, outer, new = self.optional_after(outer, handed + [val], kept, close_to=handed[1:])
            return self.finish(cypher + where + more, outer, handed + [val] + new)[0]
        more, new, _ = self.chain(outer, start=kept, hops=rng.randint(1 if also else 0, 2), allow_cycle=bool(also),
                                  close_to=handed[1:])
        if also:
            self.features.add("closing_parts")
        cypher += where + " MATCH " + more
        where2, conds2 = self.where(handed + [val] + new, outer, local_probe=False)
        outer.conds += conds2
        self.probe(outer)
        return self.finish(cypher + where2, outer, handed + [val] + new)[0]

    def optional_after(self, outer, handed, start, close_to=()):
        """` OPTIONAL MATCH pattern [WHERE]` after a WITH: from the node
        handed on (`start`), or a pattern of its own; its WHERE may read the
        values handed on. SQL: the WITH's rows LEFT JOIN the pattern.
        Returns (dialect text, the joined Sql, the new variables)."""
        rng = self.rng
        inner = Sql()
        if start is None:
            text, new, _ = self.chain(inner, hops=rng.randint(0, 1))
        else:
            text, new, _ = self.chain(inner, start=start, hops=rng.randint(1, 2), allow_cycle=bool(close_to),
                                      close_to=close_to)
        where, conds = self.where(handed + new, inner, local_probe=False)
        joined = Sql()
        joined.ctes = {**outer.ctes, **inner.ctes}
        on = " AND ".join(inner.conds + conds) or "TRUE"
        right = inner.froms[0] if len(inner.froms) == 1 else f"({' CROSS JOIN '.join(inner.froms)})"
        joined.froms = [f"{' CROSS JOIN '.join(outer.froms)} LEFT JOIN {right} ON {on}"]
        joined.conds = list(outer.conds)
        self.features.add("optional_after_with")
        return " OPTIONAL MATCH " + text + where, joined, new

    def exists_body(self, outer_vars, depth=1):
        """EXISTS { MATCH ... } from a bound node: (dialect text, SQL)."""
        rng = self.rng
        nodes = [v for v in outer_vars if v.table in ("P", "Q")]
        start = rng.choice(nodes)
        body = Sql()
        if "exists_paths" in self.kinds and rng.random() < 0.3 and not self.big:
            # A variable-length first step, or a path closing on another
            # node of the enclosing row (so that the body tests a
            # connection between two bound nodes).
            starts = [v for v in nodes if v.table == "P"]
            varlen = bool(starts) and rng.random() < 0.5
            start = rng.choice(starts) if varlen else start
            text, new, _ = self.chain(body, start=start, hops=rng.randint(1, 2), varlen_first=varlen,
                                      close_to=[v for v in nodes if v is not start])
            self.features.add("exists_paths")
        else:
            text, new, _ = self.chain(body, start=start, hops=rng.randint(1, 2), allow_cycle=False)
        readable = new + (outer_vars if rng.random() < 0.5 else [])
        no_dates = [] if "exists_outer_date" in self.kinds else [v.name for v in outer_vars]
        if rng.random() < 0.7:
            gen = self.exprs(readable, where=True, no_dates_of=no_dates)
            cond = gen.gen("bool", 2)
            if any(f"{v.name}.d" in cond.cypher for v in outer_vars):
                self.features.add("exists_outer_date")
            text += " WHERE " + cond.cypher
            body.conds.append(cond.sql)
        if "exists_correlated" in self.kinds and rng.random() < 0.35:
            # A comparison of a value of the body's own variables with one
            # of the enclosing row's, both sides read in the same test.
            inner = self.exprs(new, where=True, no_dates_of=no_dates)
            outer = self.exprs(outer_vars, where=True, no_dates_of=no_dates)
            kind = rng.choice(["int", "int", "string", "double", "date"] if "exists_outer_date" in self.kinds
                              else ["int", "int", "string", "double"])
            depth = rng.randint(0, 1)
            a = (inner.prop(kind) if not depth else None) or inner.gen(kind, depth)
            b = (outer.prop(kind) if not depth else None) or outer.gen(kind, depth)
            if rng.random() < 0.5:
                a, b = b, a
            op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
            cond = ExprGen.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b)
            if kind == "date":
                self.features.add("exists_outer_date")
            text += (" AND " if " WHERE " in text else " WHERE ") + cond.cypher
            body.conds.append(cond.sql)
            self.features.add("exists_correlated")
        if depth == 1 and "exists_nested" in self.kinds and rng.random() < 0.2:
            inner_text, inner_sql = self.exists_body(new + outer_vars, depth=2)
            text += (" AND " if " WHERE " in text else " WHERE ") + inner_text
            body.conds.append(inner_sql)
            self.features.add("exists_nested")
        probe = Sql()
        probe.ctes = dict(body.ctes)
        probe.froms = list(body.froms) + [f"{start.table} AS {start.name}"]
        probe.conds = [c for c in body.conds if not any(f"{v.name}." in c for v in outer_vars if v is not start)]
        self.probe(probe)
        neg = rng.random() < 0.4
        # A variable-length step's walk is a common table expression of the subquery's own.
        return (("NOT " if neg else "") + "EXISTS { MATCH " + text + " }",
                ("NOT " if neg else "") + "EXISTS (" + body.with_ctes(body.text("1")) + ")")

    def case_exists(self):
        rng = self.rng
        sql = Sql()
        text, variables, _ = self.chain(sql, hops=rng.randint(0, 1))
        cond_text, cond_sql = self.exists_body(variables)
        where, conds = self.where(variables, sql)
        extra = ()
        if "exists_value" in self.kinds and rng.random() < 0.35:
            # The EXISTS returned as a value (a grouping key when grouped).
            extra = (Expr(cond_text, f"({cond_sql})", "bool"),)
            self.features.add("exists_value")
        elif where:
            where = where + " AND " + cond_text
        else:
            where = " WHERE " + cond_text
        sql.conds += conds + ([] if extra else [cond_sql])
        for v in variables:
            if v.table:
                self.probes.append(f"SELECT count(*) FROM {v.table}")
        self.probe(sql)
        return self.finish("MATCH " + text + where, sql, variables, extra=extra)[0]

    def case_union(self):
        rng = self.rng
        if "union_agg" in self.kinds and rng.random() < 0.3:
            return self.union_of_aggregates()
        if "union_order" in self.kinds and rng.random() < 0.3:
            return self.union_of_windows()
        options = comparable(self.kinds) + (("narrow",) if "narrow_props" in self.kinds else ())
        types = [rng.choice(options) for _ in range(rng.randint(1, 2))]
        right_types = list(types)
        if "mixed_numbers" in self.kinds and rng.random() < 0.3:
            # A column of Int64 values on one side and Doubles on the other:
            # UNION takes 2 and 2.0 for one row (SQL makes the column DOUBLE).
            at = [i for i, t in enumerate(types) if t in NUMERIC]
            if at:
                i = rng.choice(at)
                right_types[i] = "double" if types[i] == "int" else "int"
                self.features.add("mixed_numbers")
        left_text, left_sql, left_vars = self.match_part()
        left, left_items = self.finish(left_text, left_sql, left_vars, grouped=False, distinct=False, types=types)
        right_text, right_sql, right_vars = self.match_part()
        right, right_items = self.finish(right_text, right_sql, right_vars, grouped=False, distinct=False,
                                         types=right_types)
        word = rng.choice(["UNION", "UNION ALL"])
        if word == "UNION" and any(({a.type, b.type} & {"float", "double"}) and not {a.type, b.type} <= {"float", "double"}
                                   and not {a.type, b.type} <= {"int", "double", "mixed"}
                                   or {a.type, b.type} & {"double", "mixed"} and "wideint" in {a.type, b.type}
                                   for a, b in zip(left_items, right_items)):
            # A column that is FLOAT on one side and an integer kind on the
            # other: tolv keeps each row's kind, SQL makes the column DOUBLE,
            # where integers past 2^53 fall together; such rows are compared
            # without removing duplicates.
            word = "UNION ALL"
        sql = f"SELECT * FROM ({left.sql}) {word} SELECT * FROM ({right.sql})"
        return Read(f"{left.cypher} {word} {right.cypher}", sql)

    def union_of_windows(self):
        """UNION [ALL] of two reads, the second (and now and then the first)
        ending in ORDER BY every column, then LIMIT [SKIP]: the window
        belongs to its member's rows alone, before the two are joined.
        Ordered by every column (no Doubles, whose -0.0 and 0.0 tie), so
        the window's rows are determined."""
        rng = self.rng
        options = [t for t in comparable(self.kinds) if t in ("int", "string", "date", "bool", "timestamp")]
        types = [rng.choice(options) for _ in range(rng.randint(1, 2))]
        sides = []
        for side in range(2):
            text, sql, variables = self.match_part()
            exprs = self.items(variables, types=types, no_mixed=True)
            names = [f"c{i}" for i in range(len(exprs))]
            cypher = text + " RETURN " + ", ".join(f"{e.cypher} AS {n}" for e, n in zip(exprs, names))
            tail = ""
            if side == 1 or rng.random() < 0.4:
                order = [(n, rng.random() < 0.4) for n in names]
                rng.shuffle(order)
                limit, skip = rng.choice([0, 1, 2, 3, 5]), rng.choice([0, 0, 1, 2])
                cypher += (" ORDER BY " + ", ".join(f"{n}{' DESC' if d else ''}" for n, d in order)
                           + self.limit_text(limit, skip))
                tail = (" ORDER BY " + ", ".join(f"{n} {'DESC NULLS FIRST' if d else 'ASC NULLS LAST'}"
                                                  for n, d in order) + f" LIMIT {limit} OFFSET {skip}")
            sides.append((cypher, sql.with_ctes(sql.text(", ".join(f"{e.sql} AS {n}" for e, n in zip(exprs, names)),
                                                         tail=tail))))
        word = rng.choice(["UNION", "UNION ALL"])
        self.features.add("union_order")
        return Read(f"{sides[0][0]} {word} {sides[1][0]}",
                    f"SELECT * FROM ({sides[0][1]}) {word} SELECT * FROM ({sides[1][1]})")

    def union_of_aggregates(self):
        """UNION [ALL] of two aggregating RETURNs: grouping keys of the same
        kinds on both sides, then an Int64 aggregate."""
        rng = self.rng
        key_types = [rng.choice(("int", "string", "date")) for _ in range(rng.randint(0, 1))]
        sides = []
        for _ in range(2):
            text, sql, variables = self.match_part()
            keys = self.items(variables, types=key_types, no_mixed=True) if key_types else []
            gen = self.exprs(variables)
            fn = rng.choice(["count(*)", "count", "min", "max", "sum", "count_if"])
            if fn == "count(*)":
                agg = Expr("count(*)", "count(*)", "int")
            elif fn == "count_if" and "agg_more" in self.kinds:
                cond = gen.gen("bool", 1)
                agg = Expr(f"count_if({cond.cypher})", f"count(CASE WHEN {cond.sql} THEN 1 END)", "int")
            elif fn == "sum":
                arg = gen.gen("int", rng.randint(0, 1))
                agg = Expr(f"sum({arg.cypher})", sql_wrap(f"sum(CAST({arg.sql} AS HUGEINT))"), "int")
            else:
                fn = "count" if fn == "count_if" else fn
                arg = gen.gen("int", rng.randint(0, 1))
                agg = Expr(f"{fn}({arg.cypher})", f"{fn}({arg.sql})", "int")
            exprs = keys + [agg]
            names = [f"c{i}" for i in range(len(exprs))]
            cypher = text + " RETURN " + ", ".join(f"{e.cypher} AS {n}" for e, n in zip(exprs, names))
            select = ", ".join(f"{e.sql} AS {n}" for e, n in zip(exprs, names))
            sides.append((cypher, sql.with_ctes(sql.text(select, tail=group_by(len(keys))))))
        word = rng.choice(["UNION", "UNION ALL"])
        self.features.add("union_agg")
        return Read(f"{sides[0][0]} {word} {sides[1][0]}",
                    f"SELECT * FROM ({sides[0][1]}) {word} SELECT * FROM ({sides[1][1]})")

    def case_order_limit(self):
        rng = self.rng
        text, sql, variables = self.match_part()
        if "order_hidden" in self.kinds and rng.random() < 0.25 and all(v.table in ("P", "Q") for v in variables):
            return self.order_by_hidden(text, sql, variables)
        if "order_exprs" in self.kinds and rng.random() < 0.2:
            found = self.order_by_expr(text, sql, variables)
            if found:
                return found
        if "limit_only" in self.kinds and rng.random() < 0.3:
            # Plain rows (no grouping, no DISTINCT) keep the steps before the
            # LIMIT a chain that may stop early.
            read = self.finish(text, sql, variables, grouped=rng.random() < 0.1, distinct=False)[0]
            self.limit_without_order(read)
            return read
        read, exprs = self.finish(text, sql, variables)
        keys = rng.sample(range(len(exprs)), rng.randint(1, len(exprs)))
        # Lists, structs and maps have no order in the dialect.
        keys = [k for k in keys
                if exprs[k].type not in ("list", "struct", "union", "kinds") + tuple(LISTS) + tuple(MAPS)] or None
        if keys is None:
            return read
        order = [(k, rng.random() < 0.4) for k in keys]
        limit = rng.randint(0, 6)
        skip = rng.choice([0, 0, 1, 2])
        # With `order_written` a key may repeat its item's expression in
        # place of the alias (after DISTINCT or grouping too, where ORDER BY
        # reads the items as written).
        written = "order_written" in self.kinds and rng.random() < 0.3
        if written:
            self.features.add("order_written")
        read.cypher += " ORDER BY " + ", ".join(
            f"{exprs[k].cypher if written and rng.random() < 0.7 else f'c{k}'}{' DESC' if d else ''}" for k, d in order)
        if "order_whole" in self.kinds and rng.random() < 0.2:
            limit, skip = 10 ** 9, 0  # no LIMIT: the whole order is compared
        else:
            read.cypher += self.limit_text(limit, skip)
        read.sql += " ORDER BY " + ", ".join(
            f"c{k} {'DESC NULLS FIRST' if d else 'ASC NULLS LAST'}" for k, d in order)
        read.order, read.limit, read.skip = order, limit, skip
        return read

    def order_by_expr(self, text, sql, variables):
        """ORDER BY one or two expressions over the pattern's variables that
        RETURN does not show, then by every returned column, then LIMIT
        [SKIP]: rows that tie on all of them show the same values, so the
        window's rows are determined (compared as a multiset). None when a
        returned column has no order (lists, structs, maps, unions)."""
        rng = self.rng
        read, exprs = self.finish(text, sql, variables, grouped=False, distinct=False)
        if any(e.type not in comparable(self.kinds) + ("bool", "wideint") for e in exprs):
            return None
        gen = self.exprs(variables)
        # No Doubles among the hidden keys: a last bit computed otherwise
        # would pick other rows.
        hidden = [(gen.gen(rng.choice(["int", "string", "date"]), rng.randint(0, 2)), rng.random() < 0.4)
                  for _ in range(rng.randint(1, 2))]
        if "int_overflow" in self.kinds and rng.random() < 0.2:
            # A key of wrapping Int64 arithmetic, or of the least Int64
            # divided by a divisor read from the rows (null where it is 0 or
            # -1): ordered as the values it gives in RETURN.
            key = gen.least_divided(rng.randint(0, 1)) if "int_div_column" in self.kinds and rng.random() < 0.3 \
                else gen.wide_int(rng.randint(0, 1))
            hidden.insert(rng.randint(0, len(hidden)), (key, rng.random() < 0.4))
            self.features.add("int_overflow")
        shown = [(f"c{i}", rng.random() < 0.4) for i in range(len(exprs))]
        limit, skip = rng.randint(0, 6), rng.choice([0, 0, 1, 2])
        read.cypher += (" ORDER BY " + ", ".join([f"{e.cypher}{' DESC' if d else ''}" for e, d in hidden]
                                                 + [f"{c}{' DESC' if d else ''}" for c, d in shown])
                        + self.limit_text(limit, skip))
        order = ", ".join(f"{key} {'DESC NULLS FIRST' if d else 'ASC NULLS LAST'}"
                          for key, d in [(f"h{i}", d) for i, (_, d) in enumerate(hidden)] + shown)
        # The SQL side selects the hidden keys beside the columns, orders and
        # cuts, then leaves them out.
        select = ", ".join([f"{e.sql} AS c{i}" for i, e in enumerate(exprs)]
                           + [f"{e.sql} AS h{i}" for i, (e, _) in enumerate(hidden)])
        columns = ", ".join(f"c{i}" for i in range(len(exprs)))
        read.sql = sql.with_ctes(f"SELECT {columns} FROM ({sql.text(select)} ORDER BY {order} "
                                 f"LIMIT {limit} OFFSET {skip}) AS ow")
        self.features.add("order_exprs")
        return read

    def order_by_hidden(self, text, sql, variables):
        """ORDER BY the keys of every node of the pattern, which RETURN does
        not show, then LIMIT [SKIP]: rows that tie on all keys differ in no
        returned value (no edge is named), so the window's rows are
        determined and compared as a multiset."""
        rng = self.rng
        read = self.finish(text, sql, variables, grouped=False, distinct=False)[0]
        nodes = list(variables)
        rng.shuffle(nodes)
        keys = [(v, rng.random() < 0.4) for v in nodes]
        limit, skip = rng.randint(0, 6), rng.choice([0, 0, 1, 2])
        read.cypher += (" ORDER BY " + ", ".join(f"{v.name}.id{' DESC' if d else ''}" for v, d in keys)
                        + self.limit_text(limit, skip))
        read.sql += (" ORDER BY " + ", ".join(f"{v.ref('id')} {'DESC' if d else 'ASC'}" for v, d in keys)
                     + f" LIMIT {limit} OFFSET {skip}")
        self.features.add("order_hidden")
        return read

    def case_varlen(self):
        rng = self.rng
        if rng.random() < 0.3 and not self.big:
            return self.varlen_between()
        text, sql, variables = self.match_part(hops=rng.randint(1, 2), varlen=True)
        return self.finish(text, sql, variables)[0]

    def varlen_between(self):
        """Both ends bound by an earlier MATCH, then a variable-length step between them."""
        rng = self.rng
        sql = Sql()
        a, a_text = self.node(sql, "P")
        b, b_text = self.node(sql, "P")
        self.probes += ["SELECT count(*) FROM P", "SELECT count(*) FROM E"]
        where, conds = self.where([a, b], sql)
        sql.conds += conds
        self.probe(sql)
        direction = rng.choice("><-")
        lower, upper = self.varlen_bounds(lowers=(0, 1, 1, 2))
        name, body = reach_cte(direction, lower, upper)
        sql.ctes[name] = body
        alias = self.fresh("w")
        sql.froms.append(f"{name} AS {alias}")
        sql.conds += [f"{alias}.u = {a.ref('id')}", f"{alias}.v = {b.ref('id')}"]
        walk, walk_where = "", ""
        if "walk_fns" in self.kinds and rng.random() < 0.5:
            # The walk named, and a path function of it compared with its
            # hop count (the shortest one, as the step reports each node).
            self.features.add("walk_fns")
            walk = self.fresh("walk")
            fn, sql_count = rng.choice([("length({})", "{}.h"), ("size(rels({}))", "{}.h"),
                                        ("size(relationships({}))", "{}.h"), ("size(nodes({}))", "({}.h + 1)")])
            op, k = rng.choice(["=", ">=", "<", "<>"]), rng.randint(0, 3)
            if rng.random() < 0.2:
                walk_where = f" WHERE is_trail({walk}) AND {fn.format(walk)} {op} {k}"
            else:
                walk_where = f" WHERE {fn.format(walk)} {op} {k}"
            sql.conds.append(f"{sql_count.format(alias)} {op} {k}")
        step = {">": "-[{}:E{}]->", "<": "<-[{}:E{}]-", "-": "-[{}:E{}]-"}[direction].format(walk,
                                                                                            self.star(lower, upper))
        text = f"MATCH {a_text}, {b_text}{where} MATCH ({a.name}){step}({b.name}){walk_where}"
        self.probe(sql)
        return self.finish(text, sql, [a, b])[0]

    # -- writes --------------------------------------------------------------
    def settable_p_prop(self, base):
        """A property of P for a SET to write: one of `base` or of the
        switched-on kinds' properties, whose feature it notes."""
        prop = self.rng.choice(base + (["t", "ts"] if "typed_props" in self.kinds else [])
                               + (["ls", "st", "iv"] if "nested_props" in self.kinds else [])
                               + (["i32", "i16", "i8", "u8", "u16", "u32", "u64", "f"]
                                  if "narrow_props" in self.kinds else [])
                               + (["mp"] if "map_props" in self.kinds else [])
                               + (["u"] if "union_props" in self.kinds else []))
        if prop in ("ls", "st", "iv"):
            self.features.add("nested_props")
        if prop == "mp":
            self.features.add("map_props")
        if prop == "u":
            self.features.add("union_props")
        if COLUMNS["P"][prop] in NARROW:
            self.features.add("narrow_props")
        return prop

    def write(self):
        """One write: (dialect text, [SQL statements], SQL counting what its MATCH finds).
        Writes take no parameters."""
        self.params = None
        rng = self.rng
        g = self.graph
        pids = g.ids("P")
        kind = rng.choice(["create_node", "set_node", "set_rel", "delete_rel", "detach_delete", "merge_node", "foreach"]
                          + ([] if self.big else ["create_rel"])
                          + (["merge_then_set"] if "merge_then_set" in self.kinds else [])
                          + (list(WRITE_MORE) if "write_more" in self.kinds else []))
        if kind in WRITE_MORE:
            self.features.add("write_more")
            return self.write_more(kind)
        if kind in ("create_node", "merge_node", "merge_then_set"):
            if pids and kind != "create_node" and rng.random() < 0.5:
                new_id = rng.choice(pids)
            else:
                self.next_id = max(pids + [self.next_id]) + rng.randint(1, 3)
                new_id = self.next_id
            if kind == "create_node":
                values = {c: narrow_write_const(rng, t) if t in NARROW else const(rng, t)
                          for c, t in COLUMNS["P"].items()
                          if c != "id" and (t not in NESTED or "nested_props" in self.kinds)
                          and (t not in NARROW or "narrow_props" in self.kinds)
                          and (t not in MAPS or "map_props" in self.kinds)
                          and (t != "union" or "union_props" in self.kinds) and rng.random() < 0.7}
                if any(COLUMNS["P"][c] in NESTED for c in values):
                    self.features.add("nested_props")
                if any(COLUMNS["P"][c] in MAPS for c in values):
                    self.features.add("map_props")
                if "u" in values:
                    self.features.add("union_props")
                if any(COLUMNS["P"][c] in NARROW for c in values):
                    self.features.add("narrow_props")
                props = ", ".join([f"id: {new_id}"] + [f"{c}: {v.cypher}" for c, v in values.items()])
                cols = ", ".join(["id"] + list(values))
                vals = ", ".join([str(new_id)] + [v.sql for v in values.values()])
                return (f"CREATE (:P {{{props}}})", [f"INSERT INTO P ({cols}) VALUES ({vals})"],
                        "SELECT 1")
            sql = [f"INSERT INTO P (id) SELECT {new_id} WHERE NOT EXISTS (SELECT 1 FROM P WHERE id = {new_id})"]
            if kind == "merge_node":
                return f"MERGE (m:P {{id: {new_id}}})", sql, "SELECT 1"
            self.features.add("merge_then_set")
            value = const(rng, "int")
            return (f"MERGE (m:P {{id: {new_id}}}) SET m.a = {value.cypher}",
                    sql + [f"UPDATE P SET a = {value.sql} WHERE id = {new_id}"], "SELECT 1")
        if kind == "set_node":
            var = Var("n", "P", "P")
            prop = self.settable_p_prop(["a", "b", "s"])
            if COLUMNS["P"][prop] in NARROW:
                value = self.narrow_write_value(self.exprs([var]), COLUMNS["P"][prop])
            elif COLUMNS["P"][prop] in MAPS or prop == "u":
                value = self.map_write_value(self.exprs([var]), COLUMNS["P"][prop])
            else:
                value = self.exprs([var]).gen(COLUMNS["P"][prop], 2)
            cond = self.exprs([var], where=True).gen("bool", 1)
            return (f"MATCH (n:P) WHERE {cond.cypher} SET n.{prop} = {value.cypher}",
                    [f"UPDATE P SET {prop} = {value.sql} WHERE {cond.sql}"],
                    f"SELECT count(*) FROM P WHERE {cond.sql}")
        if kind == "foreach":
            var = Var("n", "P", "P")
            cond = self.exprs([var], where=True).gen("bool", 1)
            items = [const(rng, "int") for _ in range(rng.randint(1, 3))]
            # Each item is set in turn: the last one stays.
            return (f"MATCH (n:P) WHERE {cond.cypher} FOREACH (v IN [{', '.join(i.cypher for i in items)}] | "
                    f"SET n.a = v)",
                    [f"UPDATE P SET a = {items[-1].sql} WHERE {cond.sql}"],
                    f"SELECT count(*) FROM P WHERE {cond.sql}")
        if kind == "set_rel":
            x, y, r = Var("x", "P", "x"), Var("y", "P", "y"), Var("r", "E", "E")
            prop = rng.choice(["w", "x"] + (["i16", "u32", "f"] if "narrow_props" in self.kinds else [])
                              + (["mm"] if "map_props" in self.kinds else []))
            if COLUMNS["E"][prop] in NARROW:
                self.features.add("narrow_props")
                value = self.narrow_write_value(self.exprs([x, y, r]), COLUMNS["E"][prop])
            elif COLUMNS["E"][prop] in MAPS:
                self.features.add("map_props")
                value = self.map_write_value(self.exprs([x, y, r]), COLUMNS["E"][prop])
            else:
                value = self.exprs([x, y, r]).gen(COLUMNS["E"][prop], 1)
            cond = self.exprs([x, y, r], where=True).gen("bool", 1)
            # An edge matched once: its new value is computed from its own row.
            return (f"MATCH (x:P)-[r:E]->(y:P) WHERE {cond.cypher} SET r.{prop} = {value.cypher}",
                    [f"UPDATE E SET {prop} = {value.sql} FROM P AS x, P AS y "
                     f"WHERE E.src = x.id AND E.dst = y.id AND {cond.sql}"],
                    f"SELECT count(*) FROM E, P AS x, P AS y WHERE E.src = x.id AND E.dst = y.id AND {cond.sql}")
        if kind == "delete_rel":
            rel = rng.choice(["E", "F"])
            dst_t = "P" if rel == "E" else "Q"
            x, y, r = Var("x", "P", "x"), Var("y", dst_t, "y"), Var("r", rel, "r")
            cond = self.exprs([x, y, r], where=True).gen("bool", 1)
            return (f"MATCH (x:P)-[r:{rel}]->(y:{dst_t}) WHERE {cond.cypher} DELETE r",
                    [f"DELETE FROM {rel} WHERE eid IN (SELECT r.eid FROM P AS x, {rel} AS r, {dst_t} AS y "
                     f"WHERE r.src = x.id AND r.dst = y.id AND {cond.sql})"],
                    f"SELECT count(*) FROM P AS x, {rel} AS r, {dst_t} AS y "
                    f"WHERE r.src = x.id AND r.dst = y.id AND {cond.sql}")
        if kind == "detach_delete":
            table = rng.choice(["P", "Q"])
            n = Var("n", table, table)
            cond = self.exprs([n], where=True).gen("bool", 1)
            picked = f"SELECT id FROM {table} WHERE {cond.sql}"
            sql = []
            for rel, (s, d) in (("E", ("P", "P")), ("F", ("P", "Q"))):
                if s == table:
                    sql.append(f"DELETE FROM {rel} WHERE src IN ({picked})")
                if d == table:
                    sql.append(f"DELETE FROM {rel} WHERE dst IN ({picked})")
            sql.append(f"DELETE FROM {table} WHERE {cond.sql}")  # last: the edge deletes read it
            return f"MATCH (n:{table}) WHERE {cond.cypher} DETACH DELETE n", sql, picked.replace("id", "count(*)", 1)
        # create_rel
        x, y = Var("x", "P", "x"), Var("y", "P", "y")
        cond = self.exprs([x, y], where=True).gen("bool", 1)
        w = self.exprs([x, y]).gen("int", 1)
        return (f"MATCH (x:P), (y:P) WHERE {cond.cypher} CREATE (x)-[:E {{w: {w.cypher}}}]->(y)",
                [f"INSERT INTO E SELECT 100000 + row_number() OVER (), x.id, y.id, {w.sql}, NULL, NULL, "
                 f"NULL, NULL, NULL, NULL "
                 f"FROM P AS x, P AS y WHERE {cond.sql}"],
                f"SELECT count(*) FROM P AS x, P AS y WHERE {cond.sql}")

    def write_more(self, kind):
        """SET of properties to NULL; DELETE of nodes that no edge touches
        (picked by NOT EXISTS); MERGE with ON CREATE SET and ON MATCH SET."""
        rng = self.rng
        if kind == "set_null":
            table = rng.choice(["P", "P", "Q"])
            var = Var("n", table, table)
            props = rng.sample([c for c, t in COLUMNS[table].items()
                                if c != "id" and (t not in TYPED or "typed_props" in self.kinds)
                                and (t not in NESTED or "nested_props" in self.kinds)
                                and (t not in NARROW or "narrow_props" in self.kinds)
                                and (t not in MAPS or "map_props" in self.kinds)
                                and (t != "union" or "union_props" in self.kinds)], rng.randint(1, 2))
            cond = self.exprs([var], where=True).gen("bool", 1)
            sets = ", ".join(f"n.{c} = NULL" for c in props)
            text = f"MATCH (n:{table}) WHERE {cond.cypher} SET {sets}"
            sql = f"UPDATE {table} SET {', '.join(f'{c} = NULL' for c in props)} WHERE {cond.sql}"
            if rng.random() < 0.4:
                text, sql = self.write_return(text, sql, var, ["id"] + props + ["a"])
            return text, [sql], f"SELECT count(*) FROM {table} WHERE {cond.sql}"
        if kind == "set_return":
            var = Var("n", "P", "P")
            cond = self.exprs([var], where=True).gen("bool", 1)
            value = self.exprs([var]).gen("int", 2)
            text, sql = self.write_return(f"MATCH (n:P) WHERE {cond.cypher} SET n.a = {value.cypher}",
                                          f"UPDATE P SET a = {value.sql} WHERE {cond.sql}", var,
                                          ["id", "a", rng.choice(["b", "s", "d"])])
            return text, [sql], f"SELECT count(*) FROM P WHERE {cond.sql}"
        if kind == "set_many":
            # Every value is computed from the row before the SET writes any.
            var = Var("n", "P", "P")
            cond = self.exprs([var], where=True).gen("bool", 1)
            gen = self.exprs([var])
            props = rng.sample(["a", "b", "s", "d"], rng.randint(2, 3))
            values = [gen.gen(COLUMNS["P"][c], 2) for c in props]
            text = f"MATCH (n:P) WHERE {cond.cypher} SET " + ", ".join(
                f"n.{c} = {v.cypher}" for c, v in zip(props, values))
            sql = f"UPDATE P SET {', '.join(f'{c} = {v.sql}' for c, v in zip(props, values))} WHERE {cond.sql}"
            if rng.random() < 0.4:
                text, sql = self.write_return(text, sql, var, ["id"] + props)
            return text, [sql], f"SELECT count(*) FROM P WHERE {cond.sql}"
        if kind == "set_twice":
            # A second SET reads what the first wrote; the rows are picked by key.
            var = Var("n", "P", "P")
            ids = rng.sample(self.graph.ids("P") or [0], min(len(self.graph.ids("P")) or 1, rng.randint(1, 4)))
            first, second = rng.sample(["a", "b", "s"], 2)
            gen = self.exprs([var])
            v1, v2 = gen.gen(COLUMNS["P"][first], 1), gen.gen(COLUMNS["P"][second], 2)
            where = f"id IN ({', '.join(map(str, ids))})"
            text = (f"MATCH (n:P) WHERE n.id IN [{', '.join(map(str, ids))}] SET n.{first} = {v1.cypher} "
                    f"SET n.{second} = {v2.cypher}")
            return (text, [f"UPDATE P SET {first} = {v1.sql} WHERE {where}",
                           f"UPDATE P SET {second} = {v2.sql} WHERE {where}"], f"SELECT count(*) FROM P WHERE {where}")
        if kind in ("optional_set", "optional_delete"):
            # Writes after an OPTIONAL MATCH whose target is null for some
            # rows: such a row writes nothing there and is handed on, so the
            # later SET item (or clause) of n runs for every row picked.
            var = Var("n", "P", "P")
            pids = self.graph.ids("P") or [0]
            ids = ", ".join(map(str, rng.sample(pids, min(len(pids), rng.randint(1, 4)))))
            value = self.exprs([var]).gen("int", 1)
            set_n = f"UPDATE P SET a = {value.sql} WHERE id IN ({ids})"
            if kind == "optional_set":
                q_value = const(rng, "int")
                text = (f"MATCH (n:P) WHERE n.id IN [{ids}] OPTIONAL MATCH (n)-[:F]->(q:Q) "
                        f"SET q.a = {q_value.cypher}, n.a = {value.cypher}")
                sqls = [f"UPDATE Q SET a = {q_value.sql} WHERE id IN (SELECT dst FROM F WHERE src IN ({ids}))", set_n]
            else:
                text = (f"MATCH (n:P) WHERE n.id IN [{ids}] OPTIONAL MATCH (n)-[f:F]->(:Q) "
                        f"DELETE f SET n.a = {value.cypher}")
                sqls = [f"DELETE FROM F WHERE src IN ({ids})", set_n]
            return text, sqls, f"SELECT count(*) FROM P WHERE id IN ({ids})"
        if kind == "merge_bare":
            # MERGE without properties matches every node of the table; on
            # an empty Q it must create one, and Q's key is not SERIAL: the
            # write fails (SQL: error(MERGE_FAILS) then).
            value = const(rng, "string")
            return (f"MERGE (m:Q) ON MATCH SET m.s = {value.cypher}",
                    [f"SELECT CASE WHEN (SELECT count(*) FROM Q) = 0 THEN error('{MERGE_FAILS}') END",
                     f"UPDATE Q SET s = {value.sql}"],
                    "SELECT count(*) FROM Q")
        if kind == "merge_rel":
            # One MERGE per pair of nodes picked by key: an edge is made only
            # where the pair has none (with the given w, when one is given).
            pids = self.graph.ids("P")
            if not pids:
                return self.write_more("set_null")
            srcs = rng.sample(pids, min(len(pids), rng.randint(1, 3)))
            dst = rng.choice(pids)
            w = const(rng, "int") if rng.random() < 0.6 else None
            props = f" {{w: {w.cypher}}}" if w else ""
            same = f" AND e.w = {w.sql}" if w else ""
            drawn = (f"MATCH (a:P), (b:P) WHERE a.id IN [{', '.join(map(str, srcs))}] AND b.id = {dst} "
                     f"MERGE (a)-[:E{props}]->(b)",
                     [f"INSERT INTO E SELECT 300000 + row_number() OVER (), a.id, b.id, {w.sql if w else 'NULL'}, "
                      f"NULL, NULL, NULL, NULL, NULL, NULL FROM P AS a, P AS b "
                      f"WHERE a.id IN ({', '.join(map(str, srcs))}) AND b.id = {dst} AND NOT EXISTS "
                      f"(SELECT 1 FROM E AS e WHERE e.src = a.id AND e.dst = b.id{same})"], "SELECT 1")
            return self.repeated_merge(drawn, merge_repeat.rel_merge)
        if kind == "create_return":
            self.next_id = max(self.graph.ids("P") + [self.next_id]) + rng.randint(1, 3)
            values = {c: const(rng, COLUMNS["P"][c]) for c in ("a", "b", "s") if rng.random() < 0.7}
            props = ", ".join([f"id: {self.next_id}"] + [f"{c}: {v.cypher}" for c, v in values.items()])
            cols = ", ".join(["id"] + list(values))
            vals = ", ".join([str(self.next_id)] + [v.sql for v in values.values()])
            text, sql = self.write_return(f"CREATE (n:P {{{props}}})", f"INSERT INTO P ({cols}) VALUES ({vals})",
                                          Var("n", "P", "P"), ["id", "a", "b", "s"])
            return text, [sql], "SELECT 1"
        if kind == "delete_node":
            table = rng.choice(["P", "Q", "Q"])
            var = Var("n", table, table)
            cond = self.exprs([var], where=True).gen("bool", 1)
            steps = {"P": ["(n)-[:E]-(:P)", "(n)-[:F]->(:Q)"], "Q": ["(n)<-[:F]-(:P)"]}[table]
            lone = " AND ".join(f"NOT EXISTS {{ MATCH {s} }}" for s in steps)
            edges = {"P": ["E WHERE E.src = {t}.id OR E.dst = {t}.id", "F WHERE F.src = {t}.id"],
                     "Q": ["F WHERE F.dst = {t}.id"]}[table]
            lone_sql = " AND ".join(f"NOT EXISTS (SELECT 1 FROM {e.format(t=table)})" for e in edges)
            return (f"MATCH (n:{table}) WHERE {cond.cypher} AND {lone} DELETE n",
                    [f"DELETE FROM {table} WHERE {cond.sql} AND {lone_sql}"],
                    f"SELECT count(*) FROM {table} WHERE {cond.sql} AND {lone_sql}")
        # merge_on: ON MATCH SET for a node that exists, ON CREATE SET for a new one.
        pids = self.graph.ids("P")
        if pids and rng.random() < 0.5:
            new_id = rng.choice(pids)
        else:
            self.next_id = max(pids + [self.next_id]) + rng.randint(1, 3)
            new_id = self.next_id
        # ON CREATE SET comes before ON MATCH SET (the other order does not parse).
        on_create, on_match = const(rng, "int"), const(rng, "string")
        parts = rng.choice([(True, True), (True, False), (False, True)])
        text = f"MERGE (m:P {{id: {new_id}}})"
        sql = []
        if parts[1]:
            sql.append(f"UPDATE P SET s = {on_match.sql} WHERE id = {new_id}")
        sql.append(f"INSERT INTO P (id, a) SELECT {new_id}, {on_create.sql if parts[0] else 'NULL'} "
                   f"WHERE NOT EXISTS (SELECT 1 FROM P WHERE id = {new_id})")
        text += (f" ON CREATE SET m.a = {on_create.cypher}" if parts[0] else "") \
            + (f" ON MATCH SET m.s = {on_match.cypher}" if parts[1] else "")
        return self.repeated_merge((text, sql, "SELECT 1"), merge_repeat.node_merge)

    def repeated_merge(self, drawn, build):
        """The MERGE drawn, or with `merge_repeat` now and then one over an
        unwound list that names keys twice or more (drawn on a stream of its
        own, so the generator's draws stay as they were)."""
        if "merge_repeat" not in self.kinds:
            return drawn
        made = build(self, drawn[0])
        if made is None:
            return drawn
        self.features.add("merge_repeat")
        text, sql, probe, returned = made
        if returned:
            self.returning = Read(text, returned)
        return text, sql, probe

    def delete_then_create(self):
        """DELETE of a node that no edge touches, then CREATE of a node with
        its key (the first writes of a case, so no edge has reached it)."""
        rng = self.rng
        g = self.graph
        table = rng.choice(["P", "Q"])
        if table == "P":
            touched = {e[i] for e in g.edges["E"] for i in (0, 1)} | {e[0] for e in g.edges["F"]}
        else:
            touched = {e[1] for e in g.edges["F"]}
        lone = [i for i in g.ids(table) if i not in touched]
        if not lone:
            return None
        key = rng.choice(lone)
        values = {c: const(rng, COLUMNS[table][c]) for c in ("a", "s") + (("b",) if table == "P" else ())
                  if rng.random() < 0.7}
        props = ", ".join([f"id: {key}"] + [f"{c}: {v.cypher}" for c, v in values.items()])
        cols = ", ".join(["id"] + list(values))
        vals = ", ".join([str(key)] + [v.sql for v in values.values()])
        self.features.add("write_more")
        return [(f"MATCH (n:{table}) WHERE n.id = {key} DELETE n", [f"DELETE FROM {table} WHERE id = {key}"],
                 "SELECT 1", None),
                (f"CREATE (:{table} {{{props}}})", [f"INSERT INTO {table} ({cols}) VALUES ({vals})"], "SELECT 1", None)]

    def write_return(self, text, sql, var, props):
        """A write ending in RETURN of the node's properties (after the write),
        SQL's statement ending in RETURNING; its rows are compared."""
        items = [(f"n.{p}", var.ref(p)) for p in props]
        if self.rng.random() < 0.5:
            value = self.exprs([var]).gen(self.rng.choice(["int", "string"]), 1)
            # SQL's RETURNING takes no subquery (a null date or timestamp is
            # written as one).
            if "(SELECT " not in value.sql:
                items.append((value.cypher, value.sql))
        text += " RETURN " + ", ".join(f"{c} AS c{i}" for i, (c, _) in enumerate(items))
        sql += " RETURNING " + ", ".join(f"{q} AS c{i}" for i, (_, q) in enumerate(items))
        self.returning = Read(text, sql)
        return text, sql

    def param_write(self):
        """One write text with $parameters, run 2-4 times with new values
        (nulls among them, so the value kinds change too): [(dialect text,
        [SQL statements with the values written out], SQL probe, params)]."""
        rng = self.rng
        g = self.graph

        def value(kind):
            if rng.random() < 0.15:
                return None
            return narrow_write_number(rng, kind) if kind in NARROW else rng.choice(POOLS[kind])

        def lit(v, kind):
            return sql_literal(v, kind)

        kind = rng.choice(["create_node", "set_node", "set_rel", "delete_rel", "detach_delete", "create_rel",
                           "merge_node", "unwind_create"])
        runs = rng.randint(2, 4)
        out = []
        if kind == "unwind_create":
            # One statement per batch: UNWIND of a list of dicts (a field
            # null in some rows or in all of them, an empty batch now and
            # then) feeding CREATE.
            props = [c for c in ("a", "b", "s", "d", "l", "t") if rng.random() < 0.6]
            wrap = {"d": "date"}
            text = ("UNWIND $rows AS r CREATE (:P {" + ", ".join(
                ["id: r.id"] + [f"{c}: {wrap[c]}(r.{c})" if c in wrap else f"{c}: r.{c}" for c in props]) + "})")
            cols = ", ".join(["id"] + props)
            for _ in range(runs):
                batch, inserts = [], []
                for _ in range(rng.choice([0, 1, 2, 3, 5])):
                    self.next_id = max(g.ids("P") + [self.next_id]) + rng.randint(1, 3)
                    values = {c: value(COLUMNS["P"][c]) for c in props}
                    batch.append({"id": self.next_id,
                                  **{c: param_value(v, COLUMNS["P"][c]) for c, v in values.items()}})
                    vals = ", ".join([str(self.next_id)] + [lit(values[c], COLUMNS["P"][c]) for c in props])
                    inserts.append(f"INSERT INTO P ({cols}) VALUES ({vals})")
                out.append((text, inserts or ["SELECT 1"], "SELECT 1", {"rows": batch}))
            return out
        if kind in ("create_node", "merge_node"):
            props = [c for c, t in COLUMNS["P"].items()
                     if c != "id" and (t not in NESTED or "nested_props" in self.kinds)
                     and (t not in NARROW or "narrow_props" in self.kinds)
                     and (t not in MAPS or "map_props" in self.kinds)
                     and (t != "union" or "union_props" in self.kinds) and rng.random() < 0.6]
            if any(COLUMNS["P"][c] in NESTED for c in props):
                self.features.add("nested_props")
            if any(COLUMNS["P"][c] in MAPS for c in props):
                self.features.add("map_props")
            if "u" in props:
                self.features.add("union_props")
            if any(COLUMNS["P"][c] in NARROW for c in props):
                self.features.add("narrow_props")
            for _ in range(runs):
                pids = g.ids("P")
                if kind == "merge_node" and pids and rng.random() < 0.5:
                    new_id = rng.choice(pids)
                else:
                    self.next_id = max(pids + [self.next_id]) + rng.randint(1, 3)
                    new_id = self.next_id
                if kind == "merge_node":
                    out.append(("MERGE (m:P {id: $id})", [f"INSERT INTO P (id) SELECT {new_id} WHERE NOT EXISTS "
                                                          f"(SELECT 1 FROM P WHERE id = {new_id})"],
                                "SELECT 1", {"id": new_id}))
                    continue
                values = {c: value(COLUMNS["P"][c]) for c in props}
                params = {"id": new_id, **{c: param_value(v, COLUMNS["P"][c]) for c, v in values.items()}}
                # Dates and timestamps go in as text (the binding takes no such values).
                wrap = {"d": "date", "ts": "timestamp"}
                text = ", ".join(["id: $id"] + [f"{c}: {wrap[c]}(${c})" if c in wrap else f"{c}: ${c}"
                                                for c in props])
                cols = ", ".join(["id"] + props)
                vals = ", ".join([str(new_id)] + [lit(values[c], COLUMNS["P"][c]) for c in props])
                out.append((f"CREATE (:P {{{text}}})", [f"INSERT INTO P ({cols}) VALUES ({vals})"], "SELECT 1", params))
            return out
        if kind == "set_node":
            prop = self.settable_p_prop(["a", "b", "s", "l"])
            add = prop == "a" and rng.random() < 0.5
            text = (f"MATCH (n:P) WHERE n.a = $k SET n.{prop} = "
                    + ("coalesce(n.a, 0) + $v" if add else "timestamp($v)" if prop == "ts" else "$v"))
            for _ in range(runs):
                k, v = value("int"), value(COLUMNS["P"][prop])
                new = f"coalesce(a, 0) + {lit(v, 'int')}" if add else lit(v, COLUMNS["P"][prop])
                out.append((text, [f"UPDATE P SET {prop} = {new} WHERE a = {lit(k, 'int')}"], "SELECT 1",
                            {"k": k, "v": param_value(v, COLUMNS["P"][prop])}))
            return out
        if kind == "set_rel":
            prop = rng.choice(["w", "x", "m"] + (["i16", "u32", "f"] if "narrow_props" in self.kinds else [])
                              + (["mm"] if "map_props" in self.kinds else []))
            if COLUMNS["E"][prop] in NARROW:
                self.features.add("narrow_props")
            if COLUMNS["E"][prop] in MAPS:
                self.features.add("map_props")
            for _ in range(runs):
                k, v = value("int"), value(COLUMNS["E"][prop])
                out.append((f"MATCH (x:P)-[r:E]->(y:P) WHERE r.w = $k SET r.{prop} = $v",
                            [f"UPDATE E SET {prop} = {lit(v, COLUMNS['E'][prop])} WHERE w = {lit(k, 'int')}"],
                            "SELECT 1", {"k": k, "v": param_value(v, COLUMNS["E"][prop])}))
            return out
        if kind == "delete_rel":
            rel, dst_t = rng.choice([("E", "P"), ("F", "Q")])
            for _ in range(runs):
                k = value("int")
                out.append((f"MATCH (x:P)-[r:{rel}]->(y:{dst_t}) WHERE r.w = $k DELETE r",
                            [f"DELETE FROM {rel} WHERE w = {lit(k, 'int')}"], "SELECT 1", {"k": k}))
            return out
        if kind == "detach_delete":
            for _ in range(runs):
                k = value("int")
                picked = f"SELECT id FROM Q WHERE a = {lit(k, 'int')}"
                out.append(("MATCH (n:Q) WHERE n.a = $k DETACH DELETE n",
                            [f"DELETE FROM F WHERE dst IN ({picked})", f"DELETE FROM Q WHERE a = {lit(k, 'int')}"],
                            "SELECT 1", {"k": k}))
            return out
        # create_rel between two nodes picked by key
        pids = g.ids("P")
        if not pids:
            return [self.write() + (None,)]
        for _ in range(runs):
            x, y = rng.choice(pids), rng.choice(pids)
            w, v = value("int"), value("double")
            self.next_eid = getattr(self, "next_eid", 200000) + 1
            out.append(("MATCH (x:P {id: $x}), (y:P {id: $y}) CREATE (x)-[:E {w: $w, x: $v}]->(y)",
                        [f"INSERT INTO E VALUES ({self.next_eid}, {x}, {y}, {lit(w, 'int')}, {lit(v, 'double')}, "
                         f"NULL, NULL, NULL, NULL, NULL)"],
                        "SELECT 1", {"x": x, "y": y, "w": w, "v": v}))
        return out

    def narrow_write_value(self, gen, kind):
        """The value a SET writes into a property of a narrow kind: a
        property of another integer kind (or of FLOAT, DOUBLE or INT64 into
        a FLOAT), an INT64 property, or a constant; a value outside the
        kind's range fails the write on both sides."""
        rng = self.rng
        choice = rng.random()
        if choice < 0.3:
            found = gen.narrow_leaf(("float",) if kind == "float" else tuple(INT_RANGES))
            if found:
                return found
        if choice < 0.5:
            found = gen.prop("double" if kind == "float" and rng.random() < 0.5 else "int")
            if found:
                return found
        return narrow_write_const(rng, kind)

    def map_write_value(self, gen, kind):
        """The value a SET writes into a map (or union) property: the text
        of a map of the pool (read in the map's text form), a union's value
        or text, or a value of the kind the row holds."""
        if self.rng.random() < 0.3:
            found = gen.prop(kind)
            if found:
                return found
        return const(self.rng, kind)

    def case_write(self):
        rng = self.rng
        writes = []
        returns = []
        for _ in range(1 if rng.random() < 0.8 else 2):
            pair = self.delete_then_create() if not writes and "write_more" in self.kinds and rng.random() < 0.1 \
                else None
            if pair:
                writes += pair
                returns += [None, None]
            elif "param_writes" in self.kinds and rng.random() < 0.5:
                added = self.param_write()
                writes += added
                returns += [None] * len(added)
                self.features.add("param_writes")
            else:
                self.returning = None
                writes.append(self.write() + (None,))
                returns.append(self.returning)
        self.bounds_written = any(may_reach_int64_bounds(Expr("", sql, "int")) for w in writes for sql in w[1])
        read_kind = rng.choice(["match", "aggregate", "optional", "varlen", "exists"]
                               + (["rel_aggregate"] if "rel_aggregate" in self.kinds else [])
                               + [k for k in ("order_limit", "with", "union") if k in self.kinds])
        reads = [self.read(read_kind)]
        # After a COMMIT (and a reopen on disk) or a ROLLBACK: a window of
        # ordered rows now and then, whose keys the writes may have moved.
        after = [self.read(rng.choice(["match", "aggregate"]
                                      + (["order_limit"] if "order_limit" in self.kinds else [])))]
        commit = "commit_writes" in self.kinds and rng.random() < 0.25
        if commit:
            self.features.add("commit_writes")
        elif any(EDGE_DELETE.search(w[0]) for w in writes):
            # A ROLLBACK puts deleted E edges back at the end of their nodes'
            # adjacency lists, so from now on a MERGE that matches several
            # edges of one pair may take another one than the least eid.
            self.graph.edge_order_moved = True
        # Drawn from the texts, not the generator, so that the cases of a
        # seed stay as they were.
        held = "held_snapshot" in self.kinds and zlib.crc32(writes[0][0].encode()) % 5 == 0
        if held:
            self.features.add("held_snapshot")
        return Case("write", reads, writes=[w[0] for w in writes], sql_writes=[w[1] for w in writes],
                    write_probes=[w[2] for w in writes], write_params=[w[3] for w in writes], after=after,
                    commit=commit, returns=returns, held=held)

    def case_rel_aggregate(self):
        """Aggregates over the edges of one rel table between anonymous ends
        (`()-[k:E]->()`, `(:P)<-[k:E]-(:P)`, ...): grouping keys and
        aggregates over the edge's properties, an optional WHERE on the edge."""
        rng = self.rng
        rel = rng.choice(["E", "E", "F"])
        src_t, dst_t = RELS[rel]
        direction = rng.choice("><-")
        left, right = (src_t, dst_t) if direction == ">" else (dst_t, src_t)
        if direction == "-" and rel == "F":
            left, right = rng.choice([(src_t, dst_t), (dst_t, src_t)])

        def end(table):
            # An unlabelled end needs the other end or the direction to fix its table.
            return "()" if rng.random() < 0.5 and direction != "-" else f"(:{table})"

        name = self.fresh("k")
        sql = Sql()
        sql.froms.append(f"{edge_view(rel, direction, left)} AS {name}")
        arrow = {">": f"-[{name}:{rel}]->", "<": f"<-[{name}:{rel}]-", "-": f"-[{name}:{rel}]-"}[direction]
        text = f"MATCH {end(left)}{arrow}{end(right)}"
        var = Var(name, rel, name)
        self.probes.append(f"SELECT count(*) FROM {rel}")
        where, conds = self.where([var], sql, local_probe=False)
        sql.conds += conds
        self.probe(sql)
        return self.finish(text + where, sql, [var], grouped=rng.random() < 0.9)[0]


def param_value(value, kind):
    """A value as a parameter: dates, timestamps and intervals as their
    text (the binding takes no such values; a text written into a DATE,
    TIMESTAMP or INTERVAL property is read as one), lists and structs as
    Python lists and dicts."""
    if value is None:
        return None
    if kind == "timestamp":
        return value.isoformat(sep=" ")
    if kind == "date":
        return value.isoformat()
    if kind == "interval":
        return interval_text(value)
    if kind in MAPS:
        # A map has no Python form that the binding takes (a dict is a
        # struct): its text, read in the map's text form.
        return csv_text(value, kind)
    if kind == "union":
        # The member's value, or its text: the union reads either.
        return str(value[1]) if value[2] else value[1]
    return value


def choose_shape(rng, kinds):
    return rng.choice([s for s in SHAPES if s in kinds])


def generate(rng, kinds, graph, shape=None):
    """One Case of the shape (a random enabled one when not given)."""
    shape = shape or choose_shape(rng, kinds)
    builder = Builder(rng, kinds, graph)
    case = builder.case_write() if shape == "write" else Case(shape, [builder.read(shape)])
    if "copy_to" in kinds and shape not in ("write", "union") and rng.random() < 0.2 \
            and "mixed_kinds" not in builder.notes:
        # COPY takes no UNION, nor a column mixing number kinds.
        case.reads[0].copy_to = True
        builder.features.add("copy_to")
    case.features = builder.features
    return case


def narrow_write_number(rng, kind):
    """A number to write into a property of a narrow kind: one of its pool
    (none past the Int64 range: no literal or parameter holds it), or now
    and then an integer just outside the kind's range."""
    if kind != "float" and rng.random() < 0.15:
        low, high = INT_RANGES[kind]
        return rng.choice([v for v in (low - 1, high + 1) if -2 ** 63 <= v <= INT64_MAX])
    return rng.choice([v for v in POOLS[kind] if kind == "float" or v <= INT64_MAX])


def narrow_write_const(rng, kind):
    value = narrow_write_number(rng, kind)
    return Expr(literal(value, kind), sql_literal(value, kind), kind)
