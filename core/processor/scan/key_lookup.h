// Key lookups for the node scan: the rows a primary-key equality names, read
// from the table's key map instead of scanning its node groups.
//
// A conjunct of the scan's predicate (or of the next Filter's condition)
// of the form `v.k = c`, `c = v.k` or `v.k IN [c1, c2, ...]`, with `k` the
// table's primary-key column and every `c` a constant of the key column's
// kind (an integer literal, or its negation, for an INT64 or SERIAL key, a
// string for a STRING key), names at most one stored row per constant: the key map holds
// each key once, matched by display text, and within one kind display
// texts are equal exactly when `=` says so. A statement parameter (the
// run's `parameters`) stands for its value: a key of the column's kind,
// or for `IN $list` a list of such keys. Constants of another kind (5.0
// or '5' against an INT64 key) are not looked up: `=` decides them
// differently from the map.
//
// The map follows the stored key column, not a snapshot: the row it names
// may be one this statement must not see (inserted by another open
// transaction), and a key deleted by another open transaction is gone from
// it while an older snapshot still sees the row. So the lookup is only a
// shortcut when every constant names a row the snapshot sees; then those
// rows (in offset order, each once) are the only candidates, and the scan's
// predicate and the Filter still decide each one. Otherwise (a key missing,
// a row hidden) the result is none and the scan reads its node groups as
// without the lookup.
//
// This relies on a delete emptying the row's values (node_table.h): a row
// deleted under a key that was inserted again can no longer match `=`, in
// any snapshot.
//
// Thread safety: the caller holds the table's read guard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "core/planner/logical_operator.h"
#include "core/processor/column_demand.h"
#include "core/processor/execution_context.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {

// The rows a key lookup names: most often one, kept in place.
using KeyedRows = absl::InlinedVector<NodeRowRef, 2>;

// The rows of `table` a key equality of `scan` (or of `next` when that is
// a Filter) names, when the lookup is sound for `snapshot`; none otherwise.
// `prefix` is the scanned variable's name (alias or table name).
// The rows of `keys` (of the key column's kind), when each names a row the
// snapshot sees; none otherwise. In offset order, each row once.
std::optional<std::vector<NodeRowRef>> rows_of_keys(const NodeTable& table, std::span<const Value> keys,
                                                   const Snapshot& snapshot);

// Whether `e` reads the key column `key` of the scanned variable `prefix`
// (`prefix.key`, or the one column name "prefix.key").
bool reads_key_column(const binder::BoundExpr& e, const std::string& prefix, const std::string& key);

// `value` when it is a key of the kind `key_type` (Int64 for an INT64 or
// SERIAL key, a string for a STRING key); none otherwise.
std::optional<Value> as_key_value(const Value& value, LogicalType key_type);

// How many node scans in this process read a hash join's keys from the key
// map instead of their node groups (tests check the join takes that road).
std::uint64_t join_key_lookup_count();
void note_join_key_lookup();

//
// `decided` (when given) is set when the scan's predicate is that key
// conjunct alone and every row's key, as the snapshot sees it, is one of its
// constants (same kind and value): the predicate then holds on exactly
// these rows and need not be evaluated again.
std::optional<KeyedRows> key_lookup_rows(const planner::LogicalScanNode& scan, const planner::LogicalOperator* next,
                                       const NodeTable& table, const std::string& prefix, const Snapshot& snapshot,
                                       const EnclosingValues* parameters = nullptr, bool* decided = nullptr);

// The key equality `scan`'s predicate is (column_demand.h), when it is one
// `=` whose one side alone reads a property of `prefix`; none otherwise.
std::optional<KeyEquality> key_equality_of(const planner::LogicalScanNode& scan, const std::string& prefix);

// The row `equality` names in `table`, decided as `key_lookup_rows` decides
// a scan whose predicate is that equality alone: the row when the lookup is
// sound for `snapshot` and the predicate holds on exactly that row; none
// when it does not (the caller then runs the scan).
std::optional<NodeRowRef> key_equality_row(const KeyEquality& equality, const NodeTable& table,
                                           const Snapshot& snapshot, const EnclosingValues* parameters);

}  // namespace tolv::processor
