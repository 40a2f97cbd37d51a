"""Random small property graphs, loaded into tolv and into DuckDB.

Schema (fixed names, random data):
  P(id INT64 key, a INT64, b DOUBLE, s STRING, d DATE, l INT64[], t BOOLEAN, ts TIMESTAMP,
    ls STRING[], st STRUCT(a INT64, b STRING), iv INTERVAL,
    i32 INT32, i16 INT16, i8 INT8, u8 UINT8, u16 UINT16, u32 UINT32, u64 UINT64, f FLOAT,
    mp MAP(STRING, INT64), u UNION(n INT64, s STRING))
  Q(id INT64 key, a INT64, s STRING)
  E(FROM P TO P, w INT64, x DOUBLE, m DOUBLE[], i16 INT16, u32 UINT32, f FLOAT, mm MAP(INT64, DOUBLE))
  F(FROM P TO Q, w INT64)
In DuckDB the nodes are tables P and Q; the edges are tables E(eid, src, dst,
w, x, m, i16, u32, f, mm) and F(eid, src, dst, w), where eid only tells parallel edges apart.

tolv receives the data by one CREATE per row, or by COPY from CSV or Parquet
files written here or by DuckDB (`Loading`); it may then checkpoint, close and reopen the
database (on disk) before the queries run. DuckDB reads the same rows from
Arrow tables.
"""
import csv
import datetime
import math
import os
import shutil
import struct
import tempfile
from dataclasses import dataclass

import pyarrow as pa
import pyarrow.parquet as pq

EPOCH = datetime.date(1970, 1, 1)

TOLV_SCHEMA = [
    ("CREATE NODE TABLE P(id INT64, a INT64, b DOUBLE, s STRING, d DATE, l INT64[], t BOOLEAN, ts TIMESTAMP, "
     "ls STRING[], st STRUCT(a INT64, b STRING), iv INTERVAL, "
     "i32 INT32, i16 INT16, i8 INT8, u8 UINT8, u16 UINT16, u32 UINT32, u64 UINT64, f FLOAT, mp MAP(STRING, INT64), "
     "u UNION(n INT64, s STRING), PRIMARY KEY(id))"),
    "CREATE NODE TABLE Q(id INT64, a INT64, s STRING, PRIMARY KEY(id))",
    "CREATE REL TABLE E(FROM P TO P, w INT64, x DOUBLE, m DOUBLE[], i16 INT16, u32 UINT32, f FLOAT, "
    "mm MAP(INT64, DOUBLE))",
    "CREATE REL TABLE F(FROM P TO Q, w INT64)",
]

DUCK_SCHEMA = [
    ("CREATE TABLE P(id BIGINT PRIMARY KEY, a BIGINT, b DOUBLE, s VARCHAR, d DATE, l BIGINT[], t BOOLEAN, ts TIMESTAMP, "
     "ls VARCHAR[], st STRUCT(a BIGINT, b VARCHAR), iv INTERVAL, "
     "i32 INTEGER, i16 SMALLINT, i8 TINYINT, u8 UTINYINT, u16 USMALLINT, u32 UINTEGER, u64 UBIGINT, f FLOAT, "
     "mp MAP(VARCHAR, BIGINT), u UNION(n BIGINT, s VARCHAR))"),
    "CREATE TABLE Q(id BIGINT PRIMARY KEY, a BIGINT, s VARCHAR)",
    "CREATE TABLE E(eid BIGINT, src BIGINT, dst BIGINT, w BIGINT, x DOUBLE, m DOUBLE[], i16 SMALLINT, u32 UINTEGER, "
    "f FLOAT, mm MAP(BIGINT, DOUBLE))",
    "CREATE TABLE F(eid BIGINT, src BIGINT, dst BIGINT, w BIGINT)",
]

# Property names and types of each table; the type names are the generator's.
COLUMNS = {
    "P": {"id": "int", "a": "int", "b": "double", "s": "string", "d": "date", "l": "intlist", "t": "bool",
          "ts": "timestamp", "ls": "strlist", "st": "struct", "iv": "interval",
          "i32": "int32", "i16": "int16", "i8": "int8", "u8": "uint8", "u16": "uint16", "u32": "uint32",
          "u64": "uint64", "f": "float", "mp": "strmap", "u": "union"},
    "Q": {"id": "int", "a": "int", "s": "string"},
    "E": {"w": "int", "x": "double", "m": "dbllist", "i16": "int16", "u32": "uint32", "f": "float", "mm": "dblmap"},
    "F": {"w": "int"},
}
# Rel table: (from table, to table).
RELS = {"E": ("P", "P"), "F": ("P", "Q")}

INTS = [-3, -1, 0, 1, 2, 2, 3, 5, 7]
DOUBLES = [-1.5, 0.0, 0.25, 0.5, 2.0, 2.0, 3.75, 10.5, 2.5, -0.5]
STRINGS = ["", "a", "ab", "abc", "b", "B", "ba", "zz", " b ", "é", "aÉb", "\tb",
           # CSV quoting and the dialect's escapes; a character of four bytes; a line break inside.
           "a,b", 'q"t', "it's", "x\\y", "😀x", "l\nm",
           # Pairs that differ in a space beside an escaped character (text_escapes).
           "it's  ok", "it's ok", "a\\  b", "a\\ b"]
DATES = [datetime.date(2020, 1, 5), datetime.date(2020, 1, 6), datetime.date(1999, 12, 31),
         datetime.date(2024, 2, 29), datetime.date(1970, 1, 1)]
BOOLS = [True, False, False]
# Microseconds matter: a fraction, a time before 1970 that is not midnight
# (its second is floored), midnight of a day among DATES, a leap day.
TIMESTAMPS = [datetime.datetime(2020, 1, 5, 10, 30, 0), datetime.datetime(2020, 1, 5, 10, 30, 0, 250000),
              datetime.datetime(2020, 1, 6), datetime.datetime(1969, 12, 31, 23, 59, 59, 500000),
              datetime.datetime(2024, 2, 29, 23, 59, 59, 999999), datetime.datetime(1999, 12, 31, 0, 0, 1, 7),
              datetime.datetime(1970, 1, 1)]
# Lists of numbers (typed list columns); a null element now and then.
INT_LISTS = [[], [1], [2, -1], [0, 3, 3], [5, None], [-3, 7, 1, 2], [2]]
DOUBLE_LISTS = [[], [0.5], [1.5, -2.0], [2.0, 2.0, 0.25], [None, 3.75], [10.5]]
# Lists of texts that need quoting in a list's text form (separators,
# quotes, brackets and parentheses, the word null, the empty text, spaces
# at the ends).
STRING_LISTS = [[], ["a"], ["b,c", None], ["it's", "", " b "], ["null"], ['q"t', "a", "a"],
                ["é", "[1]", "{k}", "p(q", ")"], [None], ["l\nm", "x\\y"], ["B", "zz", "ab"]]
LISTS = {"intlist": "int", "dbllist": "double", "strlist": "string"}  # list type: element type
SQL_ELEMENT = {"int": "BIGINT", "double": "DOUBLE", "string": "VARCHAR"}
# STRUCT(a INT64, b STRING): null fields, texts that need quoting, equal
# values in two rows.
STRUCTS = [{"a": 1, "b": "x"}, {"a": None, "b": None}, {"a": -3, "b": "it's"}, {"a": 2, "b": "a,b"},
           {"a": 0, "b": ""}, {"a": 5, "b": None}, {"a": None, "b": 'q"t'}, {"a": 2, "b": "x"}, {"a": 7, "b": "{b}"},
           {"a": 8, "b": "f(x"}, {"a": 1, "b": "x"}]
STRUCT_SQL = "STRUCT(a BIGINT, b VARCHAR)"
# With the switch `far_values`, some dates and timestamps of the rows and
# constants lie far from 1970: before it (negative day numbers, a time of day
# before 1970 that is not midnight), at the turns of centuries that are and
# are not leap years (100, 1600, 1900, 2100); weekdays at both ends of the
# ISO week. None before year 50: DuckDB hands dates before year 1 (which
# date_add reaches from them) over as texts.
FAR_DATES = [datetime.date(1969, 12, 31), datetime.date(1969, 12, 29), datetime.date(1900, 2, 28),
             datetime.date(1900, 3, 1), datetime.date(1600, 2, 29), datetime.date(100, 2, 28),
             datetime.date(1582, 10, 4), datetime.date(2100, 12, 31), datetime.date(1960, 1, 3),
             datetime.date(1969, 1, 1)]
FAR_TIMESTAMPS = [datetime.datetime(1969, 12, 31, 23, 59, 59, 999999), datetime.datetime(1900, 2, 28, 12, 0, 0, 1),
                  datetime.datetime(1600, 2, 29, 0, 0, 0, 500000), datetime.datetime(100, 3, 1, 0, 0, 0),
                  datetime.datetime(2100, 1, 1, 0, 0, 0, 1), datetime.datetime(1969, 1, 1, 0, 0, 1),
                  datetime.datetime(1960, 1, 3, 18, 45, 30, 123456)]
# Texts of characters of two and three bytes whose upper and lower case
# differ in byte size (ı and ſ upper-case to one byte, Ⱥ lower-cases to
# three), Cyrillic and Greek letters, a title-case letter (ǅ) and a
# character without case (€); texts of numbers, dates and timestamps (some
# not in the calendar) and Booleans (read by `text_casts`); texts of 37 and
# 300 bytes. Their case mappings are single characters, the same in the
# simple and the full Unicode mapping.
FAR_STRINGS = ["Ж€x", "ÅΩ", "ı", "Ⱥb", "ſa", "ǅ", "жЖ", "Ω", "€", "aıb",
               "42", "-7", "+3", "2.50", "007", "-0.5", "a text of more than sixteen bytes: ÅΩ", "ab" * 150,
               "2020-01-05", "1969-12-31", "2020-02-30", "1900-02-29", "2024-02-29", "2020-01-05 10:30:00",
               "1969-12-31 23:59:59.5", "yes", "No", "TRUE", "0"]
# Doubles near the ends of the range: the greatest, huge and tiny values,
# the least subnormal, and values that are not exact in decimal (their
# shortest text must read back to the same Double, in literals, CSV and casts).
# Huge ones are positive only: a sum meeting two of opposite signs would
# depend on the order of its rows.
FAR_DOUBLES = [1e308, 1.7976931348623157e308, 5e-324, -1e-300, 0.1, 1 / 3, 123456789.125, 9007199254740992.0,
               2.2250738585072014e-308]
# The constants among them: no huge ones (an aggregate over a row's value
# plus or minus a huge constant would meet both signs).
FAR_DOUBLE_CONSTS = [5e-324, -1e-300, 0.1, 1 / 3, 123456789.125, 2.2250738585072014e-308]
FAR_POOLS = {"date": FAR_DATES, "timestamp": FAR_TIMESTAMPS, "string": FAR_STRINGS, "double": FAR_DOUBLES}

# Intervals as (months, days, microseconds). SQL equality normalises (a
# month is 30 days, a day 24 hours), the dialect compares the three parts:
# no two of these are equal either way unless they are the same triple.
INTERVALS = [(0, 0, 0), (1, 2, 3), (0, 3, 0), (-12, 0, 14400000000), (0, -2, -3000000), (14, 0, 0), (0, 0, 1500000),
             (0, 3, 0)]


def float32(value):
    """The binary32 value nearest to a number, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


# The narrow and unsigned integer kinds and FLOAT (read by the switch
# `narrow_props`): each kind's least and greatest value, 0 and -1 where
# signed; binary32 values that are not exact in decimal (0.1, 0.3), one that
# rounds (16777217), the extremes, the least subnormal and -0.0.
INT_RANGES = {"int32": (-2 ** 31, 2 ** 31 - 1), "int16": (-2 ** 15, 2 ** 15 - 1), "int8": (-128, 127),
              "uint8": (0, 255), "uint16": (0, 2 ** 16 - 1), "uint32": (0, 2 ** 32 - 1), "uint64": (0, 2 ** 64 - 1)}
NARROW_INTS = {"int32": [-2147483648, 2147483647, 0, -1, 1, 7, -3, 5],
               "int16": [-32768, 32767, 0, -1, 2, 5],
               "int8": [-128, 127, 0, -1, 3, 1],
               "uint8": [0, 255, 1, 5, 128],
               "uint16": [0, 65535, 1, 7, 300],
               "uint32": [0, 4294967295, 1, 3, 2147483648],
               "uint64": [0, 18446744073709551615, 1, 5, 9223372036854775808, 9223372036854775807]}
FLOATS = [float32(v) for v in (0.1, -0.0, 0.0, 1.5, -2.5, 0.3, 16777217.0, 3.4028234663852886e38,
                               -3.4028234663852886e38, 1.401298464324817e-45, 2.0)]
NARROW = tuple(NARROW_INTS) + ("float",)
# The map properties P.mp MAP(STRING, INT64) and E.mm MAP(INT64, DOUBLE)
# (read by the switch `map_props`), as lists of (key, value) pairs: a map
# keeps its pairs in the order written, and two maps are equal when their
# pairs are, in order ({a=1, b=2} and {b=2, a=1} differ on both sides).
# Empty maps, null values, keys that need quoting in the map's text form
# (separators, `=`, quotes, brackets, parentheses, spaces at the ends, the
# word null, the empty text, a backslash, a line feed); no key twice.
STR_MAPS = [[], [("a", 1)], [("a", 1), ("b", 2)], [("b", 2), ("a", 1)], [("a", None), ("b", 3)],
            [("x y", 5), ("a,b", -1)], [("k=v", 0), ("[1]", 7), ("(p", 2), (")", None)],
            [('q"t', 1), ("it's", None), ("", 3)], [(" b ", 4), ("null", 8), ("A", 6)],
            [("é", 2), ("😀x", -3), ("{k}", 1)], [("big", 9223372036854775807), ("a", -9223372036854775808)],
            [("x\\y", 1), ("l\nm", 2)], [("a", 1)], [("b", None)]]
DBL_MAPS = [[], [(1, 0.5)], [(1, 2.5), (-3, None)], [(7, 0.5), (1, 2.5)], [(0, -1.5), (2, 10.5), (3, 0.25)],
            [(-9223372036854775808, 2.0)], [(1, 0.5)], [(5, None)]]
MAPS = {"strmap": ("string", "int"), "dblmap": ("int", "double")}  # map type: (key type, value type)
SQL_MAP = {"strmap": "MAP(VARCHAR, BIGINT)", "dblmap": "MAP(BIGINT, DOUBLE)"}


def plain_key(key):
    """Whether a key stands bare in the map's text form: not empty, not the
    word null, no separator, bracket, parenthesis or quote, no white space at
    its ends. COPY from Parquet takes a map column whose keys are all plain
    as it is, others key by key: a graph's P.mp holds plain keys only now
    and then, so both ways are read."""
    return (key != "" and key.lower() != "null" and key == key.strip() and not any(c in key for c in ',[]{}()=:"'))


PLAIN_STR_MAPS = [m for m in STR_MAPS if all(plain_key(k) for k, _ in m)]

# The union property P.u UNION(n INT64, s STRING) (read by the switch
# `union_props`), as (member, value, written as text). A value written into
# a union takes the first member that reads its text: an Int64 or a text
# of digits is n, any other text s ("7.5", "-", texts with commas or quotes).
# The texts are ones the union's text reading keeps as they are: not empty,
# not the word null, no white space at the ends, not in double quotes.
UNIONS = [("n", 7, False), ("n", 7, True), ("n", -3, False), ("n", 0, True), ("n", 9223372036854775807, False),
          ("s", "x", True), ("s", "a,b", True), ("s", "it's", True), ("s", "7.5", True), ("s", "é", True),
          ("s", "B", True), ("s", "-", True), ("s", "x", True)]
UNION_SQL = "UNION(n BIGINT, s VARCHAR)"
INT64_MAX = 2 ** 63 - 1
POOLS = {"int": INTS, "double": DOUBLES, "string": STRINGS, "date": DATES, "bool": BOOLS, "timestamp": TIMESTAMPS,
         "intlist": INT_LISTS, "dbllist": DOUBLE_LISTS, "strlist": STRING_LISTS, "struct": STRUCTS,
         "interval": INTERVALS, **NARROW_INTS, "float": FLOATS, "strmap": STR_MAPS, "dblmap": DBL_MAPS, "union": UNIONS}
ARROW_TYPES = {"int": pa.int64(), "double": pa.float64(), "string": pa.string(), "date": pa.date32(),
               "bool": pa.bool_(), "timestamp": pa.timestamp("us"),
               "intlist": pa.list_(pa.int64()), "dbllist": pa.list_(pa.float64()), "strlist": pa.list_(pa.string()),
               "struct": pa.struct([("a", pa.int64()), ("b", pa.string())]),
               "interval": pa.month_day_nano_interval(),
               "int32": pa.int32(), "int16": pa.int16(), "int8": pa.int8(), "uint8": pa.uint8(),
               "uint16": pa.uint16(), "uint32": pa.uint32(), "uint64": pa.uint64(), "float": pa.float32(),
               "strmap": pa.map_(pa.string(), pa.int64()), "dblmap": pa.map_(pa.int64(), pa.float64())}
# The kinds of the nested and interval properties P.ls, P.st and P.iv
# (read by the switch `nested_props`).
NESTED = ("strlist", "struct", "interval")


def literal(value, kind):
    """The dialect's literal for a value of the generator's type."""
    if value is None:
        return "NULL"
    if kind == "int" or kind in NARROW_INTS:
        return str(value)
    if kind in ("double", "float"):
        # The dialect's float literal has a point and no "+" in its exponent.
        mantissa, e, exponent = repr(float(value)).partition("e")
        return (mantissa if "." in mantissa else mantissa + ".0") + e + exponent.lstrip("+")
    if kind == "string":
        return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"
    if kind == "date":
        return f"date('{value.isoformat()}')"
    if kind == "timestamp":
        return f"timestamp('{value.isoformat(sep=' ')}')"
    if kind == "bool":
        return "true" if value else "false"
    if kind in LISTS:
        return "[" + ", ".join(literal(v, LISTS[kind]) for v in value) + "]"
    if kind == "struct":
        return f"{{a: {literal(value['a'], 'int')}, b: {literal(value['b'], 'string')}}}"
    if kind == "interval":
        # A text written into an INTERVAL property is read as an interval.
        return f"'{interval_text(value)}'"
    if kind in MAPS:
        # A map has no literal: a text written into a MAP property is read
        # in the map's text form.
        return literal(csv_text(value, kind), "string")
    if kind == "union":
        member, item, as_text = value
        return literal(str(item), "string") if as_text else literal(item, "int" if member == "n" else "string")
    raise ValueError(kind)


def interval_text(value):
    """The dialect's text form of an interval (months, days, microseconds)."""
    return f"{value[0]} months {value[1]} days {value[2]} us"


def sql_literal(value, kind):
    if value is None:
        return "NULL"
    if kind == "int" or kind in NARROW_INTS:
        return str(value)
    if kind == "float":
        # Read as text: DuckDB reads a long decimal literal as a DECIMAL,
        # whose conversion to DOUBLE may miss the nearest value.
        return f"CAST('{float(value)!r}' AS DOUBLE)"
    if kind == "double":
        # Typed: DuckDB reads -1.5 as a DECIMAL, and an Int64 0 times it is
        # a DECIMAL 0 where the dialect's Double product is -0.0 (whose sign
        # cot, atan2 and pow carry into an infinity's).
        return f"CAST('{float(value)!r}' AS DOUBLE)"
    if kind == "string":
        return "'" + value.replace("'", "''") + "'"
    if kind == "date":
        return f"DATE '{value.isoformat()}'"
    if kind == "timestamp":
        return f"TIMESTAMP '{value.isoformat(sep=' ')}'"
    if kind == "bool":
        return "TRUE" if value else "FALSE"
    if kind in LISTS:
        return f"CAST([{', '.join(sql_literal(v, LISTS[kind]) for v in value)}] AS {SQL_ELEMENT[LISTS[kind]]}[])"
    if kind == "struct":
        return f"CAST({{'a': {sql_literal(value['a'], 'int')}, 'b': {sql_literal(value['b'], 'string')}}} AS {STRUCT_SQL})"
    if kind == "interval":
        return f"(to_months({value[0]}) + to_days({value[1]}) + to_microseconds({value[2]}))"
    if kind in MAPS:
        key, item = MAPS[kind]
        pairs = ", ".join(f"{sql_literal(k, key)}: {sql_literal(v, item)}" for k, v in value)
        return f"CAST(MAP {{{pairs}}} AS {SQL_MAP[kind]})"
    if kind == "union":
        member, item, _ = value
        return f"CAST(union_value({member} := {sql_literal(item, 'int' if member == 'n' else 'string')}) AS {UNION_SQL})"
    raise ValueError(kind)


@dataclass(frozen=True)
class Loading:
    """How tolv receives a graph: `mode` "create" (a CREATE per row), "csv"
    or "parquet" (COPY from files); `reopen`: CHECKPOINT, close and open the
    database again (on disk) before the queries."""
    mode: str = "create"
    reopen: bool = False

    def __str__(self):
        return self.mode + (" then checkpoint and reopen" if self.reopen else "")


def csv_text(value, kind):
    """A CSV field: empty for null; lists in their literal form."""
    if value is None:
        return ""
    if kind in LISTS:
        return "[" + ", ".join("NULL" if v is None else csv_item(v, LISTS[kind]) for v in value) + "]"
    if kind == "struct":
        return f"{{a: {csv_item(value['a'], 'int')}, b: {csv_item(value['b'], 'string')}}}"
    if kind == "interval":
        return interval_text(value)
    if kind in MAPS:
        key, item = MAPS[kind]
        return "{" + ", ".join(f"{csv_item(k, key)}={csv_item(v, item)}" for k, v in value) + "}"
    if kind == "union":
        return str(value[1])
    if kind in ("double", "float"):
        return repr(float(value))
    if kind == "date":
        return value.isoformat()
    if kind == "timestamp":
        return value.isoformat(sep=" ")
    if kind == "bool":
        return "true" if value else "false"
    return str(value)


def csv_field(value, kind):
    """A CSV field of a node property. Inside quotes a backslash escapes
    the next character (COPY's default ESCAPE): the texts of lists of texts,
    of structs and of maps are always quoted (they hold quotes or commas),
    so their backslashes are doubled."""
    text = csv_text(value, kind)
    return text.replace("\\", "\\\\") if kind in ("strlist", "struct", "strmap") else text


def csv_item(value, kind):
    """An item of a list's or a struct's text form: texts in double quotes
    (doubled inside), so separators, brackets and the word null stay text."""
    if value is None:
        return "null"
    if kind == "string":
        return '"' + value.replace('"', '""') + '"'
    return csv_text(value, kind)


def duck_csv_safe(items):
    """A list of texts as COPY from a CSV file DuckDB wrote reads it back:
    DuckDB quotes an item holding separators, quotes, brackets or spaces
    (and the empty text and the word null) in single quotes with backslash
    escapes, a form the dialect's list text does not have: only plain items
    are kept."""
    if items is None:
        return None
    return [v for v in items if v is None or (v.isalnum() and v.lower() != "null")]


def csv_safe(value):
    """A text as COPY from CSV reads it back: trimmed, and null when empty
    or the word null (a CSV field cannot carry those texts)."""
    if value is None:
        return None
    value = value.strip()
    return None if value == "" or value.lower() == "null" else value


# Open tolv databases on disk: their folders, removed by `close_tolv`.
_FOLDERS = {}


def close_tolv(db):
    db.close()
    folder = _FOLDERS.pop(id(db), None)
    if folder:
        shutil.rmtree(folder, ignore_errors=True)


def reopen_tolv(tolv_module, db, conn):
    """CHECKPOINT, close and open again a database on disk: (Database,
    Connection). An in-memory database is handed back as it is."""
    folder = _FOLDERS.get(id(db))
    path = os.path.join(folder, "db") if folder else None
    if path is None or not os.path.isdir(path):
        return db, conn
    conn.execute("CHECKPOINT").get_all()
    conn.close()
    db.close()
    del _FOLDERS[id(db)]
    db = tolv_module.Database(path)
    _FOLDERS[id(db)] = folder
    return db, tolv_module.Connection(db)


class Graph:
    """Rows of every table: nodes as dicts, edges as (src, dst, props)."""

    def __init__(self, nodes, edges, loading=Loading()):
        self.nodes = nodes  # {"P": [dict], "Q": [dict]}
        self.edges = edges  # {"E": [(src, dst, dict)], "F": [...]}
        self.loading = loading
        # Set once a rolled-back case has deleted E edges: the edges put back
        # stand at the end of their nodes' adjacency lists from then on.
        self.edge_order_moved = False

    def ids(self, table):
        return [n["id"] for n in self.nodes[table]]

    def inexact_doubles(self):
        """Whether a Double property holds a value of FAR_DOUBLES."""
        far = set(FAR_DOUBLES)
        return (any(n.get("b") in far for n in self.nodes["P"])
                or any(p.get("x") in far for _, _, p in self.edges["E"]))

    def without_edges(self, rel, indices):
        """A copy without the edges of `rel` at the given indices."""
        edges = dict(self.edges)
        edges[rel] = [e for i, e in enumerate(self.edges[rel]) if i not in indices]
        return Graph(dict(self.nodes), edges, self.loading)

    def without_nodes(self, table, ids):
        """A copy without the nodes of `table` with the given ids, and their edges."""
        nodes = dict(self.nodes)
        nodes[table] = [n for n in self.nodes[table] if n["id"] not in ids]
        edges = {}
        for rel, (src_t, dst_t) in RELS.items():
            edges[rel] = [e for e in self.edges[rel]
                          if not (src_t == table and e[0] in ids) and not (dst_t == table and e[1] in ids)]
        return Graph(nodes, edges, self.loading)

    def without_property(self, table, index, prop):
        """A copy where one node's or edge's property is null."""
        if table in self.nodes:
            nodes = dict(self.nodes)
            nodes[table] = list(nodes[table])
            nodes[table][index] = {**nodes[table][index], prop: None}
            return Graph(nodes, dict(self.edges), self.loading)
        edges = dict(self.edges)
        edges[table] = list(edges[table])
        src, dst, props = edges[table][index]
        edges[table][index] = (src, dst, {**props, prop: None})
        return Graph(dict(self.nodes), edges, self.loading)

    def loaded_by(self, loading):
        """This graph as tolv receives it by `loading`: from CSV, texts
        trimmed and the empty text or the word null read as null; by CREATE,
        infinite Doubles and UINT64 values past the Int64 range as null (no
        literal writes them)."""
        nodes, edges = self.nodes, self.edges
        if loading.mode in ("csv", "duck_csv"):
            nodes = {t: [{k: csv_safe(v) if COLUMNS[t][k] == "string" else v for k, v in row.items()}
                         for row in rows] for t, rows in nodes.items()}
        if loading.mode == "duck_csv":
            nodes = {t: [{k: duck_csv_safe(v) if COLUMNS[t][k] == "strlist" else v for k, v in row.items()}
                         for row in rows] for t, rows in nodes.items()}
        if loading.mode == "create":
            nodes = {t: [{k: writable(v) for k, v in row.items()} for row in rows] for t, rows in nodes.items()}
            edges = {r: [(s, d, {k: writable(v) for k, v in p.items()}) for s, d, p in rows]
                     for r, rows in edges.items()}
        return Graph(nodes, edges, loading)

    def arrow(self, table, duck=False, as_text=()):
        """The rows of a table as an Arrow table: nodes by column; edges as
        (from, to, properties) for tolv, (eid, src, dst, properties) for DuckDB.
        Node columns of the kinds in `as_text` hold their CSV text form."""
        if table in self.nodes:
            rows = self.nodes[table]
            return pa.table({k: node_column([r.get(k) for r in rows], t, as_text, duck)
                             for k, t in COLUMNS[table].items()})
        rows = self.edges[table]
        ends = {"eid": list(range(len(rows))), "src": [r[0] for r in rows], "dst": [r[1] for r in rows]}
        if not duck:
            ends = {"from": ends["src"], "to": ends["dst"]}
        columns = {k: pa.array(v, pa.int64()) for k, v in ends.items()}
        columns.update({k: pa.array([r[2].get(k) for r in rows], ARROW_TYPES[t]) for k, t in COLUMNS[table].items()})
        return pa.table(columns)

    def write_files(self, folder, mode):
        """One file per table for COPY: {table: path}. Modes "csv" and
        "parquet" write with Python's csv and pyarrow; "duck_csv" and
        "duck_parquet" let DuckDB write the same rows (its own quoting, list
        texts, encodings and page layout)."""
        if mode.startswith("duck_"):
            return self.write_files_by_duckdb(folder, mode[len("duck_"):])
        paths = {}
        for table in list(self.nodes) + list(self.edges):
            path = os.path.join(folder, f"{table}.{mode}")
            if mode == "parquet":
                # Parquet has no type for intervals with months or days, nor
                # for unions: the dialect reads their text.
                pq.write_table(self.arrow(table, as_text=("interval", "union")), path)
            else:
                if table in self.nodes:
                    header = list(COLUMNS[table])
                    records = [[csv_field(r.get(k), COLUMNS[table][k]) for k in header] for r in self.nodes[table]]
                else:
                    header = ["from", "to"] + list(COLUMNS[table])
                    records = [[str(s), str(d)] + [csv_text(p.get(k), t) for k, t in COLUMNS[table].items()]
                               for s, d, p in self.edges[table]]
                with open(path, "w", newline="", encoding="utf-8") as f:
                    writer = csv.writer(f, lineterminator="\n")
                    writer.writerow(header)
                    writer.writerows(records)
            paths[table] = path
        return paths

    def write_files_by_duckdb(self, folder, fmt):
        import duckdb
        paths = {}
        conn = duckdb.connect()
        try:
            for table in list(self.nodes) + list(self.edges):
                path = os.path.join(folder, f"{table}.{fmt}")
                # DuckDB writes no negative interval to Parquet, and the
                # dialect reads neither its Parquet intervals (12 bytes) nor
                # its CSV texts of intervals (a clock part), structs (quoted
                # field names) and maps of texts (keys in single quotes with
                # backslash escapes): those go as the dialect's text. Its
                # text of a map of numbers (`{1=2.5, -3=NULL}`) is read as it is.
                # DuckDB writes a union to Parquet as a struct of its tag and
                # members, which the dialect does not read either; its CSV
                # text of a union is the member's text, as the dialect's.
                as_text = ("interval", "union") + (("struct", "strmap") if fmt == "csv" else ())
                conn.register("rows_out", self.arrow(table, as_text=as_text))
                # Small row groups: a scaled graph's file holds several.
                options = "FORMAT PARQUET, ROW_GROUP_SIZE 2048" if fmt == "parquet" else "FORMAT CSV, HEADER"
                conn.execute(f"COPY (SELECT * FROM rows_out) TO '{path}' ({options})")
                conn.unregister("rows_out")
                paths[table] = path
        finally:
            conn.close()
        return paths

    def tolv_statements(self):
        out = []
        for table in ("P", "Q"):
            for row in self.nodes[table]:
                props = ", ".join(f"{k}: {literal(v, COLUMNS[table][k])}" for k, v in row.items() if v is not None)
                out.append(f"CREATE (:{table} {{{props}}})")
        for rel, (src_t, dst_t) in RELS.items():
            for src, dst, props in self.edges[rel]:
                text = ", ".join(f"{k}: {literal(v, COLUMNS[rel][k])}" for k, v in props.items() if v is not None)
                body = f" {{{text}}}" if text else ""
                out.append(f"MATCH (u:{src_t} {{id: {src}}}), (v:{dst_t} {{id: {dst}}}) CREATE (u)-[:{rel}{body}]->(v)")
        return out

    def load_tolv(self, tolv_module):
        """A database holding this graph, loaded as `self.loading` says:
        (Database, Connection); close it with `close_tolv`."""
        loading = self.loading
        folder = tempfile.mkdtemp(prefix="tolv-difftest-db-") if loading.reopen or loading.mode != "create" else None
        path = os.path.join(folder, "db") if loading.reopen else ":memory:"
        try:
            db = tolv_module.Database(path)
            conn = tolv_module.Connection(db)
            for statement in TOLV_SCHEMA:
                conn.execute(statement).get_all()
            if loading.mode == "create":
                # On disk, one transaction: a commit per row would wait for the log's sync each time.
                statements = self.tolv_statements()
                if loading.reopen:
                    statements = ["BEGIN TRANSACTION"] + statements + ["COMMIT"]
                for statement in statements:
                    conn.execute(statement).get_all()
            else:
                paths = self.write_files(folder, loading.mode)
                for table in list(self.nodes) + list(self.edges):
                    conn.execute(f"COPY {table} FROM '{paths[table]}'").get_all()
            if loading.reopen:
                conn.execute("CHECKPOINT").get_all()
                conn.close()
                db.close()
                db = tolv_module.Database(path)
                conn = tolv_module.Connection(db)
        except BaseException:
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
            raise
        if folder:
            _FOLDERS[id(db)] = folder
        return db, conn

    def load_duckdb(self, duckdb_module):
        conn = duckdb_module.connect()
        # DuckDB 2.0.1 merges equal subqueries of one statement (the edge
        # views a pattern repeats) into wrong results: keep that rewrite off.
        conn.execute("SET disabled_optimizers = 'common_subplan'")
        # A run shares the machine: a runaway query fails instead of taking it.
        conn.execute("SET memory_limit = '4GB'")
        conn.execute("SET temp_directory = ''")  # and never spills to disk
        conn.execute("SET threads = 2")
        for statement in DUCK_SCHEMA:
            conn.execute(statement)
        for table in list(self.nodes) + list(self.edges):
            if self.nodes.get(table) or self.edges.get(table):
                conn.register("rows_in", self.arrow(table, duck=True))
                # A union arrives as its member's name and text (see node_column).
                unions = [f"CASE {k}.m WHEN 'n' THEN union_value(n := CAST({k}.v AS BIGINT)) "
                          f"WHEN 's' THEN union_value(s := {k}.v) END AS {k}"
                          for k, t in COLUMNS[table].items() if t == "union"]
                replace = f" REPLACE ({', '.join(unions)})" if unions else ""
                conn.execute(f"INSERT INTO {table} SELECT *{replace} FROM rows_in")
                conn.unregister("rows_in")
        return conn


def node_column(values, kind, as_text=(), duck=False):
    """An Arrow column of a node property: in its CSV text form when its
    kind is in `as_text`, intervals as month_day_nano (DuckDB's INTERVAL),
    unions for DuckDB as a struct of the member's name and text."""
    if kind in as_text:
        return pa.array([None if v is None else csv_field(v, kind) for v in values], pa.string())
    if kind == "union":
        assert duck, "a union goes to a file as its text"
        return pa.array([None if v is None else {"m": v[0], "v": str(v[1])} for v in values],
                        pa.struct([("m", pa.string()), ("v", pa.string())]))
    if kind == "interval":
        values = [None if v is None else (v[0], v[1], v[2] * 1000) for v in values]
    return pa.array(values, ARROW_TYPES[kind])


def random_value(rng, kind, null_rate=0.15):
    if rng.random() < null_rate:
        return None
    return rng.choice(POOLS[kind])


# Doubles that no literal can write: only a graph loaded by COPY holds them
# (a graph loaded by CREATE has nulls in their place). No NaN: `=` says
# NaN = NaN, but a join's keys never match a NaN, so an equality between two
# variables' properties gives either answer by the plan.
NON_FINITE = [math.inf, -math.inf]


def writable(value):
    """The value a literal can write: infinite Doubles and integers past the
    Int64 range (UINT64 values) have none."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, int) and not isinstance(value, bool) and value > INT64_MAX:
        return None
    return value


def random_graph(rng, negative_zero=False, scale=1, nonfinite=False, far_values=False):
    """A small graph: 0-9 P nodes, 0-5 Q nodes (times `scale`), parallel edges and self-loops.
    `nonfinite`: some Double and FLOAT properties are infinite; `far_values`:
    in one graph in two, some dates, timestamps, texts and Doubles come from
    FAR_POOLS and keys reach 0 and below."""
    def special(row, column):
        if nonfinite and row.get(column) is not None and rng.random() < 0.15:
            # Beside huge values, no -inf: their sum overflowing to +inf
            # or not would then depend on the order of the rows (NaN or -inf).
            row[column] = math.inf if far_values else rng.choice(NON_FINITE)

    def far(row, table):
        for column, kind in COLUMNS[table].items():
            if far_values and kind in FAR_POOLS and row.get(column) is not None and rng.random() < 0.3:
                row[column] = rng.choice(FAR_POOLS[kind])

    # One graph in two holds far values: the other half keeps the exact sums
    # that stddev and variance over Doubles need.
    far_values = far_values and rng.random() < 0.5
    nodes = {}
    plain_maps = rng.random() < 0.4
    sizes = {"P": rng.choice([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]) if rng.random() < 0.1 else rng.randint(3, 9),
             "Q": rng.randint(0, 5)}
    sizes = {t: n * scale for t, n in sizes.items()}
    for table, size in sizes.items():
        # Keys of a graph with far values reach 0 and below (the key index
        # orders negative keys before positive ones).
        low = -3 * size - 1 if far_values else 1
        ids = rng.sample(range(low, 3 * size + 2), size)
        rows = []
        for node_id in ids:
            row = {"id": node_id}
            for column, kind in COLUMNS[table].items():
                if column != "id":
                    row[column] = random_value(rng, kind)
            if negative_zero and table == "P" and row["b"] == 0.0 and rng.random() < 0.5:
                row["b"] = -0.0
            far(row, table)
            if table == "P":
                special(row, "b")
                special(row, "f")
                if plain_maps and row["mp"] is not None:
                    row["mp"] = rng.choice(PLAIN_STR_MAPS)
            rows.append(row)
        nodes[table] = rows
    edges = {}
    for rel, (src_t, dst_t) in RELS.items():
        srcs, dsts = [n["id"] for n in nodes[src_t]], [n["id"] for n in nodes[dst_t]]
        count = rng.randint(len(srcs) // 2, 2 * len(srcs) + 3) if srcs and dsts else 0
        rows = []
        for _ in range(count):
            props = {k: random_value(rng, kind) for k, kind in COLUMNS[rel].items()}
            far(props, rel)
            if rel == "E":
                special(props, "x")
                special(props, "f")
            rows.append((rng.choice(srcs), rng.choice(dsts), props))
        edges[rel] = rows
    return Graph(nodes, edges)
