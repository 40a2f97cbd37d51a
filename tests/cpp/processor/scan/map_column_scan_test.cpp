// Scans of map columns, whose chunks keep typed key and value chunks, give
// the arrays the same cells build as values: over rows of two groups, over
// selections, where no chosen map has an entry or a value that is not null
// (typed as the value build types nulls), where no chosen row holds a map,
// and where the groups type their values differently.
#include <gtest/gtest.h>

#include "tests/cpp/processor/scan/nested_scan_checks.h"

namespace tolv::processor {
namespace map_column_scan_test {

using namespace nested_scan_checks;

// Up to three text keys with integer values, some null.
Value scores(uint64_t row) {
  if (row % 10 == 7) return Value();
  ValueMap entries;
  for (uint64_t e = 0; e < row % 4; ++e) {
    entries.emplace_back(Value::string(row % 11 == 0 ? "" : "k" + std::to_string(row % 97 + e)),
                         (row + e) % 5 == 0 ? Value() : Value::int64(static_cast<int64_t>(row * 3 + e) - 1000));
  }
  return Value::map(std::move(entries));
}

// Date keys; values hold an interval only in the second group's rows from
// 50 on (the first group's value kind is not known).
Value rare(uint64_t row) {
  if (row % 6 == 1) return Value();
  ValueMap entries;
  for (uint64_t e = 0; e < row % 3; ++e) {
    entries.emplace_back(Value::date(static_cast<int32_t>(row + e)),
                         row >= kNodeGroupCapacity + 50 && e == 0
                             ? Value::interval(1, static_cast<int32_t>(row % 5), static_cast<int64_t>(row))
                             : Value());
  }
  return Value::map(std::move(entries));
}

TEST(MapColumnScan, RowsAndSelectionsBuildTheArraysOfTheirValues) {
  const std::vector<StorageColumn> columns = {column("id", LogicalType::Int64), column("m", LogicalType::Map),
                                              column("r", LogicalType::Map)};
  NodeTable table(1, "M", columns);
  constexpr uint64_t kRows = kNodeGroupCapacity + 100;
  for (uint64_t row = 0; row < kRows; ++row) {
    ASSERT_TRUE(
        table.insert_row({Value::int64(static_cast<int64_t>(row)), scores(row), rare(row)}, false, 0).has_value());
  }
  const auto& groups = table.node_groups();
  ASSERT_EQ(groups.size(), 2u);
  for (size_t c : {1u, 2u}) {
    ASSERT_TRUE(groups[0].chunks()[c].typed());
    ASSERT_TRUE(groups[1].chunks()[c].typed());
  }
  auto expect_as_values = [&](size_t c, const std::vector<NodeRowRef>& rows, bool typed = true) {
    expect_rows_as_values(columns[c], c, rows, build_typed_map_column, typed);
  };
  std::vector<NodeRowRef> rows;
  for (uint32_t pos : {0u, 1u, 3u, 7u, 22u, 4095u}) rows.push_back({&groups[0], pos});
  for (uint32_t pos : {0u, 17u, 51u, 60u, 99u}) rows.push_back({&groups[1], pos});
  for (size_t c : {1u, 2u}) {
    SCOPED_TRACE(c);
    expect_as_values(c, rows);
    // Values null in every chosen entry; no entry; no map at all.
    expect_as_values(c, {{&groups[0], 2u}, {&groups[1], 5u}, {&groups[0], 7u}});
    expect_as_values(c, {{&groups[0], 4u}, {&groups[1], 8u}, {&groups[0], 7u}});
    expect_as_values(c, {{&groups[0], 7u}, {&groups[1], 7u}, {&groups[0], 1u}});
  }
  const TwoGroupSelections selections(groups);
  for (size_t c : {1u, 2u}) {
    for (const auto& selection : selections.list) expect_selection_as_values(columns[c], c, selection);
  }
  // Values typed differently in the two groups (the first one's unknown
  // so far): rows of both groups are left to the value build; a value of
  // another kind in the first group boxes its chunk.
  ASSERT_TRUE(table.set_value(3, 2, Value::map({{Value::date(1), Value::float64(0.5)}})).has_value());
  ASSERT_TRUE(groups[0].chunks()[2].typed());
  // (The value build's column of mixed kinds is not compared here.)
  std::vector<ListCellRef> both;
  for (const NodeRowRef& ref : rows) both.push_back({&ref.group->chunks()[2], ref.pos});
  EXPECT_FALSE(build_typed_map_column(both).has_value());
  expect_as_values(2, {{&groups[0], 3u}, {&groups[0], 5u}});
  ASSERT_TRUE(table.set_value(5, 2, Value::map({{Value::date(1), Value::string("y")}})).has_value());
  EXPECT_FALSE(groups[0].chunks()[2].typed());
  expect_as_values(2, {{&groups[0], 3u}, {&groups[0], 5u}}, false);
}

}  // namespace map_column_scan_test
}  // namespace tolv::processor
