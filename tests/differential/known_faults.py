"""Kinds the CI run leaves out, each waiting for a fault to be mended. After
a mend is merged, delete its line: the CI run then covers the kind again
(run `make difftest` first to see that it holds)."""

ISSUE_40 = {
    "empty_intermediate": "issue 40 item 1: an intermediate result with no rows loses its columns",
    "multi_agg": "issue 40 item 2: two calls of one aggregate function return the first call's value",
    "case_in_where": "issue 40 item 3: a WHERE holding a CASE selects wrong rows on a node scan",
    "merge_then_set": "issue 40 item 4: MERGE followed by SET on the merged variable fails",
    "float_div_zero": "issue 40 item 5: Double division by zero is an error",
    "mixed_arith": "issue 40 item 7: arithmetic refuses an Int64 and a Double together",
    "exists_outer_date": "issue 40 item 12: an EXISTS body cannot read a date of the enclosing row",
    "exists_nested": "issue 40 item 12: an EXISTS inside an EXISTS body fails",
    "negative_zero": "issue 40 item 13: DISTINCT and grouping keep -0.0 and 0.0 apart",
}

# Faults this tester found that issue 40 does not list (each has a pending
# case under tests/statements/found/).
NEW_FAULTS = {
    "name_clash": "a property read after a later MATCH gives the value of a variable of the same name "
                  "(UNWIND [2] AS x MATCH (n:P) RETURN n.x gives 2)",
    "mixed_compare": "a join on Double = Int64 never matches (MATCH (p:P), (q:Q) WHERE p.b = q.a); "
                     "Int64 0 = Double -0.0 is false and 0 <> -0.0 true",
}

DISABLED = {**ISSUE_40, **NEW_FAULTS}
