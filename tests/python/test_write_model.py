"""The write-path model tester's CI run (tests/differential/write_model.py):
a few fixed seeds of random writes, transactions, checkpoints and reopens on
two connections, every table compared with a Python model after each step.
A longer hunt runs with WRITE_MODEL_SEEDS (e.g. "1-200") and
WRITE_MODEL_STEPS, or from the module's command line."""
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from differential import write_model  # noqa: E402

pytestmark = pytest.mark.needs_execution

SEEDS = write_model.seeds_of(os.environ.get("WRITE_MODEL_SEEDS", "1,2"))
STEPS = int(os.environ.get("WRITE_MODEL_STEPS", "80"))


@pytest.mark.parametrize("indexed", [False, True], ids=["plain", "indexed"])
@pytest.mark.parametrize("reopened", [False, True], ids=["fresh", "reopened"])
@pytest.mark.parametrize("seed", SEEDS)
def test_writes_match_the_model(seed, reopened, indexed):
    failure = write_model.run_seed(seed, STEPS, reopened, indexed)
    assert failure is None, failure


def test_writes_over_a_loaded_table_match_the_model():
    failure = write_model.run_seed(3, 10, reopened=True, big=4500)
    assert failure is None, failure
