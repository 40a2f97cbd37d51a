"""Normal forms of result cells and the comparisons of two results."""
import datetime
import decimal
import math

from .graph import EPOCH

EPOCH_TIME = datetime.datetime(1970, 1, 1)

REL_TOL = 1e-9
ABS_TOL = 1e-9


def cell(value):
    """A comparable form of one cell: dates as days since 1970-01-01 and
    timestamps as microseconds since then (the binding hands them over as
    numbers), booleans kept apart from
    numbers, lists (from collect) sorted, since their order is not defined,
    structs as their fields in order."""
    if value is None:
        return None
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, datetime.datetime):
        # tolv hands timestamps over as microseconds since 1970-01-01 00:00:00.
        return ("num", (value - EPOCH_TIME) // datetime.timedelta(microseconds=1))
    if isinstance(value, datetime.date):
        return ("num", (value - EPOCH).days)
    if isinstance(value, decimal.Decimal):
        return ("num", float(value))
    if isinstance(value, (int, float)):
        return ("num", value)
    if isinstance(value, str):
        return ("str", value)
    if isinstance(value, (list, tuple)):
        return ("list", tuple(sorted((cell(v) for v in value), key=sort_key)))
    if isinstance(value, dict):
        # A struct: its fields in their declared order.
        return ("struct", tuple((k, cell(v)) for k, v in value.items()))
    return ("other", repr(value))


def sort_key(c):
    """A total order over normal forms; floats rounded so that values within
    the tolerance of each other sort side by side."""
    if c is None:
        return (0,)
    tag, v = c
    if tag == "num":
        if isinstance(v, float) and math.isnan(v):
            return (1, 2, 0.0, 0)
        if isinstance(v, float) and math.isinf(v):
            return (1, 1 if v > 0 else -1, 0.0, 0)
        # Integers past 2**53 that round alike still sort apart; an integral
        # Double sorts with the integer of its value (2 and 2.0 tie).
        exact = v if isinstance(v, int) else int(v) if v.is_integer() else 0
        return (1, 0, float(f"{float(v):.9g}"), exact)
    if tag == "list":
        return (2, tuple(sort_key(x) for x in v))
    if tag == "struct":
        return (4, tuple((k, sort_key(x)) for k, x in v))
    return (3, tag, str(v))


def same_cell(a, b):
    if a is None or b is None:
        return a is None and b is None
    if a[0] != b[0]:
        return False
    if a[0] == "num":
        x, y = float(a[1]), float(b[1])
        if math.isnan(x) or math.isnan(y):
            return math.isnan(x) and math.isnan(y)
        if isinstance(a[1], int) and isinstance(b[1], int):
            return a[1] == b[1]
        return x == y or math.isclose(x, y, rel_tol=REL_TOL, abs_tol=ABS_TOL)
    if a[0] == "list":
        return len(a[1]) == len(b[1]) and all(same_cell(x, y) for x, y in zip(a[1], b[1]))
    if a[0] == "struct":
        return ([k for k, _ in a[1]] == [k for k, _ in b[1]]
                and all(same_cell(x, y) for (_, x), (_, y) in zip(a[1], b[1])))
    return a[1] == b[1]


def row(values):
    return tuple(cell(v) for v in values)


def same_row(a, b):
    return len(a) == len(b) and all(same_cell(x, y) for x, y in zip(a, b))


def row_key(r):
    return tuple(sort_key(c) for c in r)


def same_multiset(got, want):
    """Rows paired in sort-key order; when that fails, row by row, since an
    integer past 2**53 and the Double the other side gives for it sort
    apart."""
    if len(got) != len(want):
        return False
    if all(same_row(a, b) for a, b in zip(sorted(got, key=row_key), sorted(want, key=row_key))):
        return True
    return sub_multiset(got, want)


def sub_multiset(part, whole):
    """Every row of `part` matched by a distinct row of `whole`. Rows are
    looked for among the rows of their own sort key first, then among all
    (values within the tolerance may round to other keys)."""
    buckets = {}
    for w in whole:
        buckets.setdefault(row_key(w), []).append(w)

    def take(rows, r):
        for i, w in enumerate(rows):
            if same_row(r, w):
                del rows[i]
                return True
        return False

    for r in part:
        if not take(buckets.get(row_key(r), []), r) and not any(take(rows, r) for rows in buckets.values()):
            return False
    return True


def same_window(got, ordered, order, limit, skip):
    """ORDER BY ... LIMIT: `ordered` is the whole result in order. Only what
    the order determines is compared: the sort keys of each position of the
    window, and that the rows of each key come from that key's rows."""
    window = ordered[skip:skip + limit]
    if len(got) != len(window):
        return False
    keys = [k for k, _ in order]
    for g, w in zip(got, window):
        if not all(same_cell(g[k], w[k]) for k in keys):
            return False
    groups = {}
    for r in ordered:
        groups.setdefault(tuple(sort_key(r[k]) for k in keys), []).append(r)
    by_key = {}
    for r in got:
        by_key.setdefault(tuple(sort_key(r[k]) for k in keys), []).append(r)
    for key, rows in by_key.items():
        if not sub_multiset(rows, groups.get(key, [])):
            return False
    return True
