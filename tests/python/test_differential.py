"""The differential tester's CI run: a fixed-seed set of random queries and
writes compared against DuckDB (tests/differential). The kinds that wait for
a mend are listed in tests/differential/known_faults.py; `make difftest`
runs a longer set."""
import pathlib
import sys

import pytest

pytest.importorskip("duckdb")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from differential import run as differential  # noqa: E402

pytestmark = pytest.mark.needs_execution

CI_QUERIES = 300


def check(report, queries):
    assert sum(report.queries.values()) > queries * 0.8, report.figures()
    details = "\n\n".join(report.reproducers + report.tester_errors[:5])
    assert not report.failed, f"{report.figures()}\n\n{details}"


def test_random_queries_agree_with_duckdb():
    check(differential.run(seed=1, queries=CI_QUERIES, reduce=True, max_reproducers=5), CI_QUERIES)


# Graphs loaded by COPY from CSV or Parquet, some checkpointed and reopened
# from disk before their queries.
COPY_QUERIES = 75


def test_random_queries_over_copied_and_reopened_graphs_agree_with_duckdb():
    report = differential.run(seed=2, queries=COPY_QUERIES, reduce=True, max_reproducers=5,
                              load="mixed", reopen="mixed")
    check(report, COPY_QUERIES)
