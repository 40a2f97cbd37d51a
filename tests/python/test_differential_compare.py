"""The differential tester's ORDER BY ... LIMIT comparison: sort keys equal
within the value tolerance tie, whichever side computed them exactly."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from differential import compare  # noqa: E402

NEAR = 2.5000000000000004  # 2.5 summed in another order


def rows(*values):
    return [compare.row(v) for v in values]


# DuckDB's rows in its order, the keys (column, descending), LIMIT, SKIP,
# tolv's window, and whether the window is accepted.
CASES = [
    # The first keys tie within the tolerance only on DuckDB's side: tolv
    # orders the two rows by the second key, whole or cut by LIMIT.
    ("second key decides", [(2.5, 2), (NEAR, 1)], [(0, False), (1, False)], 10, 0,
     [(2.5, 1), (2.5, 2)], True),
    ("second key decides, cut", [(2.5, 2), (NEAR, 1)], [(0, False), (1, False)], 1, 0,
     [(2.5, 1)], True),
    ("exact order, cut", [(2.5, 2), (NEAR, 1)], [(0, False), (1, False)], 1, 0,
     [(2.5, 2)], True),
    ("tie run cut by SKIP", [(3.0, "d"), (NEAR, "b"), (2.5, "c"), (1.0, "a")], [(0, True)], 1, 2,
     [(2.5, "b")], True),
    ("descending, nulls first", [(None, "x"), (NEAR, "b"), (2.5, "c"), (1.0, "a")], [(0, True)], 2, 0,
     [(None, "x"), (2.5, "c")], True),
    # Values apart by more than the tolerance keep their order.
    ("keys apart", [(2.5, 2), (2.6, 1)], [(0, False), (1, False)], 10, 0,
     [(2.6, 1), (2.5, 2)], False),
    ("row of no tie run", [(2.5, 2), (NEAR, 1)], [(0, False), (1, False)], 1, 0,
     [(2.5, 3)], False),
    ("window of other size", [(2.5, 2), (NEAR, 1)], [(0, False)], 2, 0,
     [(2.5, 2)], False),
    ("descending order broken", [(3.0, "a"), (NEAR, "b"), (2.5, "c")], [(0, True)], 3, 0,
     [(2.5, "b"), (3.0, "a"), (2.5, "c")], False),
]


@pytest.mark.parametrize("name,want,order,limit,skip,got,ok", CASES, ids=[c[0] for c in CASES])
def test_window_treats_keys_within_tolerance_as_ties(name, want, order, limit, skip, got, ok):
    assert compare.same_window(rows(*got), rows(*want), order, limit, skip) is ok


def test_collected_numbers_sharing_nine_digits_compare_as_a_multiset():
    # Both share the sort key's nine digits; a collect lists them in either order.
    a, b = 2147483650.5, 2147483648.3333335
    assert compare.same_multiset(rows(([a, b],)), rows(([b, a],)))
    assert not compare.same_multiset(rows(([a, b],)), rows(([a, a],)))
