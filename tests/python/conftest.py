import pytest

import tolv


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


# --- Until statement execution lands ----------------------------------------
# The engine answers every statement other than SET with the text below
# while the executor is not in the build. Tests that need a statement to run
# carry the marker `needs_execution`; they are complete and exact, and skip
# only while the engine gives that answer. Delete this block (and nothing
# else) once `RETURN 1` runs.
EXECUTION_MISSING = "Execute error: statement execution is not available in this build"


def statement_execution_missing():
    """True while the engine refuses `RETURN 1` as not executable."""
    db = tolv.Database(":memory:")
    try:
        tolv.Connection(db).query("RETURN 1")
        return False
    except RuntimeError as error:
        if str(error) == EXECUTION_MISSING:
            return True
        raise
    finally:
        db.close()


def pytest_collection_modifyitems(config, items):
    if not statement_execution_missing():
        return
    skip = pytest.mark.skip(reason="statement execution is not in this build yet")
    for item in items:
        if item.get_closest_marker("needs_execution"):
            item.add_marker(skip)
