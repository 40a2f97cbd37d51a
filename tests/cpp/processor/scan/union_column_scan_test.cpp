// Scans of union columns, whose chunks keep a typed child per member, give
// the arrays the same cells build as values: over rows of two groups, over
// selections, with members named in another order in each group, null
// cells before the first union, a member without a value among the chosen
// rows, and no union at all.
#include <gtest/gtest.h>

#include "tests/cpp/processor/scan/nested_scan_checks.h"

namespace tolv::processor {
namespace union_column_scan_test {

using namespace nested_scan_checks;

// The second group names its members in another order; member `f` holds a
// value only in the second group's rows from 50 on.
Value cell(uint64_t row) {
  if (row % 10 == 7) return Value();
  const auto r = static_cast<int64_t>(row);
  const uint64_t pick = row >= kNodeGroupCapacity ? (row + 2) % 4 : row % 4;
  switch (pick) {
    case 0: return Value::union_value("i", row % 3 == 0 ? Value() : Value::int64(r - 2000));
    case 1: return Value::union_value("s", Value::string(row % 11 == 0 ? "" : "t" + std::to_string(row % 97)));
    case 2: return Value::union_value("iv", Value::interval(1, static_cast<int32_t>(r % 5), r));
    default: return Value::union_value("f", row >= kNodeGroupCapacity + 50 ? Value::float64(0.5 * r) : Value());
  }
}

TEST(UnionColumnScan, RowsAndSelectionsBuildTheArraysOfTheirValues) {
  const std::vector<StorageColumn> columns = {column("id", LogicalType::Int64), column("u", LogicalType::Union)};
  NodeTable table(1, "U", columns);
  constexpr uint64_t kRows = kNodeGroupCapacity + 100;
  for (uint64_t row = 0; row < kRows; ++row) {
    ASSERT_TRUE(table.insert_row({Value::int64(static_cast<int64_t>(row)), cell(row)}, false, 0).has_value());
  }
  const auto& groups = table.node_groups();
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_TRUE(groups[0].chunks()[1].typed());
  ASSERT_TRUE(groups[1].chunks()[1].typed());
  auto expect_as_values = [&](const std::vector<NodeRowRef>& rows, bool typed = true) {
    expect_rows_as_values(columns[1], 1, rows, build_typed_union_column, typed);
  };
  std::vector<NodeRowRef> rows;
  for (uint32_t pos : {7u, 0u, 1u, 3u, 6u, 2u, 4095u}) rows.push_back({&groups[0], pos});
  for (uint32_t pos : {0u, 17u, 51u, 60u, 99u}) rows.push_back({&groups[1], pos});
  expect_as_values(rows);
  // The second group first; `f` without a value; no union at all.
  expect_as_values({{&groups[1], 1u}, {&groups[0], 4u}, {&groups[0], 17u}, {&groups[1], 7u}});
  expect_as_values({{&groups[0], 3u}, {&groups[0], 0u}});
  expect_as_values({{&groups[0], 7u}, {&groups[1], 7u}});
  const TwoGroupSelections selections(groups);
  for (const auto& selection : selections.list) expect_selection_as_values(columns[1], 1, selection);
  // A member typed differently in the two groups: rows of both are left to
  // the value build.
  ASSERT_TRUE(table.set_value(3, 1, Value::union_value("f", Value::string("x"))).has_value());
  ASSERT_TRUE(groups[0].chunks()[1].typed());
  std::vector<ListCellRef> both;
  for (const NodeRowRef& ref : rows) both.push_back({&ref.group->chunks()[1], ref.pos});
  EXPECT_FALSE(build_typed_union_column(both).has_value());
  expect_as_values({{&groups[0], 3u}, {&groups[0], 5u}});
}

}  // namespace union_column_scan_test
}  // namespace tolv::processor
