// Scans of union columns, whose chunks keep a typed child per member, give
// the arrays the same cells build as values: over rows of two groups, over
// selections, with members named in another order in each group, null
// cells before the first union, a member without a value among the chosen
// rows, and no union at all.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {
namespace union_column_scan_test {

StorageColumn column(const char* name, LogicalType type) { return StorageColumn{name, false, 0, static_cast<uint8_t>(type)}; }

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
    std::vector<Value> values;
    for (const NodeRowRef& ref : rows) values.push_back(ref.group->chunks()[1].value(ref.pos));
    auto by_values = build_declared_column(columns[1], values);
    ASSERT_TRUE(by_values.has_value());
    std::vector<ListCellRef> cells;
    for (const NodeRowRef& ref : rows) cells.push_back({&ref.group->chunks()[1], ref.pos});
    EXPECT_EQ(build_typed_union_column(cells).has_value(), typed);
    auto by_rows = build_declared_column(columns[1], rows, 1, nullptr);
    ASSERT_TRUE(by_rows.has_value()) << by_rows.error().to_string();
    ASSERT_TRUE(by_rows->array->ValidateFull().ok()) << by_rows->array->ValidateFull().ToString();
    EXPECT_TRUE(by_rows->array->type()->Equals(*by_values->array->type()))
        << by_rows->array->type()->ToString() << " vs " << by_values->array->type()->ToString();
    EXPECT_TRUE(by_rows->array->Equals(*by_values->array)) << by_rows->array->ToString();
    EXPECT_EQ(by_rows->type, by_values->type);
  };
  std::vector<NodeRowRef> rows;
  for (uint32_t pos : {7u, 0u, 1u, 3u, 6u, 2u, 4095u}) rows.push_back({&groups[0], pos});
  for (uint32_t pos : {0u, 17u, 51u, 60u, 99u}) rows.push_back({&groups[1], pos});
  expect_as_values(rows);
  // The second group first; `f` without a value; no union at all.
  expect_as_values({{&groups[1], 1u}, {&groups[0], 4u}, {&groups[0], 17u}, {&groups[1], 7u}});
  expect_as_values({{&groups[0], 3u}, {&groups[0], 0u}});
  expect_as_values({{&groups[0], 7u}, {&groups[1], 7u}});
  RowBits all{};
  all.fill(~uint64_t{0});
  RowBits some{};
  some[0] = 0b10110111;
  const std::vector<std::vector<SelectedRows>> selections = {
      {{&groups[0], &all, kNodeGroupCapacity}}, {{&groups[0], &some, 6}, {&groups[1], &all, 100}}};
  for (const auto& selection : selections) {
    std::vector<Value> cells;
    for (const SelectedRows& g : selection) {
      for (uint64_t pos = 0; pos < g.group->num_rows(); ++pos) {
        if (((*g.bits)[pos / 64] >> (pos % 64)) & 1) cells.push_back(cell(g.group->start_row() + pos));
      }
    }
    auto want = build_declared_column(columns[1], cells);
    ASSERT_TRUE(want.has_value());
    auto selected = build_selected_column(columns[1], selection, 1);
    ASSERT_TRUE(selected.has_value());
    ASSERT_TRUE(selected->array->ValidateFull().ok());
    EXPECT_TRUE(selected->array->type()->Equals(*want->array->type())) << selected->array->type()->ToString();
    EXPECT_TRUE(selected->array->Equals(*want->array)) << selected->array->ToString();
  }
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
