"""Random typed expressions, each written twice: in the dialect and in SQL.

An expression is an `Expr` with its dialect text, its SQL text, its type
(int, double, string, bool, date) and the variables it reads.
"""
from dataclasses import dataclass, field

from .graph import (COLUMNS, FAR_DOUBLE_CONSTS, FAR_POOLS, INT64_MAX, INT_RANGES, LISTS, MAPS, NARROW, NARROW_INTS,
                    NESTED, POOLS, SQL_MAP, UNION_SQL, literal, sql_literal)

NUMERIC = ("int", "double")
# The SQL type of a CASE whose branches differ in kind (see ExprGen.case_kinds).
KINDS_SQL = "UNION(i BIGINT, s VARCHAR, d DATE)"
# The fields of the struct property P.st, by the kind they hold.
STRUCT_FIELDS = {"int": "a", "string": "b"}
COMPARABLE = ("int", "double", "string", "date")
# The types of the properties that the switch `typed_props` reads.
TYPED = ("bool", "timestamp")
# How SQL reads the narrow and unsigned integer properties and FLOAT: as the
# dialect computes with them, integers as Int64 (UINT64 by its value) and
# FLOAT widened to DOUBLE.
NARROW_SQL = {**{k: "BIGINT" for k in NARROW_INTS}, "uint64": "HUGEINT", "float": "DOUBLE"}
UINT64_MAX = 2 ** 64 - 1
# The SQL types of the typed nulls that stand for a bare NULL (switch
# `null_literals`).
NULL_SQL = {"int": "BIGINT", "double": "DOUBLE", "string": "VARCHAR", "date": "DATE", "timestamp": "TIMESTAMP",
            "bool": "BOOLEAN"}


def between_sql(a, lo, hi):
    """BETWEEN as its two comparisons: the dialect compares the value with
    each bound in that pair's own common type, where SQL's BETWEEN takes one
    type for all three (a UInt64 of 2^63 between 0.0 and the largest Int64
    is false here, and true in SQL once all three are Doubles)."""
    return f"(({a.sql}) >= ({lo.sql}) AND ({a.sql}) <= ({hi.sql}))"


def comparable(features):
    """The types a comparison, BETWEEN, ORDER BY, min or max may take."""
    return COMPARABLE + (("timestamp",) if "typed_props" in features else ())


@dataclass(frozen=True)
class Expr:
    cypher: str
    sql: str
    type: str
    vars: frozenset = field(default_factory=frozenset)


@dataclass
class Var:
    """A bound variable: a node or rel of a table, or a value of a WITH.

    `ref(prop)` gives the SQL text that reads one of its properties;
    for a value variable `ref(None)` gives its SQL text."""
    name: str
    table: str  # "P", "Q", "E", "F" or "" for a value
    alias: str  # SQL alias, or the SQL column of a value
    prefix: str = ""  # columns exposed by a subquery as alias.prefix+prop
    type: str = ""  # the type of a value variable

    def ref(self, prop):
        if not self.table:
            return self.alias
        column = f"{self.alias}.{self.prefix}{prop}"
        kind = COLUMNS.get(self.table, {}).get(prop)
        return f"CAST({column} AS {NARROW_SQL[kind]})" if kind in NARROW_SQL else column

    def props(self):
        return COLUMNS.get(self.table, {})


# With `text_escapes`: texts whose literals hold backslash escapes (of a
# quote of either kind, of a backslash) beside runs of spaces and bytes that
# mean something in code ("//", ";", "$", ","). Pairs that differ only in a
# space inside the string stand one after another on one connection, so a
# reader of the text that ends a string elsewhere than the parser (the plan
# cache key, the statement splitter, parameter interpolation) shows.
ESCAPE_TEXTS = ["it's  ok", "it's ok", "a\\", "a\\  b", "a\\ b", 'q"  t', 'q" t', "//  x", "a;  b",
                "$p  x", "'", "\\'", "  ", "x\\', 1  //"]


def escape_literal(rng, value):
    """The dialect's literal of `value` in single or double quotes, each
    backslash and the enclosing quote escaped (the other quote, at times)."""
    quote = rng.choice(["'", '"'])
    out = []
    for c in value:
        if c == "\\" or c == quote or (c in "'\"" and rng.random() < 0.3):
            out.append("\\")
        out.append(c)
    return quote + "".join(out) + quote


def escape_const(rng):
    value = rng.choice(ESCAPE_TEXTS)
    return Expr(escape_literal(rng, value), "'" + value.replace("'", "''") + "'", "string")


def const(rng, kind):
    if kind in NARROW:
        return narrow_const(rng, kind)
    value = rng.choice(POOLS[kind]) if kind != "bool" else rng.random() < 0.5
    return Expr(literal(value, kind), sql_literal(value, kind), kind)


def literal_kind(kind):
    """The kind of a literal (or parameter) holding a value of a narrow
    kind's pool: an Int64 that may leave the small pools, or a Double."""
    return "double" if kind == "float" else "wideint"


def narrow_const(rng, kind):
    """A literal holding a value of the kind's pool: an Int64 or a Double
    (no literal writes a UINT64 past the Int64 range)."""
    value = rng.choice([v for v in POOLS[kind] if kind == "float" or v <= INT64_MAX])
    return Expr(literal(value, kind), sql_literal(value, kind), literal_kind(kind))


def edge_const(rng, kind):
    """A literal at or just past the edge of the kind's range: its bounds and
    one beyond each (Int64 literals), halves beside them (Doubles); for
    FLOAT a Double beyond its greatest value, one below its least subnormal
    and 0.1 (a binary32 holds none of them)."""
    if kind == "float":
        value = rng.choice([3.4028235677973366e38, -3.5e38, 1e-46, 0.1, 1e300])
        return Expr(literal(value, "double"), f"CAST('{value!r}' AS DOUBLE)", "double")
    low, high = INT_RANGES[kind]
    value = rng.choice([low - 1, low, high, high + 1, low - 0.5, high + 0.5])
    if isinstance(value, float):
        return Expr(literal(value, "double"), f"CAST('{value!r}' AS DOUBLE)", "double")
    if not -2 ** 63 <= value <= INT64_MAX:
        value = -1 if value < 0 else INT64_MAX
    return Expr(str(value), str(value), "wideint")


# The white space `trim` removes: the characters with the Unicode
# White_Space property (SQL's trim removes spaces only).
WHITE_SPACE = " || ".join(
    f"chr({c})" for c in [32, 9, 10, 11, 12, 13, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
                          0x202F, 0x205F, 0x3000])


def sql_string_fn(fn, arg, args):
    """SQL for a string function of the dialect. `lpad` and `rpad` count
    bytes, filling with a one-byte text or cutting at a byte count (a cut
    inside a character drops that character)."""
    if fn == "trim":
        return f"trim({arg}, {WHITE_SPACE})"
    if fn in ("lpad", "rpad"):
        width, fill = [a.strip() for a in args.strip(", ").split(",")]
        filled = (f"repeat({fill}, {width} - strlen({arg})) || ({arg})" if fn == "lpad"
                  else f"({arg}) || repeat({fill}, {width} - strlen({arg}))")
        return (f"(CASE WHEN strlen({arg}) < {width} THEN {filled} "
                f"ELSE decode(encode({arg})[1:{width}], 'ignore') END)")
    return f"{fn}({arg}{args})"


def small_int(low, high):
    """An argument drawn as a constant integer in [low, high]."""
    def draw(rng):
        n = rng.randint(low, high)
        return Expr(str(n), str(n), "int")
    return draw


def one_of(*texts):
    """A constant text argument drawn from the given ones."""
    def draw(rng):
        t = rng.choice(texts)
        return Expr(f"'{t}'", f"'{t}'", "string")
    return draw


# More scalar functions: (dialect form, SQL form, argument kinds or drawers).
# `left`/`right` take no negative count and `split_part` no negative index
# here (the dialect reads a count as unsigned, and SQL counts negative
# indexes from the end): `string_edges` spells those out.
STRING_FNS = {
    "string": [
        ("ltrim({0})", f"ltrim({{0}}, {WHITE_SPACE})", ["string"]),
        ("rtrim({0})", f"rtrim({{0}}, {WHITE_SPACE})", ["string"]),
        ("substring({0}, {1}, {2})", "substring({0}, {1}, {2})", ["string", small_int(1, 5), small_int(0, 6)]),
        ("substring({0}, {1})", "substring({0}, {1})", ["string", small_int(1, 4)]),
        ("left({0}, {1})", "left({0}, {1})", ["string", small_int(0, 5)]),
        ("right({0}, {1})", "right({0}, {1})", ["string", small_int(0, 5)]),
        ("replace({0}, {1}, {2})", "replace({0}, {1}, {2})", ["string", one_of("a", "b", " ", "ab"), "string"]),
        ("repeat({0}, {1})", "repeat({0}, {1})", ["string", small_int(0, 3)]),
        ("split_part({0}, {1}, {2})", "split_part({0}, {1}, {2})", ["string", one_of("a", "b", " "), small_int(1, 3)]),
        # A null argument makes the call null (SQL's concat skips it).
        ("concat({0}, {1})", "({0} || {1})", ["string", "string"]),
    ],
    "int": [
        ("size({0})", "strlen({0})", ["string"]),
        ("levenshtein({0}, {1})", "levenshtein({0}, {1})", ["string", "string"]),
    ],
    "bool": [
        ("{0} STARTS WITH {1}", "starts_with({0}, {1})", ["string", "string"]),
        ("{0} ENDS WITH {1}", "ends_with({0}, {1})", ["string", "string"]),
        ("{0} CONTAINS {1}", "contains({0}, {1})", ["string", "string"]),
    ],
}
NUMERIC_FNS = {
    "double": [
        ("sqrt({0})", "sqrt({0})", ["double"]),
        ("cast_double({0})", "CAST({0} AS DOUBLE)", ["int"]),
        ("round({0})", "round({0})", ["double"]),
        ("ceil({0})", "ceil({0})", ["int"]),
        ("floor({0})", "floor({0})", ["int"]),
        ("abs({0})", "abs({0})", ["double"]),
        # SQL's fmod floors; its % keeps the sign of the dividend, as the dialect does.
        ("({0} % {1})", "({0} % {1})", ["double", lambda rng: const_nonzero(rng)]),
    ],
    "int": [
        # The dialect's cast saturates at the Int64 bounds and stores a NaN as
        # 0 (SQL refuses all three).
        ("cast_int64({0})",
         "CAST(CASE WHEN isnan({0}) THEN 0 WHEN {0} >= 9223372036854775807.0 THEN 9223372036854775807"
         " WHEN {0} <= -9223372036854775808.0 THEN -9223372036854775808 ELSE CAST(trunc({0}) AS BIGINT) END AS BIGINT)",
         ["double"]),
        ("sign({0})", "sign({0})", ["double"]),
        ("abs({0})", "abs({0})", ["int"]),
        ("(-({0}))", "(-({0}))", ["int"]),
    ],
}
# Lists built from the row's values: `range` includes its end; a lambda
# sees its element only; ANY/ALL/NONE/SINGLE count the elements whose
# predicate is true (ALL of no element is false, a null counts as not true).
LIST_FNS = {
    "int": [
        ("size(range({0}, {1}))", "len(range(CAST({0} AS BIGINT), CAST({1} AS BIGINT) + 1))", ["int", "int"]),
        ("size(range({0}, {1}, {2}))", "len(range(CAST({0} AS BIGINT), CAST({1} AS BIGINT) + sign({2}), {2}))",
         ["int", "int", lambda rng: Expr(str(c := rng.choice([-3, -2, -1, 1, 2, 3])), str(c), "int")]),
        # SQL's list_sum of an empty list is null.
        ("list_sum(range({0}, {1}))",
         "(CASE WHEN {1} < {0} THEN 0 ELSE list_sum(range(CAST({0} AS BIGINT), CAST({1} AS BIGINT) + 1)) END)",
         ["int", "int"]),
        ("size(list_filter([{0}, {1}, {2}], x -> x > {3}))",
         "len(list_filter([{0}, {1}, {2}], lambda x: x > {3}))",
         ["int", "int", "int", small_int(-2, 4)]),
        ("list_extract(list_transform([{0}, {1}], x -> x * 2), {2})",
         "[{0} * 2, {1} * 2][{2}]", ["int", "int", small_int(1, 2)]),
    ],
    "bool": [
        ("ANY(x IN [{0}, {1}, {2}] WHERE x > {3})",
         "(len(list_filter([{0}, {1}, {2}], lambda x: x > {3})) > 0)", ["int", "int", "int", small_int(-2, 4)]),
        ("ALL(x IN [{0}, {1}] WHERE x < {2})",
         "(len(list_filter([{0}, {1}], lambda x: x < {2})) = 2)", ["int", "int", small_int(-2, 4)]),
        ("NONE(x IN [{0}, {1}] WHERE x = {2})",
         "(len(list_filter([{0}, {1}], lambda x: x = {2})) = 0)", ["string", "string", one_of("a", "ab", "")]),
        ("SINGLE(x IN [{0}, {1}, {2}] WHERE x >= {3})",
         "(len(list_filter([{0}, {1}, {2}], lambda x: x >= {3})) = 1)", ["double", "double", "double", small_int(0, 2)]),
        ("list_contains([{0}, {1}], {2})", "list_contains([{0}, {1}], {2})", ["int", "int", "int"]),
    ],
}

# Day numbers: `dow` is 1 (Monday) to 7, as SQL's `isodow`.
DATE_FNS = {
    "int": [
        ("year({0})", "year({0})", ["date"]),
        ("month({0})", "month({0})", ["date"]),
        ("day({0})", "day({0})", ["date"]),
        ("date_part('quarter', {0})", "date_part('quarter', {0})", ["date"]),
        ("date_part('dayofyear', {0})", "date_part('dayofyear', {0})", ["date"]),
        ("date_part('dow', {0})", "date_part('isodow', {0})", ["date"]),
        ("date_part('week', {0})", "date_part('week', {0})", ["date"]),
        ("date_diff('day', {0}, {1})", "date_diff('day', {0}, {1})", ["date", "date"]),
        ("date_diff('month', {0}, {1})", "date_diff('month', {0}, {1})", ["date", "date"]),
        ("date_diff('year', {0}, {1})", "date_diff('year', {0}, {1})", ["date", "date"]),
    ],
    "string": [
        ("dayname({0})", "dayname({0})", ["date"]),
        ("monthname({0})", "monthname({0})", ["date"]),
    ],
    "date": [
        ("date_trunc({1}, {0})", "CAST(date_trunc({1}, {0}) AS DATE)", ["date", one_of("month", "year", "quarter", "week")]),
        ("last_day({0})", "last_day({0})", ["date"]),
        ("date_add('day', {1}, {0})", "CAST({0} + to_days(CAST({1} AS BIGINT)) AS DATE)", ["date", "int"]),
        ("date_add('month', {1}, {0})", "CAST({0} + to_months({1}) AS DATE)", ["date", small_int(-40, 40)]),
        ("date_add('year', {1}, {0})", "CAST({0} + to_years({1}) AS DATE)", ["date", small_int(-40, 40)]),
    ],
}


# Reads of the list properties (P.l INT64[], E.m DOUBLE[]). `list_sum` of
# an empty list is the Int64 0 (SQL null); `l[i]` counts from 0 (SQL from 1); an index
# past the end gives null (a row whose index fails is null: when every row of
# a call is null so, the call fails instead, and the run skips the case).
LIST_PROPS = {
    "int": [
        ("size({0})", "len({0})", ["intlist"]),
        ("size({0})", "len({0})", ["dbllist"]),
        ("list_sum({0})", "(CASE WHEN len({0}) = 0 THEN 0 ELSE list_sum({0}) END)", ["intlist"]),
        ("list_extract({0}, {1})", "{0}[{1}]", ["intlist", small_int(1, 3)]),
        ("{0}[{1}]", "{0}[{1} + 1]", ["intlist", small_int(0, 1)]),
    ],
    "double": [
        # The empty list's sum is the Int64 0 whatever the list's type: `+ 0.0`
        # makes every sum a Double (`round` of an Int64 fails).
        ("(list_sum({0}) + 0.0)", "(CASE WHEN len({0}) = 0 THEN 0 ELSE list_sum({0}) END + 0.0)", ["dbllist"]),
        ("list_extract({0}, {1})", "{0}[{1}]", ["dbllist", small_int(1, 2)]),
    ],
    "bool": [
        # A null argument makes the call null (SQL: false for an empty list).
        ("list_contains({0}, {1})", "(CASE WHEN ({1}) IS NOT NULL THEN list_contains({0}, {1}) END)",
         ["intlist", "int"]),
        ("list_contains({0}, {1})", "(CASE WHEN ({1}) IS NOT NULL THEN list_contains({0}, {1}) END)",
         ["dbllist", "double"]),
        ("{0} IS NULL", "({0} IS NULL)", ["intlist"]),
    ],
}


# Int64 arithmetic wraps around (two's complement). The SQL side computes
# in HUGEINT and wraps the result into BIGINT's range.
WIDE_INTS = [4611686018427387904, 9223372036854775807, -9223372036854775807, 3074457345618258603]


def sql_wrap(sql):
    return (f"CAST(((({sql}) + 9223372036854775808) % 18446744073709551616 + 18446744073709551616) "
            f"% 18446744073709551616 - 9223372036854775808 AS BIGINT)")


# Reads of the BOOLEAN and TIMESTAMP properties (P.t, P.ts): parts of a
# timestamp (its second floored, also before 1970), the date functions on it
# (they give dates), milliseconds since 1970 (truncated toward zero).
TYPED_FNS = {
    "int": [
        ("year({0})", "year({0})", ["timestamp"]),
        ("month({0})", "month({0})", ["timestamp"]),
        ("day({0})", "day({0})", ["timestamp"]),
        ("hour({0})", "hour({0})", ["timestamp"]),
        ("minute({0})", "minute({0})", ["timestamp"]),
        ("second({0})", "second({0})", ["timestamp"]),
        ("date_part('dow', {0})", "date_part('isodow', {0})", ["timestamp"]),
        ("date_part('dayofyear', {0})", "date_part('dayofyear', {0})", ["timestamp"]),
        # SQL's epoch_ms rounds to the nearest millisecond; `% 1000` keeps
        # the milliseconds of the second (and the value small).
        ("(to_epoch_ms({0}) % 1000)", "((sign(epoch_us({0})) * (abs(epoch_us({0})) // 1000)) % 1000)",
         ["timestamp"]),
    ],
    "string": [
        ("dayname({0})", "dayname({0})", ["timestamp"]),
        ("monthname({0})", "monthname({0})", ["timestamp"]),
    ],
    "date": [
        ("date_trunc({1}, {0})", "CAST(date_trunc({1}, {0}) AS DATE)",
         ["timestamp", one_of("month", "year", "quarter", "week")]),
        ("last_day({0})", "last_day({0})", ["timestamp"]),
        ("date_add('day', {1}, {0})", "CAST(CAST({0} AS DATE) + to_days(CAST({1} AS BIGINT)) AS DATE)",
         ["timestamp", "int"]),
    ],
}

# More functions over the list properties. A null element is the least
# value (list_sort puts it first, list_min gives it); list_position gives 0
# when the element is missing; list_product of the empty list is 1; equal
# means of the same kind (the constants are Int64 for P.l, Double for E.m).
def int_const():
    return lambda rng: Expr(str(c := rng.choice([-1, 0, 1, 2, 3, 5])), str(c), "int")


def dbl_const():
    return lambda rng: Expr(repr(c := rng.choice([0.5, 2.0, -2.0, 10.5])), repr(c), "double")


def list_min_sql(fn):
    return (f"(CASE WHEN len({{0}}) = 0 THEN NULL WHEN list_count({{0}}) < len({{0}}) THEN "
            + ("NULL" if fn == "min" else "list_max({0})") + f" ELSE list_{fn}({{0}}) END)")


LIST_MORE = {
    "int": [
        ("list_unique({0})", "list_unique({0})", ["intlist"]),
        ("list_unique({0})", "list_unique({0})", ["dbllist"]),
        ("list_position({0}, {1})", "(CASE WHEN {0} IS NOT NULL THEN coalesce(list_position({0}, {1}), 0) END)",
         ["intlist", int_const()]),
        ("list_count({0}, {1})", "len(list_filter({0}, lambda e: e = {1}))", ["intlist", int_const()]),
        ("list_count({0}, {1})", "len(list_filter({0}, lambda e: e = {1}))", ["dbllist", dbl_const()]),
        ("list_min({0})", list_min_sql("min"), ["intlist"]),
        ("list_max({0})", list_min_sql("max"), ["intlist"]),
        ("list_any_value({0})", "list_any_value({0})", ["intlist"]),
        ("list_extract(list_sort({0}), 1)", "list_sort({0}, 'ASC', 'NULLS FIRST')[1]", ["intlist"]),
        ("list_extract(list_reverse_sort({0}), 1)", "list_sort({0}, 'DESC', 'NULLS LAST')[1]", ["intlist"]),
        ("list_extract(list_reverse({0}), 1)", "list_reverse({0})[1]", ["intlist"]),
        ("size(list_distinct({0}))", "len(list_distinct({0}))", ["intlist"]),
        ("list_product({0})", "(CASE WHEN len(list_filter({0}, lambda e: e IS NOT NULL)) = 0 THEN 1 "
         "ELSE CAST(list_product({0}) AS BIGINT) END)", ["intlist"]),
    ],
    "double": [
        ("list_min({0})", list_min_sql("min"), ["dbllist"]),
        ("list_max({0})", list_min_sql("max"), ["dbllist"]),
        ("list_extract(list_sort({0}), 1)", "list_sort({0}, 'ASC', 'NULLS FIRST')[1]", ["dbllist"]),
    ],
    "bool": [
        ("list_has_any({0}, [{1}, {2}])", "list_has_any({0}, [{1}, {2}])", ["intlist", int_const(), int_const()]),
        ("list_has_all({0}, [{1}, {2}])", "list_has_all({0}, [{1}, {2}])", ["intlist", int_const(), int_const()]),
    ],
}

# Reads of the nested and interval properties P.ls (STRING[]), P.st
# (STRUCT(a INT64, b STRING)) and P.iv (INTERVAL); their fields n.st.a and
# n.st.b are read as properties too (see ExprGen.prop). Where the dialect
# answers otherwise by design, the SQL side spells its answer out: a list
# index or slice past the end makes its row null; list_concat, list_append
# and list_prepend with a null argument are null (SQL reads a null list as
# empty and appends a null element); list_to_string of nulls only is the
# empty text; list_position of a missing text is 0; a null element is the
# least. SQL's list_distinct keeps no order: only its size is read.
# Intervals have no order, no arithmetic with dates and no Python value:
# they are compared by `=` and `<>` with each other and with one-part
# constants (`to_days(3)`), and counted.
def text_const():
    """A constant text, one of them with a quote."""
    def draw(rng):
        cypher, sql = rng.choice([("'a'", "'a'"), ("'b'", "'b'"), ("'B'", "'B'"), ("'zz'", "'zz'"),
                                  ("'x'", "'x'"), ("'it\\'s'", "'it''s'")])
        return Expr(cypher, sql, "string")
    return draw


def concat_sql(sql):
    return f"(CASE WHEN ({{0}}) IS NOT NULL AND ({{1}}) IS NOT NULL THEN {sql} END)"


# One-part interval constants, each equal to a value of the pool
# (graph.INTERVALS) under both equalities.
INTERVAL_CONSTS = [("to_days(3)", "to_days(3)"), ("to_months(14)", "to_months(14)"), ("to_days(0)", "to_days(0)"),
                   ("to_microseconds(1500000)", "to_microseconds(1500000)"), ("to_hours(4)", "to_hours(4)")]


NESTED_FNS = {
    "int": [
        ("size({0})", "len({0})", ["strlist"]),
        ("list_position({0}, {1})", "(CASE WHEN {0} IS NOT NULL THEN coalesce(list_position({0}, {1}), 0) END)",
         ["strlist", text_const()]),
        ("list_count({0}, {1})", "len(list_filter({0}, lambda e: e = {1}))", ["strlist", text_const()]),
        ("list_unique({0})", "list_unique({0})", ["strlist"]),
        ("size(list_distinct({0}))", "len(list_distinct({0}))", ["strlist"]),
        # The dialect's list_filter and list_transform of a null list give [].
        ("size(list_filter({0}, x -> x > {1}))", "len(coalesce(list_filter({0}, lambda x: x > {1}), []::VARCHAR[]))",
         ["strlist", text_const()]),
        ("size(list_concat({0}, {1}))", concat_sql("len(list_concat({0}, {1}))"), ["strlist", "strlist"]),
        ("size(struct_extract({0}, 'b'))", "strlen({0}.b)", ["struct"]),
    ],
    "string": [
        ("{0}[{1}]", "{0}[{1} + 1]", ["strlist", small_int(0, 2)]),
        ("list_extract({0}, {1})", "{0}[{1}]", ["strlist", small_int(1, 3)]),
        # SQL's array_to_string of nulls only is null (the dialect: the empty text).
        ("list_to_string({1}, {0})", "(CASE WHEN {0} IS NOT NULL THEN coalesce(array_to_string({0}, {1}), '') END)",
         ["strlist", one_of(",", "|", "")]),
        ("list_extract(list_sort({0}), 1)", "list_sort({0}, 'ASC', 'NULLS FIRST')[1]", ["strlist"]),
        ("list_extract(list_reverse_sort({0}), 1)", "list_sort({0}, 'DESC', 'NULLS LAST')[1]", ["strlist"]),
        ("list_extract(list_reverse({0}), 1)", "list_reverse({0})[1]", ["strlist"]),
        ("list_min({0})", "(CASE WHEN len({0}) = 0 THEN NULL WHEN list_count({0}) < len({0}) THEN NULL "
         "ELSE list_min({0}) END)", ["strlist"]),
        ("list_max({0})", "(CASE WHEN len({0}) = 0 THEN NULL ELSE list_max({0}) END)", ["strlist"]),
        ("struct_extract({0}, 'b')", "{0}.b", ["struct"]),
        ("list_extract(list_transform({0}, x -> upper(x)), 1)", "list_transform({0}, lambda x: upper(x))[1]",
         ["strlist"]),
    ],
    "bool": [
        ("list_contains({0}, {1})", "(CASE WHEN ({1}) IS NOT NULL THEN list_contains({0}, {1}) END)",
         ["strlist", "string"]),
        ("list_has_any({0}, [{1}, {2}])", "list_has_any({0}, [{1}, {2}])", ["strlist", text_const(), text_const()]),
        ("list_has_all({0}, [{1}, {2}])", "list_has_all({0}, [{1}, {2}])", ["strlist", text_const(), text_const()]),
        ("{0} IS NULL", "({0} IS NULL)", ["strlist"]),
        ("{0} IS NOT NULL", "({0} IS NOT NULL)", ["struct"]),
        ("{0} IS NULL", "({0} IS NULL)", ["interval"]),
        ("{0} = {1}", "({0} = {1})", ["strlist", "strlist"]),
        ("{0} <> {1}", "({0} <> {1})", ["strlist", "strlist"]),
        ("{0} = {1}", "({0} = {1})", ["struct", "struct"]),
        ("{0} <> {1}", "({0} <> {1})", ["struct", "struct"]),
        ("{0} IN [{1}, {2}]", "({0} IN ({1}, {2}))", ["struct", "struct", "struct"]),
        ("{0} = {1}", "({0} = {1})", ["interval", "interval"]),
        ("{0} <> {1}", "({0} <> {1})", ["interval", "interval"]),
    ],
    "strlist": [
        ("list_sort({0})", "list_sort({0}, 'ASC', 'NULLS FIRST')", ["strlist"]),
        ("list_reverse({0})", "list_reverse({0})", ["strlist"]),
        ("list_slice({0}, {1}, {2})",
         "(CASE WHEN {1} <= len({0}) AND {2} >= {1} AND {2} <= len({0}) THEN list_slice({0}, {1}, {2}) END)",
         ["strlist", small_int(1, 2), small_int(1, 3)]),
        ("list_concat({0}, {1})", concat_sql("list_concat({0}, {1})"), ["strlist", "strlist"]),
        ("list_append({0}, {1})", concat_sql("list_append({0}, {1})"), ["strlist", "string"]),
        ("list_prepend({0}, {1})", concat_sql("list_prepend({1}, {0})"), ["strlist", "string"]),
        ("list_filter({0}, x -> x > {1})", "coalesce(list_filter({0}, lambda x: x > {1}), []::VARCHAR[])",
         ["strlist", text_const()]),
    ],
    "struct": [
        ("{{a: {0}, b: {1}}}", "struct_pack(a := {0}, b := {1})", ["int", "string"]),
    ],
}

# Functions over the narrow and unsigned integer properties and FLOAT, as
# the dialect takes them: `cast_double` takes the signed kinds and FLOAT;
# `sqrt` and `sign` read every number; `cast_string` gives the decimal
# digits (`cast_int64` is in ExprGen.narrow). Functions that refuse these
# kinds (`abs`, `round`, `floor`, `ceil`, those reading an Int64 argument)
# are not called on them.
SIGNED = ("int32", "int16", "int8")
NARROW_FNS = {
    "int": [("sign({0})", "CAST(sign(CAST({0} AS DOUBLE)) AS BIGINT)", [k]) for k in NARROW]
    + [("size(cast_string({0}))", "strlen(CAST({0} AS VARCHAR))", [k]) for k in NARROW_INTS],
    "double": [("cast_double({0})", "CAST({0} AS DOUBLE)", [k]) for k in SIGNED + ("float",)]
    + [("sqrt({0})", "sqrt(CAST({0} AS DOUBLE))", [k]) for k in NARROW],
    "string": [("cast_string({0})", "CAST({0} AS VARCHAR)", [k]) for k in NARROW_INTS],
}

# Reads of the map properties P.mp MAP(STRING, INT64) and E.mm MAP(INT64,
# DOUBLE). A map is read whole, by `size` (or `cardinality`) and by key:
# `m.k` gives the value of the first pair whose key is the text k, null when
# there is none (SQL `map_extract_value`); the key is written as a name, so
# only keys that are plain names are looked up (a back-quoted name keeps its
# back quotes), and a map of Int64 keys has no text key: `e.mm.k` is null.
# Maps compare by `=`, `<>` and IN, pair by pair in order. The dialect has no
# map constant (a text compares unequal to a map); `map_keys`, `map_values`,
# `map_extract` and `element_at` read the keyed records `map_creation` builds,
# not MAP values ("Expected map/struct"): neither is generated.
def map_key():
    """A key of P.mp's pool that is a plain name, one no map holds, one
    differing from another in case only, and the word null."""
    def draw(rng):
        key = rng.choice(["a", "b", "A", "big", "null", "c", "a", "b"])
        return Expr(key, f"'{key}'", "string")
    return draw


MAP_FNS = {
    "int": [
        ("size({0})", "cardinality({0})", ["strmap"]),
        ("size({0})", "cardinality({0})", ["dblmap"]),
        ("cardinality({0})", "cardinality({0})", ["strmap"]),
        ("{0}.{1}", "map_extract_value({0}, {1})", ["strmap", map_key()]),
        ("{0}.{1}", "map_extract_value({0}, {1})", ["strmap", map_key()]),
        ("{0}.{1}", "map_extract_value({0}, {1})", ["strmap", map_key()]),
    ],
    "double": [
        ("{0}.k", "(CASE WHEN {0} IS NULL THEN NULL ELSE CAST(NULL AS DOUBLE) END)", ["dblmap"]),
    ],
    "bool": [
        ("{0} IS NULL", "({0} IS NULL)", ["strmap"]),
        ("{0} IS NOT NULL", "({0} IS NOT NULL)", ["dblmap"]),
        ("{0} = {1}", "({0} = {1})", ["strmap", "strmap"]),
        ("{0} <> {1}", "({0} <> {1})", ["strmap", "strmap"]),
        ("{0} = {1}", "({0} = {1})", ["dblmap", "dblmap"]),
        ("{0} <> {1}", "({0} <> {1})", ["dblmap", "dblmap"]),
        ("{0} IN [{1}, {2}]", "({0} IN ({1}, {2}))", ["strmap", "strmap", "strmap"]),
        ("{0}.{1} IS NULL", "(map_extract_value({0}, {1}) IS NULL)", ["strmap", map_key()]),
    ],
    "strmap": [
        ("coalesce({0}, {1})", "coalesce({0}, {1})", ["strmap", "strmap"]),
    ],
    "dblmap": [
        ("coalesce({0}, {1})", "coalesce({0}, {1})", ["dblmap", "dblmap"]),
    ],
}

# Reads of the union property P.u UNION(n INT64, s STRING): whole, `=`,
# `<>` and IN between unions (member and value alike), IS NULL, coalesce.
# Its value comes back as the member's value. Not generated: a union
# against a plain value (`n.u = 7` is false: an Int64 is no union; SQL casts
# 7 into the union), `union_tag` and `union_extract` of a union property
# (they read the keyed records `union_value` builds: "UNION_TAG requires a
# union argument"), `size` of a union, an order of unions.
UNION_FNS = {
    "bool": [
        ("{0} IS NULL", "({0} IS NULL)", ["union"]),
        ("{0} IS NOT NULL", "({0} IS NOT NULL)", ["union"]),
        ("{0} = {1}", "({0} = {1})", ["union", "union"]),
        ("{0} <> {1}", "({0} <> {1})", ["union", "union"]),
        ("{0} IN [{1}, {2}]", "({0} IN ({1}, {2}))", ["union", "union", "union"]),
    ],
    "union": [
        ("coalesce({0}, {1})", "coalesce({0}, {1})", ["union", "union"]),
    ],
}

# Regular expressions (both sides use the same syntax): `regex_matches` is an
# unanchored search, `regexp_full_match` a match of the whole text (no
# pattern with alternatives: the dialect takes the first match the search
# prefers, SQL any), `regex_replace` replaces every match (SQL's 'g'),
# `regexp_extract` gives the empty text for no match. Patterns that match the
# empty text are used only where no empty match is cut or replaced; every
# group of a pattern takes part in each of its matches.
PATTERNS = ("a", "b+", "^a", "b$", "[ab]", "a.b", "(?i)b", "[[:space:]]", "[^a-z]", "É", ".", "z+")
FULL_PATTERNS = ("a", "ab?", "[a-z]+", ".b", "(?i)b", ".*b.*", "a*", "[^a]*", "")
GROUP_PATTERNS = ("(a)(b)", "([a-z])([a-z])", "(b+)(.)", "([^a])(.)")


def group_pattern():
    def draw(rng):
        pattern, group = rng.choice(GROUP_PATTERNS), rng.randint(0, 2)
        return Expr(f"'{pattern}', {group}", f"'{pattern}', {group}", "string")
    return draw


REGEX_FNS = {
    "bool": [
        ("regex_matches({0}, {1})", "regexp_matches({0}, {1})", ["string", one_of(*PATTERNS, "^$", "a*")]),
        ("regexp_full_match({0}, {1})", "regexp_full_match({0}, {1})", ["string", one_of(*FULL_PATTERNS)]),
    ],
    "string": [
        ("regex_replace({0}, {1}, {2})", "regexp_replace({0}, {1}, {2}, 'g')",
         ["string", one_of(*PATTERNS), one_of("X", "", "é", "ab")]),
        ("regexp_extract({0}, {1})", "regexp_extract({0}, {1})", ["string", one_of(*PATTERNS)]),
        ("regexp_extract({0}, {1})", "regexp_extract({0}, {1})", ["string", group_pattern()]),
        ("list_to_string({1}, regexp_extract_all({0}, {2}))", "array_to_string(regexp_extract_all({0}, {2}), {1})",
         ["string", one_of(",", "|"), one_of(*PATTERNS)]),
        ("list_to_string(',', regexp_split_to_array({0}, {1}))", "array_to_string(string_split_regex({0}, {1}), ',')",
         ["string", one_of(*PATTERNS)]),
    ],
    "int": [
        ("size(regexp_extract_all({0}, {1}))", "len(regexp_extract_all({0}, {1}))", ["string", one_of(*PATTERNS)]),
        ("size(regexp_split_to_array({0}, {1}))", "len(string_split_regex({0}, {1}))", ["string", one_of(*PATTERNS)]),
    ],
}


def null_if_any(sql, count):
    """SQL that is null when any of the first `count` arguments is: the
    dialect calls no function but coalesce and ifnull with a null argument."""
    test = " OR ".join(f"({{{i}}}) IS NULL" for i in range(count))
    return f"(CASE WHEN {test} THEN NULL ELSE {sql} END)"


# More functions of the catalogue. `initcap` upper-cases the first character
# of the whole text only (SQL spells that out); `concat_ws`, `greatest`,
# `least` and `nullif` with a null argument are null (SQL skips it, or gives
# the first argument); `ifnull` is `coalesce` of any number of arguments;
# `prefix` and `suffix` are `starts_with` and `ends_with`; `list_indexof` is
# `list_position`.
def same_kind_fns(kind):
    return [
        ("greatest({0}, {1})", null_if_any("greatest({0}, {1})", 2), [kind, kind]),
        ("least({0}, {1}, {2})", null_if_any("least({0}, {1}, {2})", 3), [kind, kind, kind]),
        ("nullif({0}, {1})", null_if_any("nullif({0}, {1})", 2), [kind, kind]),
        ("ifnull({0}, {1}, {2})", "coalesce({0}, {1}, {2})", [kind, kind, kind]),
    ]


STRING_MORE = {
    "string": [
        ("initcap({0})", "(upper(substring({0}, 1, 1)) || lower(substring({0}, 2)))", ["string"]),
        ("concat_ws({1}, {0}, {2})", null_if_any("concat_ws({1}, {0}, {2})", 3), ["string", one_of("-", ""), "string"]),
        ("lcase({0})", "lower({0})", ["string"]),
        ("ucase({0})", "upper({0})", ["string"]),
        ("to_upper({0})", "upper({0})", ["string"]),
        ("to_lower({0})", "lower({0})", ["string"]),
    ] + same_kind_fns("string"),
    "int": same_kind_fns("int") + [
        ("list_indexof([{0}, {1}], {2})", "coalesce(list_position([{0}, {1}], {2}), 0)",
         ["int", "int", small_int(-1, 2)]),
        # `length` of a text counts bytes, as `size` does.
        ("length({0})", "strlen({0})", ["string"]),
    ],
    "double": same_kind_fns("double"),
    "date": same_kind_fns("date"),
    "bool": [
        ("prefix({0}, {1})", "starts_with({0}, {1})", ["string", "string"]),
        ("suffix({0}, {1})", "ends_with({0}, {1})", ["string", "string"]),
        ("({0} NOT STARTS WITH {1})", "(NOT starts_with({0}, {1}))", ["string", "string"]),
        ("({0} NOT ENDS WITH {1})", "(NOT ends_with({0}, {1}))", ["string", "string"]),
        ("({0} NOT CONTAINS {1})", "(NOT contains({0}, {1}))", ["string", "string"]),
        ("({0} NOT IN [{1}, {2}])", "(NOT ({0} IN ({1}, {2})))", ["int", "int", "int"]),
        ("({0} NOT IN [{1}, {2}, {3}])", "(NOT ({0} IN ({1}, {2}, {3})))", ["string", "string", "string", "string"]),
    ],
}

def shift():
    """A shift count 0-3 (SQL multiplies by its power of two)."""
    def draw(rng):
        k = rng.randint(0, 3)
        return Expr(str(k), str(2 ** k), "int")
    return draw


# More mathematics, from the system maths library on both sides (NaN and
# infinities as it gives them). `ln` and `log` are natural logarithms;
# `even` of an Int64 is n + (n AND 1); `factorial` wraps past 20! (its
# argument is kept within 0 to 14); `gcd` and `lcm` give non-negative
# results; `bit_shift_left` wraps (SQL refuses to shift a negative number:
# it multiplies in HUGEINT and wraps); `bit_shift_right` copies the sign bit.
MATH_MORE = {
    "double": [
        ("pow({0}, {1})", "pow({0}, {1})", ["double", lambda rng: Expr(c := rng.choice(["2", "3", "0.5", "-1"]), c,
                                                                        "double")]),
        ("exp({0})", "exp({0})", ["double"]),
        ("ln({0})", "ln({0})", ["double"]),
        ("log({0})", "ln({0})", ["double"]),
        ("log2({0})", "log2({0})", ["double"]),
        ("cbrt({0})", "cbrt({0})", ["double"]),
        ("sin({0})", "sin({0})", ["double"]),
        ("cos({0})", "cos({0})", ["double"]),
        ("atan({0})", "atan({0})", ["double"]),
        ("tanh({0})", "tanh({0})", ["double"]),
        ("atan2({0}, {1})", "atan2({0}, {1})", ["double", "double"]),
        ("degrees({0})", "degrees({0})", ["double"]),
        ("radians({0})", "radians({0})", ["double"]),
        # Arguments kept within the functions' domains (SQL refuses others).
        ("asin(sin({0}))", "asin(sin({0}))", ["double"]),
        ("acos(cos({0}))", "acos(cos({0}))", ["double"]),
        ("tan({0})", "tan({0})", ["double"]),
        ("cot({0})", "cot({0})", ["double"]),
        ("sinh({0})", "sinh({0})", ["double"]),
        ("cosh({0})", "cosh({0})", ["double"]),
        ("(pi() * {0})", "(pi() * {0})", ["double"]),
    ],
    "int": [
        ("gcd({0}, {1})", "gcd({0}, {1})", ["int", "int"]),
        ("lcm({0}, {1})", "lcm({0}, {1})", ["int", "int"]),
        ("factorial(abs({0} % 15))", "CAST(factorial(CAST(abs({0} % 15) AS INTEGER)) AS BIGINT)", ["int"]),
        ("even({0})", "({0} + ({0} & 1))", ["int"]),
        ("bitwise_and({0}, {1})", "({0} & {1})", ["int", "int"]),
        ("bitwise_or({0}, {1})", "({0} | {1})", ["int", "int"]),
        ("bitwise_xor({0}, {1})", "xor({0}, {1})", ["int", "int"]),
        ("bit_shift_left({0}, {1})", sql_wrap("CAST({0} AS HUGEINT) * {1}"), ["int", shift()]),
        ("bit_shift_right({0}, {1})", "({0} >> {1})", ["int", small_int(0, 3)]),
    ],
}

# More date and time functions, over dates and timestamps far from 1970
# too (switch `far_values`). `millisecond` and `microsecond` are the
# fraction of the second only (SQL counts the seconds in); `date_diff` works
# on the dates of its arguments, and by weeks truncates the days / 7 toward
# zero; `make_date` takes a day within the month; `epoch_ms` and
# `to_timestamp` build timestamps from Int64 milliseconds and seconds.
DATE_MORE = {
    "int": [
        ("century({0})", "century({0})", ["date"]),
        ("century({0})", "century({0})", ["timestamp"]),
        ("date_part('year', {0})", "year({0})", ["date"]),
        ("date_part('month', {0})", "month({0})", ["timestamp"]),
        ("date_part('day', {0})", "day({0})", ["date"]),
        ("date_part('isodow', {0})", "isodow({0})", ["timestamp"]),
        ("date_part('weekofyear', {0})", "week({0})", ["date"]),
        ("date_part('millisecond', {0})", "(date_part('millisecond', {0}) % 1000)", ["timestamp"]),
        ("date_part('microsecond', {0})", "(date_part('microsecond', {0}) % 1000000)", ["timestamp"]),
        ("hour({0})", "hour(CAST({0} AS TIMESTAMP))", ["date"]),
        ("date_diff('week', {0}, {1})", "CAST(trunc(date_diff('day', {0}, {1}) / 7) AS BIGINT)", ["date", "date"]),
        ("date_diff('day', {0}, {1})", "date_diff('day', CAST({0} AS DATE), CAST({1} AS DATE))",
         ["timestamp", "date"]),
        ("date_diff('month', {0}, {1})", "date_diff('month', CAST({0} AS DATE), CAST({1} AS DATE))",
         ["timestamp", "timestamp"]),
        ("date_diff('year', {0}, {1})", "date_diff('year', {0}, CAST({1} AS DATE))", ["date", "timestamp"]),
    ],
    "date": [
        ("date_add('week', {1}, {0})", "CAST({0} + to_days(7 * {1}) AS DATE)", ["date", small_int(-60, 60)]),
        ("date_trunc('day', {0})", "CAST({0} AS DATE)", ["timestamp"]),
        ("date_trunc('week', {0})", "CAST(date_trunc('week', {0}) AS DATE)", ["date"]),
        ("make_date(year({0}), month({0}), {1})", "make_date(year({0}), month({0}), {1})",
         ["date", small_int(1, 28)]),
        ("last_day(date_add('month', {1}, {0}))", "last_day(CAST({0} + to_months({1}) AS DATE))",
         ["date", small_int(-13, 13)]),
        ("date_add('year', {1}, {0})", "CAST(CAST({0} AS DATE) + to_years({1}) AS DATE)",
         ["timestamp", small_int(-3, 3)]),
    ],
    # Intervals built from the row's values, equal when their three parts
    # are (SQL compares the texts of the parts, not the normalised values).
    # The counts are kept small (`% 1000`): SQL's builders refuse what the
    # dialect wraps.
    "bool": [
        ("{0} = to_days({1} % 1000)", "(CAST({0} AS VARCHAR) = CAST(to_days(CAST({1} % 1000 AS INTEGER)) AS VARCHAR))",
         ["interval", "int"]),
        ("{0} = to_months({1} % 1000)",
         "(CAST({0} AS VARCHAR) = CAST(to_months(CAST({1} % 1000 AS INTEGER)) AS VARCHAR))", ["interval", "int"]),
        ("{0} <> to_years({1} % 1000)",
         "(CAST({0} AS VARCHAR) <> CAST(to_years(CAST({1} % 1000 AS INTEGER)) AS VARCHAR))", ["interval", "int"]),
        ("{0} = to_hours({1} % 1000)",
         "(CAST({0} AS VARCHAR) = CAST(to_hours(CAST({1} % 1000 AS BIGINT)) AS VARCHAR))", ["interval", "int"]),
        ("{0} = to_seconds({1} % 1000)", "(CAST({0} AS VARCHAR) = CAST(to_microseconds(CAST({1} % 1000 AS BIGINT) "
         "* 1000000) AS VARCHAR))", ["interval", "int"]),
        # The microseconds of any Int64, those past the nanoseconds' range
        # of month_day_nano among them (a map's extreme values).
        ("to_milliseconds({0} % 1000) = to_microseconds({1})",
         "(CAST(to_microseconds(CAST({0} % 1000 AS BIGINT) * 1000) AS VARCHAR) = "
         "CAST(to_microseconds(CAST({1} AS BIGINT)) AS VARCHAR))", ["int", "int"]),
        ("to_microseconds({0}) = to_microseconds({1})",
         "(CAST(to_microseconds(CAST({0} AS BIGINT)) AS VARCHAR) = "
         "CAST(to_microseconds(CAST({1} AS BIGINT)) AS VARCHAR))", ["int", "int"]),
    ],
    "timestamp": [
        # The counts are kept within a few centuries of 1970 (`%`): an Int64
        # of the rows (a map's extreme value) may lie past the timestamps'
        # range, where SQL fails the statement and the dialect the row.
        ("epoch_ms(({0} % 100000) * 86400000)", "epoch_ms((CAST({0} AS BIGINT) % 100000) * 86400000)", ["int"]),
        ("epoch_ms({0} % 10000000000000)", "epoch_ms(CAST({0} AS BIGINT) % 10000000000000)", ["int"]),
        ("to_timestamp({0} % 10000000000)", "make_timestamp((CAST({0} AS BIGINT) % 10000000000) * 1000000)", ["int"]),
    ],
}

# Casts through text: a number's text reads back as the same number (a
# Double's text is its shortest exact decimal, -0 and inf among them); a
# text read as a number where a regular expression lets it (CASE evaluates
# its branch for the rows that take it), or read whole: a row whose text
# is no number (or is past the Int64 range) is null (SQL `TRY_CAST` of the
# texts the dialect reads, which has no spaces, nor exponents among these
# texts); when every row of such a call is null so, the call fails instead
# and the run skips the case. A Double cast to an Int64 truncates toward
# zero, saturating (see cast_int64).
INT_TEXT = "'[+-]?[0-9]+'"
DOUBLE_TEXT = "'[+-]?[0-9]+[.][0-9]+'"
# `double` also reads a point with digits on one side only (".5", "5."),
# as a text cut by `left` or `right` may be.
NUMBER_TEXT = "'[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)'"
# (Braces doubled: the forms are format strings.)
DATE_TEXT = "'[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}'"
TIMESTAMP_TEXT = "'[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}( [0-9]{{2}}:[0-9]{{2}}:[0-9]{{2}})?'"
# The dialect reads what follows the seconds' point leniently: its first six
# characters, filled with zeros to six, are the microseconds when they read
# as a signed integer, else 0 ("59.5" is 500000, "59.5it's ok" 0); the text
# is trimmed first, so a fraction is taken here only when it ends in no
# white space.
FRACTION_TEXT = r"'[0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}} [0-9]{{2}}:[0-9]{{2}}:[0-9]{{2}}[.]([^: \t\n\x0b\f\r]|[^:]*[^: \t\n\x0b\f\r])?'"
FRACTION_SIX = "rpad(left(substr({0}, 21), 6), 6, '0')"
# The dialect reads a date or timestamp text with its white space trimmed
# as `trim` trims it.
TRIMMED_TEXT = "trim({0}, " + WHITE_SPACE + ")"
TIMESTAMP_SQL = ("CASE WHEN regexp_full_match({0}, " + TIMESTAMP_TEXT + ") THEN TRY_CAST({0} AS TIMESTAMP) "
                 "WHEN regexp_full_match({0}, " + FRACTION_TEXT + ") THEN TRY_CAST(left({0}, 19) AS TIMESTAMP) "
                 "+ to_microseconds(CASE WHEN regexp_full_match(" + FRACTION_SIX + ", '[+-]?[0-9]+') "
                 "THEN CAST(" + FRACTION_SIX + " AS BIGINT) ELSE 0 END) END").replace("{0}", TRIMMED_TEXT)
DATE_SQL = ("CASE WHEN regexp_full_match({0}, " + DATE_TEXT + ") THEN TRY_CAST({0} AS DATE) END").replace(
    "{0}", TRIMMED_TEXT)
TEXT_CASTS = {
    "int": [
        ("int64(cast_string({0}))", "({0})", ["int"]),
        ("int(cast_string({0}))", "({0})", ["int"]),
        ("CASE WHEN regexp_full_match({0}, " + INT_TEXT + ") THEN int64({0}) END",
         "CASE WHEN regexp_full_match({0}, " + INT_TEXT + ") THEN CAST({0} AS BIGINT) END", ["string"]),
        ("int64({0})", NUMERIC_FNS["int"][0][1], ["double"]),
        ("int64({0})", "CASE WHEN regexp_full_match({0}, " + INT_TEXT + ") THEN TRY_CAST({0} AS BIGINT) END",
         ["string"]),
    ],
    "double": [
        ("double(cast_string({0}))", "({0})", ["double"]),
        ("cast_double(cast_string({0}))", "({0})", ["double"]),
        ("CASE WHEN regexp_full_match({0}, " + DOUBLE_TEXT + ") THEN double({0}) END",
         "CASE WHEN regexp_full_match({0}, " + DOUBLE_TEXT + ") THEN CAST({0} AS DOUBLE) END", ["string"]),
        ("double({0})", "CAST({0} AS DOUBLE)", ["int"]),
        ("double({0})", "CASE WHEN regexp_full_match({0}, " + NUMBER_TEXT + ") THEN TRY_CAST({0} AS DOUBLE) END",
         ["string"]),
    ],
    "string": [
        ("cast_string({0})", "CAST({0} AS VARCHAR)", ["int"]),
        ("cast_string({0})", "({0})", ["string"]),
    ],
    "bool": [
        ("cast_bool(cast_string({0}))", "({0})", ["bool"]),
        # 1, yes and true (in any case) are true, 0, no and false false; the
        # texts of P.s read so are let through (most rows would fail).
        ("CASE WHEN {0} IN ['yes', 'No', 'TRUE', '0', 'x'] THEN cast_bool({0}) END",
         "CASE WHEN {0} IN ('yes', 'No', 'TRUE', '0', 'x') THEN TRY_CAST(CASE WHEN lower({0}) IN ('1', 'yes', 'true') "
         "THEN 'true' WHEN lower({0}) IN ('0', 'no', 'false') THEN 'false' END AS BOOLEAN) END", ["string"]),
    ],
    # Texts read as dates and timestamps (days that are not in the calendar
    # among them): a row that does not read is null, as for numbers. A date
    # is read only from a text of four, two and two digits: the dialect
    # also reads shorter pieces ("00-02-29", a cut text, is in year 0),
    # which SQL refuses or holds before year 1.
    "date": [
        ("CASE WHEN regexp_full_match(trim({0}), " + DATE_TEXT + ") THEN date({0}) END", DATE_SQL, ["string"]),
    ],
    "timestamp": [
        ("timestamp({0})", TIMESTAMP_SQL, ["string"]),
    ],
}

# `x IN l` of a list property: true when an element equals x; else null
# when an element is null; else false. A null x gives null, a null list
# false (it is no list: x equals no value). NOT IN turns true and false.
def in_list_sql(negated):
    found, missing = ("FALSE", "TRUE") if negated else ("TRUE", "FALSE")
    return (f"(CASE WHEN ({{0}}) IS NULL THEN NULL WHEN ({{1}}) IS NULL THEN {missing} "
            f"WHEN list_contains({{1}}, {{0}}) THEN {found} "
            f"WHEN len(list_filter({{1}}, lambda e: e IS NULL)) > 0 THEN NULL ELSE {missing} END)")


IN_LIST_PROPS = {
    "bool": [
        ("({0} IN {1})", in_list_sql(False), ["int", "intlist"]),
        ("({0} NOT IN {1})", in_list_sql(True), ["int", "intlist"]),
        ("({0} IN {1})", in_list_sql(False), ["double", "dbllist"]),
        ("({0} IN {1})", in_list_sql(False), ["string", "strlist"]),
        ("({0} NOT IN {1})", in_list_sql(True), ["string", "strlist"]),
    ],
}

# Lists read at positions computed from the row: `l[i]` counts from 0,
# `list_extract` from 1, `list_slice(l, a, b)` takes a to b counted from 1.
# A subscript before the first or past the last element fails the
# statement, whatever the other rows hold (SQL: `error(...)` with
# INDEX_FAILS, which the runner expects tolv to fail on too); a slice whose
# bounds leave the list makes its row null (when every row of such a call
# is null so, the call fails instead and the run skips the case).
INDEX_FAILS = "tolv index out of bounds"


def index_sql(first):
    """SQL of `l[i]` (first = 0) or `list_extract(l, i)` (first = 1)."""
    return (f"(CASE WHEN ({{0}}) IS NULL OR ({{1}}) IS NULL THEN NULL "
            f"WHEN {{1}} >= {first} AND {{1}} - {first} < len({{0}}) THEN {{0}}[CAST({{1}} AS BIGINT) + {1 - first}] "
            f"ELSE error('{INDEX_FAILS}') END)")


LIST_INDEX = {
    "int": [
        ("{0}[{1}]", index_sql(0), ["intlist", "int"]),
        ("list_extract({0}, {1})", index_sql(1), ["intlist", "int"]),
        ("size(list_slice({0}, {1}, {2}))",
         "(CASE WHEN {1} >= 1 AND {1} <= len({0}) AND {2} >= {1} AND {2} <= len({0}) THEN {2} - {1} + 1 END)",
         ["intlist", "int", "int"]),
        ("list_sum(list_slice({0}, {1}, {2}))",
         "(CASE WHEN {1} >= 1 AND {1} <= len({0}) AND {2} >= {1} AND {2} <= len({0}) "
         "THEN coalesce(list_sum(list_slice({0}, CAST({1} AS BIGINT), {2})), 0) END)",
         ["intlist", "int", small_int(1, 4)]),
    ],
    "string": [
        ("{0}[{1}]", index_sql(0), ["strlist", "int"]),
    ],
}

# The rest of the catalogue's text, hash and list functions, and the other
# names of functions generated elsewhere. `head` and `tail` take the first
# and last n characters (one without n), as `left` and `right` do; `md5`
# and `sha256` give lower-case hexadecimal digests of the UTF-8 bytes;
# `encode` makes the bytes of a text (a Blob), which `octet_length` counts
# and `to_base64` writes; `split` cuts at every separator (no empty
# separator is generated). The `array_*` names, `list_cat` and `list_len`
# are the list functions under their other names: a null argument makes
# the call null (SQL reads a null list as empty and adds a null element).
def split_sep():
    return one_of("a", " ", ",", "b")


MORE_FNS = {
    "string": [
        ("head({0}, {1})", "left({0}, {1})", ["string", small_int(0, 4)]),
        ("tail({0}, {1})", "right({0}, {1})", ["string", small_int(0, 4)]),
        ("head({0})", "left({0}, 1)", ["string"]),
        ("tail({0})", "right({0}, 1)", ["string"]),
        ("md5({0})", "md5({0})", ["string"]),
        ("sha256({0})", "sha256({0})", ["string"]),
        ("to_base64(encode({0}))", "to_base64(encode({0}))", ["string"]),
        ("decode(from_base64(to_base64(encode({0}))))", "({0})", ["string"]),
        ("list_to_string('|', split({0}, {1}))", "array_to_string(string_split({0}, {1}), '|')",
         ["string", split_sep()]),
    ],
    "int": [
        ("octet_length(encode({0}))", "strlen({0})", ["string"]),
        ("size(split({0}, {1}))", "len(string_split({0}, {1}))", ["string", split_sep()]),
        ("list_len({0})", "len({0})", ["intlist"]),
        ("list_len(array_concat({0}, {1}))", concat_sql("len(list_concat({0}, {1}))"), ["intlist", "intlist"]),
        ("size(array_append({0}, {1}))", concat_sql("len(list_append({0}, {1}))"), ["intlist", "int"]),
        ("list_sum(array_slice({0}, 1, {1}))",
         "(CASE WHEN {1} <= len({0}) THEN coalesce(list_sum(list_slice({0}, 1, {1})), 0) END)",
         ["intlist", small_int(1, 2)]),
    ],
    "double": [
        ("ceiling({0})", "ceil({0})", ["double"]),
    ],
    "bool": [
        ("array_contains({0}, {1})", "list_contains({0}, {1})", ["intlist", int_const()]),
        ("array_has({0}, {1})", "list_contains({0}, {1})", ["strlist", text_const()]),
        ("md5({0}) = md5({1})", "(md5({0}) = md5({1}))", ["string", "string"]),
    ],
    "intlist": [
        ("list_cat({0}, {1})", concat_sql("list_concat({0}, {1})"), ["intlist", "intlist"]),
        # A list holding a null is no null argument.
        ("array_cat({0}, [{1}])", "(CASE WHEN ({0}) IS NOT NULL THEN list_concat({0}, [{1}]) END)", ["intlist", "int"]),
        ("array_push_back({0}, {1})", concat_sql("list_append({0}, {1})"), ["intlist", "int"]),
        ("array_push_front({0}, {1})", concat_sql("list_prepend({1}, {0})"), ["intlist", "int"]),
        ("array_prepend({0}, {1})", concat_sql("list_prepend({1}, {0})"), ["intlist", "int"]),
    ],
}

# String functions at the edges of their arguments. Counts are read as
# unsigned: a negative count of `left`, `right`, `head`, `tail` or the
# length of `substring` takes the whole rest of the text. An empty pattern
# of `replace` matches before every character and at the end, and `split`
# by the empty text cuts there too (an empty piece at both ends; the empty
# text gives two empty pieces). `split_part` by an index outside its
# pieces (0, negative, past the last) is the empty text. `array_extract`
# of a text picks one character: 0 and an empty text give the empty text,
# an index past the end the last character, a negative one counts from the
# end (the empty text before the first). `lpad` and `rpad` with a fill of
# two characters repeat it and cut it to the width. An empty text is
# contained in, begins and ends every text. SQL spells each rule out.
def char_at_sql(s, i):
    return (f"(CASE WHEN ({s}) IS NULL OR ({i}) IS NULL THEN NULL WHEN ({i}) = 0 OR length({s}) = 0 THEN '' "
            f"WHEN ({i}) > 0 THEN substring({s}, least({i}, length({s})), 1) "
            f"WHEN -({i}) <= length({s}) THEN substring({s}, length({s}) + ({i}) + 1, 1) ELSE '' END)")


STRING_EDGES = {
    "string": [
        ("left({0}, {1})", "({0})", ["string", small_int(-4, -1)]),
        ("right({0}, {1})", "({0})", ["string", small_int(-4, -1)]),
        ("head({0}, {1})", "({0})", ["string", small_int(-3, -1)]),
        ("tail({0}, {1})", "({0})", ["string", small_int(-3, -1)]),
        ("substring({0}, {1}, {2})", "substring({0}, {1})", ["string", small_int(1, 4), small_int(-3, -1)]),
        ("substring({0}, {1})", "substring({0}, {1})", ["string", small_int(3, 40)]),
        # Counts read from the rows, negative ones among them.
        ("left({0}, {1})", "(CASE WHEN ({1}) < 0 THEN ({0}) ELSE left({0}, CAST({1} AS BIGINT)) END)",
         ["string", "int"]),
        ("right({0}, {1})", "(CASE WHEN ({1}) < 0 THEN ({0}) ELSE right({0}, CAST({1} AS BIGINT)) END)",
         ["string", "int"]),
        ("substring({0}, {1}, {2})",
         "(CASE WHEN ({2}) < 0 THEN substring({0}, {1}) ELSE substring({0}, {1}, CAST({2} AS BIGINT)) END)",
         ["string", small_int(1, 3), "int"]),
        ("replace({0}, '', {1})",
         "(CASE WHEN ({0}) = '' THEN ({1}) ELSE ({1}) || array_to_string(string_split({0}, ''), {1}) || ({1}) END)",
         ["string", one_of("-", "", "xy")]),
        ("replace({0}, {1}, '')", "replace({0}, {1}, '')", ["string", "string"]),
        ("list_to_string('|', split({0}, ''))",
         "(CASE WHEN ({0}) = '' THEN '|' ELSE '|' || array_to_string(string_split({0}, ''), '|') || '|' END)",
         ["string"]),
        ("split_part({0}, {1}, {2})",
         "(CASE WHEN ({0}) IS NOT NULL AND ({1}) IS NOT NULL THEN '' END)",
         ["string", one_of(",", "a", " "), small_int(-2, 0)]),
        ("split_part({0}, {1}, {2})", "split_part({0}, {1}, {2})", ["string", one_of(",", "a", " "), small_int(2, 5)]),
        ("array_extract({0}, {1})", char_at_sql("{0}", "{1}"), ["string", small_int(-6, 8)]),
        ("lpad({0}, {1}, 'xy')",
         "(CASE WHEN strlen({0}) < {1} THEN left(repeat('xy', {1}), {1} - strlen({0})) || ({0}) "
         "ELSE decode(encode({0})[1:{1}], 'ignore') END)", ["string", small_int(0, 7)]),
        ("rpad({0}, {1}, 'xy')",
         "(CASE WHEN strlen({0}) < {1} THEN ({0}) || left(repeat('xy', {1}), {1} - strlen({0})) "
         "ELSE decode(encode({0})[1:{1}], 'ignore') END)", ["string", small_int(0, 7)]),
        ("repeat({0}, 0)", "(CASE WHEN ({0}) IS NOT NULL THEN '' END)", ["string"]),
        ("reverse({0})", "reverse({0})", ["string"]),
    ],
    "int": [
        ("size(split({0}, ''))", "(CASE WHEN ({0}) = '' THEN 2 ELSE length({0}) + 2 END)", ["string"]),
        ("size(replace({0}, {1}, {2}))",
         "(CASE WHEN ({1}) = '' THEN strlen({0}) + (length({0}) + 1) * strlen({2}) ELSE strlen(replace({0}, {1}, {2})) END)",
         ["string", "string", "string"]),
        ("size(split({0}, {1}))",
         "(CASE WHEN ({1}) IS NULL THEN NULL WHEN ({1}) <> '' THEN len(string_split({0}, {1})) "
         "WHEN ({0}) = '' THEN 2 ELSE length({0}) + 2 END)",
         ["string", "string"]),
    ],
    "bool": [
        ("contains({0}, '')", "(CASE WHEN ({0}) IS NOT NULL THEN TRUE END)", ["string"]),
        ("{0} STARTS WITH ''", "(CASE WHEN ({0}) IS NOT NULL THEN TRUE END)", ["string"]),
        ("{0} ENDS WITH ''", "(CASE WHEN ({0}) IS NOT NULL THEN TRUE END)", ["string"]),
        ("{0} CONTAINS {1}", "contains({0}, {1})", ["string", "string"]),
    ],
}

# Quantifiers and lambdas over lists that hold nulls: the list properties
# (null elements, empty and null lists) and lists of row values beside a
# null. A quantifier counts the elements whose predicate is true (a null
# predicate is not true): ANY one or more, NONE none, SINGLE exactly one,
# ALL every element and at least one. Over a null list each is false (SQL:
# the length of a null list is null). list_filter and list_transform of a
# null list give [].
def quant_sql(pred, test):
    return f"coalesce({test.format(n=f'len(list_filter({{0}}, lambda x: {pred}))')}, FALSE)"


ANY_SQL, NONE_SQL, SINGLE_SQL = "{n} > 0", "{n} = 0", "{n} = 1"
ALL_SQL = "({n} = len({{0}}) AND len({{0}}) > 0)"

LIST_QUANT = {
    "bool": [
        ("ANY(x IN {0} WHERE x > {1})", quant_sql("x > {1}", ANY_SQL), ["intlist", int_const()]),
        ("ALL(x IN {0} WHERE x >= {1})", quant_sql("x >= {1}", ALL_SQL), ["intlist", int_const()]),
        ("NONE(x IN {0} WHERE x = {1})", quant_sql("x = {1}", NONE_SQL), ["intlist", int_const()]),
        ("SINGLE(x IN {0} WHERE x < {1})", quant_sql("x < {1}", SINGLE_SQL), ["intlist", int_const()]),
        ("ANY(x IN {0} WHERE x IS NULL)", quant_sql("x IS NULL", ANY_SQL), ["intlist"]),
        ("ALL(x IN {0} WHERE x IS NOT NULL)", quant_sql("x IS NOT NULL", ALL_SQL), ["strlist"]),
        ("SINGLE(x IN {0} WHERE x < {1})", quant_sql("x < {1}", SINGLE_SQL), ["dbllist", dbl_const()]),
        ("ALL(x IN {0} WHERE x <> {1})", quant_sql("x <> {1}", ALL_SQL), ["dbllist", dbl_const()]),
        ("ANY(x IN {0} WHERE x STARTS WITH {1})", quant_sql("starts_with(x, {1})", ANY_SQL), ["strlist", text_const()]),
        ("NONE(x IN {0} WHERE size(x) > 1)", quant_sql("strlen(x) > 1", NONE_SQL), ["strlist"]),
        # A list of the row's values and a null: the null element's
        # predicate is null, so ALL never holds and NONE counts the rest.
        # The SQL still computes the values (a length never 0), as the
        # dialect does: a value that fails for every row fails the call.
        ("ALL(x IN [{0}, NULL, {1}] WHERE x > {2})", "(len([{0}, NULL, {1}]) = 0)", ["int", "int", int_const()]),
        ("NONE(x IN [{0}, NULL, {1}] WHERE x > {2})",
         "(len(list_filter([{0}, NULL, {1}], lambda x: x > {2})) = 0)", ["int", "int", int_const()]),
        ("SINGLE(x IN [NULL, {0}, {1}] WHERE x = {2})",
         "(len(list_filter([NULL, {0}, {1}], lambda x: x = {2})) = 1)", ["string", "string", text_const()]),
    ],
    "int": [
        ("size(list_filter({0}, x -> x IS NULL))",
         "len(coalesce(list_filter({0}, lambda x: x IS NULL), []::BIGINT[]))", ["intlist"]),
        ("size(list_filter({0}, x -> x > {1}))",
         "len(coalesce(list_filter({0}, lambda x: x > {1}), []::BIGINT[]))", ["intlist", int_const()]),
        ("size(list_transform({0}, x -> x + 1))", "len(coalesce({0}, []::BIGINT[]))", ["intlist"]),
        ("list_sum(list_filter({0}, x -> x > {1}))",
         "coalesce(list_sum(list_filter({0}, lambda x: x > {1})), 0)", ["intlist", int_const()]),
        ("size(list_filter({0}, x -> x IS NOT NULL))",
         "len(coalesce(list_filter({0}, lambda x: x IS NOT NULL), []::VARCHAR[]))", ["strlist"]),
        ("size(list_filter([{0}, NULL, {1}], x -> x IS NULL))",
         "len(list_filter([{0}, NULL, {1}], lambda x: x IS NULL))", ["int", "int"]),
    ],
}

# Folds by `list_reduce(l, init, acc -> body)`: the lambda's variable is
# the accumulator and the body's other variable the element (`acc -> acc +
# x`); a body of the accumulator alone (`acc -> acc + 1`) counts. The fold
# goes left to right from the initial value; a null element makes `+`, `-`
# and `*` null from there on; a null list gives null, an empty one the
# initial value. SQL: `list_reduce(l, lambda acc, x: ..., init)`, which folds
# the same way.
def reduce_init(kind):
    """A small constant initial value of the kind."""
    def draw(rng):
        if kind == "string":
            t = rng.choice(["", "z", "é"])
            return Expr(f"'{t}'", f"'{t}'", "string")
        if kind == "double":
            c = rng.choice([0.0, 1.5, -2.0])
            return Expr(repr(c), repr(c), "double")
        c = rng.choice([0, 1, -2, 10])
        return Expr(str(c), str(c), "int")
    return draw


def reduce_sql(body):
    return f"list_reduce({{0}}, lambda acc, x: {body}, {{1}})"


REDUCE_FNS = {
    "int": [
        ("list_reduce({0}, {1}, acc -> acc + x)", reduce_sql("acc + x"), ["intlist", reduce_init("int")]),
        ("list_reduce({0}, {1}, acc -> x - acc)", reduce_sql("x - acc"), ["intlist", reduce_init("int")]),
        ("list_reduce({0}, {1}, acc -> acc * x)", reduce_sql("acc * x"), ["intlist", reduce_init("int")]),
        ("list_reduce({0}, {1}, acc -> acc - x)", reduce_sql("acc - x"), ["intlist", reduce_init("int")]),
        # The accumulator alone: the initial value plus the number of elements.
        ("list_reduce({0}, {1}, acc -> acc + 1)", "(CASE WHEN ({0}) IS NOT NULL THEN {1} + len({0}) END)",
         ["intlist", reduce_init("int")]),
        ("list_reduce({0}, {1}, acc -> acc + 1)", "(CASE WHEN ({0}) IS NOT NULL THEN {1} + len({0}) END)",
         ["strlist", reduce_init("int")]),
        # A list of the row's values (nulls among them).
        ("list_reduce([{0}, {1}], {2}, acc -> acc + x)", "list_reduce([{0}, {1}], lambda acc, x: acc + x, {2})",
         ["int", "int", reduce_init("int")]),
        ("size(list_reduce({0}, {1}, acc -> acc + x))", f"strlen({reduce_sql('acc || x')})",
         ["strlist", reduce_init("string")]),
    ],
    "double": [
        ("list_reduce({0}, {1}, acc -> acc + x)", reduce_sql("acc + x"), ["dbllist", reduce_init("double")]),
        ("list_reduce({0}, {1}, acc -> x - acc)", reduce_sql("x - acc"), ["dbllist", reduce_init("double")]),
    ],
    "string": [
        ("list_reduce({0}, {1}, acc -> acc + x)", reduce_sql("acc || x"), ["strlist", reduce_init("string")]),
        ("list_reduce({0}, {1}, acc -> x + acc)", reduce_sql("x || acc"), ["strlist", reduce_init("string")]),
    ],
}

# Texts beyond ASCII: the trims remove every Unicode White_Space character
# (no-break spaces, the ideographic space, line and paragraph separators,
# NEL), not U+200B, which is no white space; positions and counts of
# `substring`, `left`, `right` and `array_extract` are characters; `split`,
# `split_part` and `replace` by separators of two to four bytes. The row's
# text is wrapped in such characters or led by letters of several bytes.
UNICODE_SPACE = "".join(chr(c) for c in (0x9, 0xA, 0xB, 0xC, 0xD, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002,
                                         0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                         0x2029, 0x202F, 0x205F, 0x3000))
UNICODE_SPACE_SQL = "'" + UNICODE_SPACE + "'"


def spaces():
    """A constant run of Unicode white space (now and then a U+200B, which
    no trim removes)."""
    def draw(rng):
        t = rng.choice(["\u00a0", "\u3000 ", "\u2003\u0085", "\u2028\t\u202f", "", "\u200b", "\u205f\u1680"])
        return Expr(f"'{t}'", f"'{t}'", "string")
    return draw


def wide_letters():
    """A constant of letters of two to four bytes."""
    return one_of("Ωé", "жЖ", "😀", "€a", "ǅı")


UNICODE_TEXT = {
    "string": [
        ("trim({1} + {0} + {2})", f"trim({{1}} || {{0}} || {{2}}, {UNICODE_SPACE_SQL})", ["string", spaces(), spaces()]),
        ("ltrim({1} + {0} + {2})", f"ltrim({{1}} || {{0}} || {{2}}, {UNICODE_SPACE_SQL})",
         ["string", spaces(), spaces()]),
        ("rtrim({1} + {0} + {2})", f"rtrim({{1}} || {{0}} || {{2}}, {UNICODE_SPACE_SQL})",
         ["string", spaces(), spaces()]),
        ("substring({1} + {0}, {2}, {3})", "substring({1} || {0}, {2}, {3})",
         ["string", wide_letters(), small_int(1, 4), small_int(0, 4)]),
        ("left({1} + {0}, {2})", "left({1} || {0}, {2})", ["string", wide_letters(), small_int(0, 4)]),
        ("right({0} + {1}, {2})", "right({0} || {1}, {2})", ["string", wide_letters(), small_int(0, 4)]),
        ("array_extract({1} + {0}, {2})", char_at_sql("{1} || {0}", "{2}"), ["string", wide_letters(), small_int(-5, 5)]),
        ("split_part({1} + {0}, {2}, {3})", "split_part({1} || {0}, {2}, {3})",
         ["string", wide_letters(), one_of("é", "Ж", "😀", "€"), small_int(1, 3)]),
        ("list_to_string('|', split({1} + {0}, {2}))", "array_to_string(string_split({1} || {0}, {2}), '|')",
         ["string", wide_letters(), one_of("é", "ж", "😀", "Ω")]),
        ("replace({1} + {0}, {2}, {3})", "replace({1} || {0}, {2}, {3})",
         ["string", wide_letters(), one_of("é", "Ж", "😀"), one_of("", "ß", "ab")]),
        ("upper({1} + {0})", "upper({1} || {0})", ["string", wide_letters()]),
        ("lower({1} + {0})", "lower({1} || {0})", ["string", wide_letters()]),
    ],
    "int": [
        ("size(trim({1} + {0} + {2}))", f"strlen(trim({{1}} || {{0}} || {{2}}, {UNICODE_SPACE_SQL}))",
         ["string", spaces(), spaces()]),
        ("size(substring({1} + {0}, {2}, {3}))", "strlen(substring({1} || {0}, {2}, {3}))",
         ["string", wide_letters(), small_int(1, 3), small_int(1, 4)]),
        ("size(split({1} + {0}, {2}))", "len(string_split({1} || {0}, {2}))",
         ["string", wide_letters(), one_of("é", "ж", "😀")]),
    ],
    "bool": [
        ("({1} + {0}) STARTS WITH {2}", "starts_with({1} || {0}, {2})", ["string", wide_letters(), one_of("Ω", "ж", "😀")]),
        ("({0} + {1}) ENDS WITH {2}", "ends_with({0} || {1}, {2})", ["string", wide_letters(), one_of("é", "Ж", "a")]),
    ],
}

FAMILIES = {"string_fns": STRING_FNS, "numeric_fns": NUMERIC_FNS, "date_fns": DATE_FNS, "list_fns": LIST_FNS,
            "list_props": LIST_PROPS, "typed_props": TYPED_FNS, "list_more": LIST_MORE,
            "nested_props": NESTED_FNS, "narrow_props": NARROW_FNS, "map_props": MAP_FNS,
            "union_props": UNION_FNS, "regex_fns": REGEX_FNS, "string_more": STRING_MORE, "math_more": MATH_MORE,
            "date_more": DATE_MORE, "text_casts": TEXT_CASTS, "in_list_props": IN_LIST_PROPS,
            "list_index": LIST_INDEX, "more_fns": MORE_FNS, "string_edges": STRING_EDGES,
            "list_quant": LIST_QUANT, "reduce_fns": REDUCE_FNS, "unicode_text": UNICODE_TEXT}


def const_nonzero(rng):
    c = rng.choice([-2.0, 0.5, 4.0, -0.75])
    return Expr(repr(c), repr(c), "double")


class ExprGen:
    """Random expressions over the bound variables.

    `features` holds the enabled switches (see KINDS in queries.py):
    `mixed_arith` lets arithmetic mix Int64 and Double, `mixed_compare` lets
    a comparison do so, `case_expr` allows CASE, `float_div_zero` allows a
    Double division by 0.0, `params` writes some constants as parameters.
    `no_dates_of` names variables whose date properties must not be read."""

    def __init__(self, rng, variables, features, no_dates_of=(), params=None, big=False, notes=None):
        self.rng = rng
        self.vars = list(variables)
        self.features = features
        self.no_dates_of = set(no_dates_of)
        self.params = params  # a dict to add parameters to, when "params" is on
        self.families = [f for f in FAMILIES if f in features]
        self.big = big  # a large graph: no range() over its values (ids reach thousands)
        self.exact = False  # no constant of graph.FAR_POOLS (an exact sum of squares is wanted)
        # What the query's columns hold beyond their types: "mixed_kinds"
        # when a column may mix number kinds (COPY TO types such a column
        # by its first value and refuses the others).
        self.notes = set() if notes is None else notes

    # -- leaves ------------------------------------------------------------
    def prop(self, kind):
        options = []
        for v in self.vars:
            if not v.table:
                if v.type == kind:
                    options.append(Expr(v.name, v.ref(None), kind, frozenset([v.name])))
                if v.type == "struct" and kind in STRUCT_FIELDS:
                    # A field of a struct handed on by WITH.
                    field = STRUCT_FIELDS[kind]
                    options.append(Expr(f"{v.name}.{field}", f"({v.ref(None)}).{field}", kind, frozenset([v.name])))
                continue
            for prop, ptype in v.props().items():
                if ptype in TYPED and "typed_props" not in self.features:
                    continue
                if ptype in NESTED and "nested_props" not in self.features:
                    continue
                if ptype in NARROW and "narrow_props" not in self.features:
                    continue
                if ptype in MAPS and "map_props" not in self.features:
                    continue
                if ptype == "union" and "union_props" not in self.features:
                    continue
                if ptype == kind and not (kind == "date" and v.name in self.no_dates_of):
                    options.append(Expr(f"{v.name}.{prop}", v.ref(prop), kind, frozenset([v.name])))
                if ptype == "struct" and "nested_props" in self.features and kind in STRUCT_FIELDS:
                    # A field of the struct property, read as a property.
                    field = STRUCT_FIELDS[kind]
                    options.append(Expr(f"{v.name}.{prop}.{field}", f"{v.ref(prop)}.{field}", kind,
                                        frozenset([v.name])))
        return self.rng.choice(options) if options else None

    def leaf(self, kind):
        if "null_literals" in self.features and kind in NULL_SQL and self.rng.random() < 0.05:
            # A bare NULL where a value of the kind stands (SQL: a typed
            # null; DuckDB types `date_part` of a constant null date as a
            # Double, so a null date or timestamp comes from a subquery).
            sql = f"CAST(NULL AS {NULL_SQL[kind]})"
            sql = f"(SELECT {sql})" if kind in ("date", "timestamp") else sql
            if self.params is not None and self.rng.random() < 0.3:
                # Or a $parameter holding None.
                name = f"p{len(self.params)}"
                self.params[name] = None
                return Expr(f"${name}", sql, kind)
            return Expr("NULL", sql, kind)
        if kind != "bool" and self.rng.random() < 0.7:
            found = self.prop(kind)
            if found:
                return found
        if kind == "interval":
            cypher, sql = self.rng.choice(INTERVAL_CONSTS)
            return Expr(cypher, sql, kind)
        if kind in MAPS:
            # No literal writes a map value: a property, or else null.
            return self.prop(kind) or Expr("NULL", f"CAST(NULL AS {SQL_MAP[kind]})", kind)
        if kind == "union":
            # A literal is no union (it compares unequal to one): a property, or else null.
            return self.prop(kind) or Expr("NULL", f"CAST(NULL AS {UNION_SQL})", kind)
        if kind == "bool":
            if "typed_props" in self.features and self.rng.random() < 0.3:
                found = self.prop("bool")
                if found:
                    return found
                if self.params is not None:
                    return self.param("bool")
            return self.compare(0)
        if self.params is not None and (kind in ("int", "double", "string") or kind in NARROW) \
                and self.rng.random() < 0.3:
            return self.param(kind)
        if self.params is not None and (kind in LISTS or kind in ("struct", "date", "timestamp")) \
                and self.rng.random() < 0.3:
            return self.composite_param(kind)
        if "far_values" in self.features and kind in FAR_POOLS and not self.exact and self.rng.random() < 0.3:
            value = self.rng.choice(FAR_DOUBLE_CONSTS if kind == "double" else FAR_POOLS[kind])
            return Expr(literal(value, kind), sql_literal(value, kind), kind)
        if "text_escapes" in self.features and kind == "string" and self.rng.random() < 0.4:
            return escape_const(self.rng)
        return const(self.rng, kind)

    def param(self, kind):
        """A $parameter holding a constant of the kind (an Int64 or a
        Double for the narrow kinds)."""
        value = self.rng.choice([v for v in POOLS[kind] if kind not in NARROW_INTS or v <= INT64_MAX])
        if "far_values" in self.features and kind in ("string", "double") and not self.exact \
                and self.rng.random() < 0.3:
            value = self.rng.choice(FAR_DOUBLE_CONSTS if kind == "double" else FAR_POOLS[kind])
        elif "text_escapes" in self.features and kind == "string" and self.rng.random() < 0.4:
            value = self.rng.choice(ESCAPE_TEXTS)
        name = f"p{len(self.params)}"
        self.params[name] = value
        return Expr(f"${name}", sql_literal(value, kind), literal_kind(kind) if kind in NARROW else kind)

    def composite_param(self, kind):
        """A $parameter of a list (nulls among its elements, -0.0 and
        halves among its Doubles, texts that need quoting), of a struct
        (Python dict, null fields), or a date or timestamp passed as its
        text and read by `date` / `timestamp` (a Python date is refused)."""
        value = self.rng.choice(POOLS[kind])
        name = f"p{len(self.params)}"
        if kind == "date":
            self.params[name] = value.isoformat()
            return Expr(f"date(${name})", sql_literal(value, kind), kind)
        if kind == "timestamp":
            self.params[name] = value.isoformat(sep=" ")
            return Expr(f"timestamp(${name})", sql_literal(value, kind), kind)
        if kind == "dbllist" and value and self.rng.random() < 0.3:
            value = value + [-0.0]
        self.params[name] = [v for v in value] if kind in LISTS else dict(value)
        return Expr(f"${name}", sql_literal(value, kind), kind)

    # -- composites --------------------------------------------------------
    def gen(self, kind, depth=2):
        rng = self.rng
        if "nested_props" in self.features and rng.random() < (0.3 if kind in NESTED else 0.05):
            found = self.function(kind, depth, families=["nested_props"])
            if found:
                return found
        if "map_props" in self.features and rng.random() < (0.3 if kind in MAPS else 0.04):
            found = self.function(kind, depth, families=["map_props"])
            if found:
                return found
        for family in ("regex_fns", "string_more", "math_more", "date_more", "text_casts", "in_list_props",
                       "list_index", "more_fns", "string_edges", "reduce_fns", "unicode_text"):
            # Folds come at half the rate: they stand in a tenth of the
            # queries at the others' rate.
            if family in self.features and depth > 0 and rng.random() < (0.03 if family == "reduce_fns" else 0.06):
                found = self.function(kind, depth, families=[family])
                if found:
                    return found
        if kind == "union" and rng.random() < 0.2:
            found = self.function(kind, depth, families=["union_props"])
            if found:
                return found
        if depth <= 0 or rng.random() < 0.35 or kind in LISTS or kind in NESTED or kind in NARROW or kind in MAPS \
                or kind == "union":
            return self.leaf(kind)
        if kind == "bool":
            return self.boolean(depth)
        if self.families and rng.random() < 0.25:
            found = self.function(kind, depth)
            if found:
                return found
        choice = rng.random()
        if kind in NUMERIC:
            if choice < 0.45:
                return self.arith(kind, depth)
            if choice < 0.55:
                inner = self.gen(kind, depth - 1)
                return self.wrap(f"abs({inner.cypher})", f"abs({inner.sql})", kind, inner)
            if choice < 0.62 and kind == "int":
                inner = self.gen("string", depth - 1)
                # `size` counts bytes.
                return self.wrap(f"size({inner.cypher})", f"strlen({inner.sql})", kind, inner)
            if choice < 0.66 and kind == "int":
                inner = self.gen("int", depth - 1)
                return self.wrap(f"sign({inner.cypher})", f"sign({inner.sql})", kind, inner)
            if choice < 0.66 and kind == "double":
                inner = self.gen("double", depth - 1)
                fn = rng.choice(["floor", "ceil", "round"])
                return self.wrap(f"{fn}({inner.cypher})", f"{fn}({inner.sql})", kind, inner)
        if kind == "string":
            if choice < 0.3:
                a, b = self.gen("string", depth - 1), self.gen("string", depth - 1)
                return self.wrap(f"({a.cypher} + {b.cypher})", f"({a.sql} || {b.sql})", kind, a, b)
            if choice < 0.45:
                inner = self.gen("string", depth - 1)
                fn = rng.choice(["upper", "lower"])
                return self.wrap(f"{fn}({inner.cypher})", f"{fn}({inner.sql})", kind, inner)
            if choice < 0.6:
                inner = self.gen("string", depth - 1)
                start, length = rng.randint(1, 3), rng.randint(0, 3)
                return self.wrap(f"substring({inner.cypher}, {start}, {length})",
                                 f"substring({inner.sql}, {start}, {length})", kind, inner)
            if choice < 0.7:
                inner = self.gen("string", depth - 1)
                n = rng.randint(0, 3)
                fn, args = rng.choice([("left", f", {n}"), ("right", f", {n}"), ("reverse", ""), ("trim", ""),
                                       ("replace", ", 'a', 'zz'"), ("lpad", ", 5, '*'"), ("rpad", ", 5, '-'")])
                return self.wrap(f"{fn}({inner.cypher}{args})", sql_string_fn(fn, inner.sql, args), kind, inner)
        if choice < 0.72:
            # Now and then a chain of three or four arguments.
            parts = [self.gen(kind, depth - 1) for _ in range(2 if rng.random() < 0.7 else rng.randint(3, 4))]
            return self.wrap(f"coalesce({', '.join(p.cypher for p in parts)})",
                             f"coalesce({', '.join(p.sql for p in parts)})", kind, *parts)
        if choice < 0.82 and "case_expr" in self.features and "case_forms" in self.features and rng.random() < 0.5:
            return self.case_form(kind, depth)
        if choice < 0.82 and "case_expr" in self.features:
            cond, a, b = self.gen("bool", depth - 1), self.gen(kind, depth - 1), self.gen(kind, depth - 1)
            return self.wrap(f"CASE WHEN {cond.cypher} THEN {a.cypher} ELSE {b.cypher} END",
                             f"CASE WHEN {cond.sql} THEN {a.sql} ELSE {b.sql} END", kind, cond, a, b)
        return self.leaf(kind)

    def function(self, kind, depth, families=None):
        """A call of one more scalar function of the enabled families
        (`string_fns`, `numeric_fns`, `date_fns`, `list_fns`, ...) or of the
        given ones, or None."""
        rng = self.rng
        options = [f for family in (families or self.families) for f in FAMILIES[family].get(kind, [])
                   if not (self.big and "range(" in f[0])]
        if not options:
            return None
        cypher, sql, arg_kinds = rng.choice(options)
        args = [self.gen(k, depth - 1) if isinstance(k, str) else k(rng) for k in arg_kinds]
        if ("range(" in cypher or "list_reduce(" in cypher) and any(may_reach_int64_bounds(a) for a in args):
            # A range between values near the Int64 bounds has more elements
            # than a list holds; a fold of them wraps (SQL fails).
            return None
        if cypher.startswith("date_add('day'") and any(may_reach_int64_bounds(a) for a in args):
            # A day count near the Int64 bounds lies past the dates' range:
            # the dialect fails the statement ("year was not in range"), SQL
            # its cast of the count to an INTEGER.
            return None
        return self.wrap(cypher.format(*(a.cypher for a in args)), sql.format(*(a.sql for a in args)),
                         kind, *args)

    def case_form(self, kind, depth):
        """CASE with a subject (compared with each WHEN value by `=`: a null
        subject or value matches no branch), or searched with several
        branches; the first branch that holds gives the value, none: the
        ELSE value, or null without ELSE."""
        rng = self.rng
        parts = []
        if rng.random() < 0.5:
            subject_kind = rng.choice(["int", "string", "date"]
                                      + (["timestamp", "bool"] if "typed_props" in self.features else []))
            subject = self.gen(subject_kind, depth - 1) if subject_kind != "bool" else self.leaf("bool")
            if "narrow_props" in self.features and rng.random() < 0.25:
                # A narrow or unsigned subject: it matches WHEN values of its own kind.
                subject = self.narrow_leaf() or subject
                subject_kind = subject.type if subject.type in NARROW else subject_kind
            whens = [self.leaf(subject_kind) if rng.random() < 0.3 else const(rng, subject_kind)
                     for _ in range(rng.randint(1, 3))]
            head_cypher, head_sql = f"CASE {subject.cypher}", f"CASE {subject.sql}"
            parts.append(subject)
        else:
            whens = [self.gen("bool", depth - 1) for _ in range(rng.randint(2, 3))]
            head_cypher, head_sql = "CASE", "CASE"
        results = [self.gen(kind, depth - 1) for _ in whens]
        parts += whens + results
        cypher = head_cypher + "".join(f" WHEN {w.cypher} THEN {r.cypher}" for w, r in zip(whens, results))
        if head_sql != "CASE" and subject.type in NARROW:
            # The subject matches a WHEN value of its own kind only: a
            # literal (an Int64 or a Double) never matches a narrow subject.
            whens = [w if w.vars and w.type == subject.type else Expr("NULL", "NULL", w.type) for w in whens]
        sql = head_sql + "".join(f" WHEN {w.sql} THEN {r.sql}" for w, r in zip(whens, results))
        if rng.random() < 0.5:
            other = self.gen(kind, depth - 1)
            parts.append(other)
            cypher += f" ELSE {other.cypher}"
            sql += f" ELSE {other.sql}"
        return self.wrap(cypher + " END", sql + " END", kind, *parts)

    @staticmethod
    def wrap(cypher, sql, kind, *parts):
        used = frozenset().union(*(p.vars for p in parts))
        return Expr(cypher, sql, kind, used)

    def arith(self, kind, depth):
        rng = self.rng
        op = rng.choice(["+", "-", "*", "/", "%"] if kind == "int" else ["+", "-", "*", "/"])
        left = self.gen(kind, depth - 1)
        if op in "/%":
            if kind == "int" and "int_div_column" in self.features and rng.random() < 0.3:
                # A divisor read from the rows: a row dividing by zero is
                # null (when every row of the call is null so, the call fails
                # and the run skips the case).
                right = self.gen("int", depth - 1)
                sql_op = "//" if op == "/" else "%"
                return self.wrap(f"({left.cypher} {op} {right.cypher})",
                                 f"(CASE WHEN ({right.sql}) = 0 THEN NULL ELSE ({left.sql}) {sql_op} ({right.sql}) END)",
                                 kind, left, right)
            if kind == "int":
                right = Expr(str(c := rng.choice([-3, -2, 2, 3, 5])), str(c), "int")
            elif "float_div_zero" in self.features and rng.random() < 0.3:
                right = Expr("0.0", "0.0", "double")
            else:
                right = Expr(repr(c := rng.choice([-2.0, 0.5, 4.0])), repr(c), "double")
            sql_op = "//" if kind == "int" and op == "/" else op
            return self.wrap(f"({left.cypher} {op} {right.cypher})", f"({left.sql} {sql_op} {right.sql})",
                             kind, left, right)
        if kind == "double" and "mixed_numbers" in self.features and rng.random() < 0.15 and depth > 1:
            # A Double beside a mixed number makes every row a Double.
            right = self.mixed(depth - 1)
        elif kind == "double" and "mixed_arith" in self.features and rng.random() < 0.4:
            right = self.gen("int", depth - 1)
        else:
            right = self.gen(kind, depth - 1)
        if rng.random() < 0.5:
            left, right = right, left
        return self.wrap(f"({left.cypher} {op} {right.cypher})", f"({left.sql} {op} {right.sql})", kind, left, right)

    def wide_int(self, depth=1):
        """Int64 arithmetic past the Int64 range: a value of the rows times,
        plus or minus a large constant (the result wraps around). Such values
        are kept out of other functions (the SQL side wraps them only here)."""
        rng = self.rng
        inner = self.gen("int", depth)
        c = rng.choice(WIDE_INTS)
        op = rng.choice(["+", "-", "*"])
        left, right = (inner.cypher, str(c)) if rng.random() < 0.5 else (str(c), inner.cypher)
        sql_left, sql_right = ((inner.sql, str(c)) if left == inner.cypher else (str(c), inner.sql))
        # Typed "wideint": a WITH value of it is never read as an int again.
        return self.wrap(f"({left} {op} {right})",
                         sql_wrap(f"CAST({sql_left} AS HUGEINT) {op} CAST({sql_right} AS HUGEINT)"), "wideint", inner)

    def wide_unary(self, depth=1):
        """`abs` or negation of wrapping Int64 arithmetic: `abs` of the least
        Int64 gives the greatest, its negation wraps to itself (SQL fails
        on both: spelled out)."""
        inner = self.wide_int(depth)
        least = "-9223372036854775808"
        if self.rng.random() < 0.5:
            return self.wrap(f"abs({inner.cypher})",
                             f"(CASE WHEN ({inner.sql}) = {least} THEN 9223372036854775807 ELSE abs({inner.sql}) END)",
                             "wideint", inner)
        return self.wrap(f"(-({inner.cypher}))",
                         f"(CASE WHEN ({inner.sql}) = {least} THEN ({inner.sql}) ELSE -({inner.sql}) END)",
                         "wideint", inner)

    def least_divided(self, depth=1):
        """The least Int64 divided, or taken modulo, by a divisor read from
        the rows: by -1 the quotient leaves the Int64 range, which makes the
        row null as a divisor 0 does (SQL: `% -1` is 0 there, and `// -1`
        fails)."""
        right = self.gen("int", depth)
        op = self.rng.choice(["/", "%"])
        least = "(-9223372036854775807 - 1)"
        sql_op = "//" if op == "/" else "%"
        return self.wrap(f"({least} {op} {right.cypher})",
                         f"(CASE WHEN ({right.sql}) = -1 THEN NULL WHEN ({right.sql}) = 0 THEN NULL "
                         f"ELSE {least} {sql_op} ({right.sql}) END)", "wideint", right)

    def mixed(self, depth=1):
        """A number whose kind differs by row: CASE or coalesce with an
        Int64 and a Double branch (each row keeps its branch's kind; SQL
        makes them all DOUBLE). Typed "mixed": it stands where any number
        may (comparisons, arithmetic with a Double, aggregates, keys), never
        as the argument of a function that takes one kind only."""
        rng = self.rng
        self.notes.add("mixed_kinds")
        a, b = self.gen("int", depth - 1), self.gen("double", depth - 1)
        if rng.random() < 0.5:
            a, b = b, a
        form = rng.random()
        if form < 0.4:
            cond = self.gen("bool", depth - 1)
            return self.wrap(f"CASE WHEN {cond.cypher} THEN {a.cypher} ELSE {b.cypher} END",
                             f"CASE WHEN {cond.sql} THEN {a.sql} ELSE {b.sql} END", "mixed", cond, a, b)
        if form < 0.7:
            # No ELSE: a row that meets no condition is null.
            c1, c2 = self.gen("bool", depth - 1), self.gen("bool", depth - 1)
            return self.wrap(f"CASE WHEN {c1.cypher} THEN {a.cypher} WHEN {c2.cypher} THEN {b.cypher} END",
                             f"CASE WHEN {c1.sql} THEN {a.sql} WHEN {c2.sql} THEN {b.sql} END", "mixed", c1, c2, a, b)
        return self.wrap(f"coalesce({a.cypher}, {b.cypher})", f"coalesce({a.sql}, {b.sql})", "mixed", a, b)

    def case_kinds(self, depth=1):
        """CASE whose branches are of different kinds (an Int64, a text, a
        date): each row keeps its branch's kind, a row that takes no branch
        is null. SQL casts each branch into one UNION, whose rows come back
        as their member's value. Typed "kinds": returned, made DISTINCT,
        grouped and counted, never ordered or read by a function."""
        rng = self.rng
        self.notes.add("mixed_kinds")
        kinds = rng.sample(["int", "string", "date"], rng.randint(2, 3))
        branches = [self.gen(k, depth - 1) for k in kinds]
        conds = [self.gen("bool", depth - 1) for _ in kinds]
        has_else = rng.random() < 0.5
        whens = list(zip(conds, branches))[:-1] if has_else else list(zip(conds, branches))
        # A null value cast into the UNION keeps its member's tag (grouped
        # apart from another member's null): a null branch is written as
        # the UNION's own null. Each branch is cast to its member's type
        # first (SQL types some Int64 results UBIGINT).
        member_sql = {"int": "BIGINT", "string": "VARCHAR", "date": "DATE"}

        def member(b, kind):
            return (f"CASE WHEN ({b.sql}) IS NOT NULL THEN CAST(CAST({b.sql} AS {member_sql[kind]}) "
                    f"AS {KINDS_SQL}) END")
        cypher = "CASE" + "".join(f" WHEN {c.cypher} THEN {b.cypher}" for c, b in whens)
        sql = "CASE" + "".join(f" WHEN {c.sql} THEN {member(b, k)}" for (c, b), k in zip(whens, kinds))
        if has_else:
            cypher += f" ELSE {branches[-1].cypher}"
            sql += f" ELSE {member(branches[-1], kinds[-1])}"
        return self.wrap(cypher + " END", sql + " END", "kinds", *branches, *conds)

    def mixed_compare(self, depth):
        """A mixed number compared with a number of either kind, or with
        another mixed number; or IN a list of both kinds."""
        rng = self.rng
        a = self.mixed(depth)
        if rng.random() < 0.2:
            items = [self.gen(rng.choice(NUMERIC), 0) for _ in range(rng.randint(1, 3))]
            # SQL's IN makes a list mixing kinds all DOUBLE: each item on its own.
            any_sql = " OR ".join(f"(({a.sql}) = ({i.sql}))" for i in items)
            nulls = " OR ".join(f"(({i.sql}) IS NULL)" for i in items)
            return self.wrap(f"{a.cypher} IN [{', '.join(i.cypher for i in items)}]",
                             f"(CASE WHEN ({a.sql}) IS NULL THEN NULL WHEN {any_sql} THEN TRUE "
                             f"WHEN {nulls} THEN NULL ELSE FALSE END)", "bool", a, *items)
        b = self.mixed(depth) if rng.random() < 0.3 else self.gen(rng.choice(NUMERIC), depth - 1)
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
        if rng.random() < 0.5:
            a, b = b, a
        return self.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b)

    def compare(self, depth):
        rng = self.rng
        if "mixed_numbers" in self.features and rng.random() < 0.15 and depth > 0:
            return self.mixed_compare(depth)
        if "narrow_props" in self.features and rng.random() < 0.3:
            found = self.narrow_compare(depth)
            if found:
                return found
        kind = rng.choice(comparable(self.features) + (("bool",) if "typed_props" in self.features else ()))
        if kind == "bool":
            # Booleans order false before true; a side is a property or a constant.
            a, b = self.prop("bool") or const(rng, "bool"), (self.prop("bool") if rng.random() < 0.3 else None)
            b = b or const(rng, "bool")
            op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
            return self.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b)
        a = self.leaf(kind) if depth <= 0 else self.gen(kind, depth - 1)
        if kind in NUMERIC and "mixed_compare" in self.features and rng.random() < 0.3:
            kind = "double" if kind == "int" else "int"
        b = self.leaf(kind) if depth <= 0 else self.gen(kind, depth - 1)
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
        if rng.random() < 0.5:
            a, b = b, a
        return self.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b)

    def boolean(self, depth):
        rng = self.rng
        if "nested_props" in self.features and rng.random() < 0.1:
            return self.function("bool", depth, families=["nested_props"])
        if "map_props" in self.features and rng.random() < 0.1:
            return self.function("bool", depth, families=["map_props"])
        if "union_props" in self.features and rng.random() < 0.05:
            return self.function("bool", depth, families=["union_props"])
        choice = rng.random()
        if choice < 0.35:
            return self.compare(depth)
        if choice < 0.5:
            a, b = self.gen("bool", depth - 1), self.gen("bool", depth - 1)
            op = rng.choice(["AND", "OR", "XOR"])
            sql = f"(({a.sql}) <> ({b.sql}))" if op == "XOR" else f"(({a.sql}) {op} ({b.sql}))"
            return self.wrap(f"({a.cypher} {op} {b.cypher})", sql, "bool", a, b)
        if choice < 0.58:
            a = self.gen("bool", depth - 1)
            return self.wrap(f"NOT ({a.cypher})", f"(NOT ({a.sql}))", "bool", a)
        if choice < 0.7:
            a = self.gen(rng.choice(COMPARABLE), depth - 1)
            neg = rng.random() < 0.5
            word = "IS NOT NULL" if neg else "IS NULL"
            return self.wrap(f"{a.cypher} {word}", f"(({a.sql}) {word})", "bool", a)
        if choice < 0.8 and "narrow_props" in self.features and rng.random() < 0.3:
            found = self.narrow_in()
            if found:
                return found
        if choice < 0.8:
            kind = rng.choice(["int", "string"]
                              + (["double", "date", "timestamp", "bool"] if "typed_props" in self.features else []))
            a = self.gen(kind, depth - 1) if kind != "bool" else self.prop("bool")
            if a is None:
                kind, a = "int", self.gen("int", depth - 1)
            items = [const(rng, kind) for _ in range(rng.randint(1, 3))]
            sql = f"(({a.sql}) IN ({', '.join(i.sql for i in items)}))"
            if rng.random() < 0.15:
                items.append(Expr("NULL", "NULL", kind))
                # A list holding NULL is true on a match and null otherwise.
                # DuckDB 2.0.1 drops such an IN beside an equality on a
                # primary key (`id = 2 AND id IN (5, NULL)` keeps row 2), so
                # the SQL side spells it as that CASE.
                sql = f"(CASE WHEN {sql} THEN TRUE END)"
            return self.wrap(f"{a.cypher} IN [{', '.join(i.cypher for i in items)}]", sql, "bool", a)
        if choice < 0.85:
            kind = rng.choice(comparable(self.features))
            a, lo, hi = self.gen(kind, depth - 1), self.leaf(kind), self.leaf(kind)
            return self.wrap(f"{a.cypher} BETWEEN {lo.cypher} AND {hi.cypher}",
                             between_sql(a, lo, hi), "bool", a, lo, hi)
        if choice < 0.88:
            a = self.gen("string", depth - 1)
            pattern = rng.choice(["a%", "%b", "_", "%", "_a%", "B"])
            # `%` and `_` match no line feed (none of these patterns spells one out).
            return self.wrap(f"{a.cypher} LIKE '{pattern}'",
                             f"((({a.sql}) LIKE '{pattern}') AND strpos({a.sql}, chr(10)) = 0)", "bool", a)
        if choice < 0.95:
            a, b = self.gen("string", depth - 1), self.leaf("string")
            word, fn = rng.choice([("STARTS WITH", "starts_with"), ("ENDS WITH", "ends_with"),
                                   ("CONTAINS", "contains")])
            return self.wrap(f"{a.cypher} {word} {b.cypher}", f"{fn}({a.sql}, {b.sql})", "bool", a, b)
        return self.function("bool", depth) or self.compare(depth)

    # -- narrow and unsigned integers, FLOAT ----------------------------------
    # The dialect computes with the integer kinds narrower than 64 bits as
    # Int64 and with FLOAT as DOUBLE: arithmetic, comparisons, IN, CASE and
    # coalesce read them so (the SQL side reads them as BIGINT and DOUBLE).
    # UINT64 keeps its own arithmetic: a UINT64 result, a row null (an error
    # when every row is so) past its range or beside a negative Int64 (but a
    # UINT64 minus a negative Int64 adds its magnitude); the SQL side spells
    # that out. Values that may leave the small pools are typed "wideint":
    # never read as an int again.
    def narrow_leaf(self, kinds=NARROW):
        """A property (or WITH value) of one of the kinds, or None."""
        kinds = list(kinds)
        self.rng.shuffle(kinds)
        for kind in kinds:
            found = self.prop(kind)
            if found:
                return found
        return None

    def narrow(self, depth=1):
        """A narrow value: a property of a narrow kind, arithmetic over it,
        or CASE and coalesce mixing kinds; None when no variable has one."""
        rng = self.rng
        leaf = self.narrow_leaf()
        if leaf is None or depth <= 0 or rng.random() < 0.4:
            return leaf
        if rng.random() < 0.6:
            return self.narrow_arith(leaf)
        if rng.random() < 0.25:
            return self.wrap(f"cast_int64({leaf.cypher})", cast_int64_sql(leaf), "wideint", leaf)
        # Floats mix with floats and Doubles, integers with integers.
        pool = ("float",) if leaf.type == "float" else tuple(NARROW_INTS)
        other = self.narrow_leaf(pool) if rng.random() < 0.6 else None
        if other is None:
            other = self.gen("double" if leaf.type == "float" else "int", 0)
        # Each row keeps its branch's kind: a FLOAT beside a FLOAT is a
        # FLOAT, beside a Double the kind differs by row ("mixed"); neither
        # goes where a function takes Doubles only (`ceil` refuses a FLOAT).
        kind = ("float" if other.type == "float" else "mixed") if leaf.type == "float" else "wideint"
        self.notes.add("mixed_kinds")
        if rng.random() < 0.5:
            return self.wrap(f"coalesce({leaf.cypher}, {other.cypher})", f"coalesce({leaf.sql}, {other.sql})",
                             kind, leaf, other)
        cond = self.gen("bool", 1)
        a, b = (leaf, other) if rng.random() < 0.5 else (other, leaf)
        return self.wrap(f"CASE WHEN {cond.cypher} THEN {a.cypher} ELSE {b.cypher} END",
                         f"CASE WHEN {cond.sql} THEN {a.sql} ELSE {b.sql} END", kind, cond, a, b)

    def narrow_arith(self, left):
        rng = self.rng
        op = rng.choice(["+", "-", "*", "/", "%"])
        if op in "/%":
            if left.type == "float":
                c = rng.choice([-2.0, 0.5, 4.0, -0.75])
                return self.wrap(f"({left.cypher} {op} {c!r})", f"({left.sql} {op} {c!r})", "double", left)
            # A UINT64 divides by positive Int64 values only.
            c = rng.choice([1, 2, 3, 7] if left.type == "uint64" else [-3, -2, 2, 3, 5, 1000])
            sql_op = "//" if op == "/" else "%"
            return self.wrap(f"({left.cypher} {op} {c})", f"({left.sql} {sql_op} {c})", "wideint", left)
        choice = rng.random()
        if choice < 0.35:
            right = self.narrow_leaf()
        elif choice < 0.6:
            right = self.gen("int", 0)
        elif choice < 0.75:
            right = self.gen("double", 0)
        else:
            right = narrow_const(rng, rng.choice(NARROW))
        right = right or self.gen("int", 0)
        if "uint64" == left.type == right.type and op == "*":
            op = "+"  # the product may pass SQL's HUGEINT
        if rng.random() < 0.5:
            left, right = right, left
        types = {left.type, right.type}
        cypher = f"({left.cypher} {op} {right.cypher})"
        if types & {"float", "double"}:
            # Computed in binary64, an integer converted first.
            return self.wrap(cypher, f"({left.sql} {op} {right.sql})", "double", left, right)
        if "uint64" in types:
            return self.wrap(cypher, uint64_sql(op, left, right), "wideint", left, right)
        return self.wrap(cypher, sql_wrap(f"CAST({left.sql} AS HUGEINT) {op} CAST({right.sql} AS HUGEINT)"),
                         "wideint", left, right)

    def narrow_other(self, kind):
        """What a narrow value of the kind is compared with: another narrow
        value, an Int64 or Double value, or a constant of the kind's pool."""
        rng = self.rng
        choice = rng.random()
        if choice < 0.3:
            found = self.narrow(0)
            if found:
                return found
        if choice < 0.5:
            return self.gen("int", 0)
        if choice < 0.65:
            return self.gen("double", 0)
        kind = kind if kind in NARROW else rng.choice(NARROW)
        return edge_const(rng, kind) if rng.random() < 0.4 else narrow_const(rng, kind)

    def narrow_compare(self, depth):
        rng = self.rng
        a = self.narrow(min(depth, 1))
        if a is None:
            return None
        if rng.random() < 0.15:
            lo, hi = self.narrow_other(a.type), self.narrow_other(a.type)
            return self.wrap(f"{a.cypher} BETWEEN {lo.cypher} AND {hi.cypher}",
                             between_sql(a, lo, hi), "bool", a, lo, hi)
        b = self.narrow_other(a.type)
        op = rng.choice(["=", "<>", "<", "<=", ">", ">="])
        if rng.random() < 0.5:
            a, b = b, a
        return self.wrap(f"{a.cypher} {op} {b.cypher}", f"({a.sql} {op} {b.sql})", "bool", a, b)

    def narrow_in(self):
        """A narrow property IN a list of Int64 and Double constants (its
        kind's pool among them)."""
        rng = self.rng
        a = self.narrow_leaf()
        if a is None:
            return None
        items = [narrow_const(rng, a.type) if rng.random() < 0.5
                 else edge_const(rng, a.type) if rng.random() < 0.5 else const(rng, rng.choice(["int", "double"]))
                 for _ in range(rng.randint(1, 3))]
        # Each item compared on its own: SQL's IN would make a list mixing
        # integers and Doubles all Doubles, where 2^63 - 1 meets 2^63.
        sql = "(" + " OR ".join(f"({a.sql}) = ({i.sql})" for i in items) + ")"
        if rng.random() < 0.15:
            items.append(Expr("NULL", "NULL", a.type))
            sql = f"(CASE WHEN {sql} THEN TRUE END)"
        return self.wrap(f"{a.cypher} IN [{', '.join(i.cypher for i in items)}]", sql, "bool", a)


def uint64_sql(op, left, right):
    """SQL of `+ - *` with a UINT64 operand (the other a UINT64 or an Int64):
    the exact result when it lies within UINT64's range and no Int64 operand
    is negative (a UINT64 minus a negative Int64 adds its magnitude); null
    otherwise, as the dialect makes a failed row."""
    result = f"(CAST({left.sql} AS HUGEINT) {op} CAST({right.sql} AS HUGEINT))"
    bad = [f"({side.sql}) < 0" for side in (left, right)
           if side.type != "uint64" and not (op == "-" and side is right)]
    guard = f"WHEN {' OR '.join(bad)} THEN NULL " if bad else ""
    return f"(CASE {guard}WHEN {result} BETWEEN 0 AND {UINT64_MAX} THEN {result} END)"


def cast_int64_sql(value):
    """SQL of `cast_int64` of a narrow value: a UINT64's 64 bits read as
    signed; a FLOAT truncated toward zero, saturating at the Int64 bounds."""
    if value.type == "uint64":
        return (f"CAST(CASE WHEN {value.sql} > {INT64_MAX} THEN {value.sql} - {UINT64_MAX + 1}"
                f" ELSE {value.sql} END AS BIGINT)")
    if value.type == "float":
        return (f"CAST(CASE WHEN {value.sql} >= 9223372036854775807.0 THEN 9223372036854775807"
                f" WHEN {value.sql} <= -9223372036854775808.0 THEN -9223372036854775808"
                f" ELSE CAST(trunc({value.sql}) AS BIGINT) END AS BIGINT)")
    return f"CAST({value.sql} AS BIGINT)"


def may_reach_int64_bounds(value):
    """Whether an Int64 value may reach the Int64 bounds though the pools
    hold small integers: it reads a map's value (P.mp holds both bounds) or
    casts a Double to an Int64 (an infinite one saturates at a bound; every
    such cast's SQL tests the upper bound as below)."""
    return "map_extract_value(" in value.sql or ">= 9223372036854775807.0 THEN 9223372036854775807" in value.sql
