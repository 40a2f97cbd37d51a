"""Normal forms of result cells and the comparisons of two results."""
import datetime
import decimal
import functools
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
        return ("list", tuple(sorted((cell(v) for v in value), key=element_key)))
    if isinstance(value, dict):
        # A struct: its fields in their declared order.
        return ("struct", tuple((k, cell(v)) for k, v in value.items()))
    return ("other", repr(value))


def element_key(c):
    """The order of a list's elements: by sort key, then by exact value, so
    that numbers sharing their first nine digits (2147483650.5 and
    2147483648.3333335) take one order on both sides."""
    if c is not None and c[0] == "num" and not math.isnan(float(c[1])):
        return sort_key(c), float(c[1])
    return sort_key(c), 0.0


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
    window, and that the rows of each key come from that key's rows. Sort
    keys within the value tolerance of each other tie (a Double summed in
    another order may differ in its last bit): when the exact keys disagree,
    the window is compared again over keys with such values made one."""
    if exact_window(got, ordered, order, limit, skip):
        return True
    tied = tolerant_order(got, ordered, order)
    return tied is not None and exact_window(got, tied[1], order, limit, skip, tied[0])


def exact_window(got, ordered, order, limit, skip, canon=None):
    """The window compared by exact sort keys; `canon` maps a key cell to
    the cell it is compared as."""
    canon = canon or (lambda k, c: c)
    window = ordered[skip:skip + limit]
    if len(got) != len(window):
        return False
    keys = [k for k, _ in order]

    def key_of(r):
        return tuple(sort_key(canon(k, r[k])) for k in keys)

    for g, w in zip(got, window):
        if not all(same_cell(canon(k, g[k]), canon(k, w[k])) for k in keys):
            return False
    groups = {}
    for r in ordered:
        groups.setdefault(key_of(r), []).append(r)
    by_key = {}
    for r in got:
        by_key.setdefault(key_of(r), []).append(r)
    for key, rows in by_key.items():
        if not sub_multiset(rows, groups.get(key, [])):
            return False
    return True


def tolerant_order(got, ordered, order):
    """(canon, rows): each numeric key value mapped to the least value of its
    run of values within the tolerance of their neighbours (over both
    sides), and `ordered` sorted again by the keys so mapped, stably, so
    that rows whose keys tie only within the tolerance order by the keys
    after them. None when a key holds a cell this order does not know."""
    rep = {}
    for k, _ in order:
        values = sorted({r[k][1] for r in list(got) + list(ordered)
                         if r[k] is not None and r[k][0] == "num" and not math.isnan(float(r[k][1]))},
                        key=lambda v: (float(v), v))
        for i, v in enumerate(values):
            near = i > 0 and same_cell(("num", values[i - 1]), ("num", v))
            rep[(k, v)] = rep[(k, values[i - 1])] if near else v

    def canon(k, c):
        if c is None or c[0] != "num" or (k, c[1]) not in rep:
            return c
        return ("num", rep[(k, c[1])])

    if any(r[k] is not None and r[k][0] not in ("num", "str", "bool")
           for r in list(got) + list(ordered) for k, _ in order):
        return None

    def compare_rows(a, b):
        for k, desc in order:
            c = compare_cells(canon(k, a[k]), canon(k, b[k]))
            if c:
                return -c if desc else c
        return 0

    return canon, sorted(ordered, key=functools.cmp_to_key(compare_rows))


def compare_cells(a, b):
    """The dialect's order of two key cells: null above every value, NaN
    above every number."""
    if a is None or b is None:
        return (a is None) - (b is None)
    if a[0] != b[0]:
        return (a[0] > b[0]) - (a[0] < b[0])
    x, y = a[1], b[1]
    if a[0] == "num":
        nx, ny = math.isnan(float(x)), math.isnan(float(y))
        if nx or ny:
            return nx - ny
    return (x > y) - (x < y)
