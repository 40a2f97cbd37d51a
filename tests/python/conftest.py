import os

import pytest

# Every operator's output is compared with its plan-time fields while the
# suite runs (child processes inherit it); a run may switch it off with 0.
os.environ.setdefault("TOLV_CHECK_PLAN_FIELDS", "1")

import tolv  # noqa: E402 - the check is read when the first statement runs


def panic_type():
    """The module's panic exception class, found by provoking one."""
    try:
        tolv.knn.knn_search([[1.0], [2.0]], [1.0], 0)
    except BaseException as error:  # noqa: B036 - the panic derives from BaseException only
        return type(error)
    raise AssertionError("k = 0 did not fail")


@pytest.fixture(scope="session")
def panic():
    return panic_type()
