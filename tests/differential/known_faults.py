"""Kinds the CI run leaves out, each waiting for a fault to be mended. After
a mend is merged, delete its line: the CI run then covers the kind again
(run `make difftest` first to see that it holds)."""

ISSUE_40 = {}

# Faults this tester found that issue 40 does not list (each has a pending
# case under tests/statements/found/).
NEW_FAULTS = {}

DISABLED = {**ISSUE_40, **NEW_FAULTS}
