// Scans of 128-bit integer and interval columns, whose chunks keep 16 bytes
// a cell, give the arrays the same cells build as values, over rows of two
// groups and over whole-group selections; an interval whose nanoseconds
// overflow fails the row build as the value build does and leaves the
// selection to the caller.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor {
namespace wide_column_scan_test {

StorageColumn column(const char* name, LogicalType type) { return StorageColumn{name, false, 0, static_cast<uint8_t>(type)}; }

Value wide_cell(size_t c, uint64_t row) {
  if (row % 5 == 1) return Value();
  const auto r = static_cast<int64_t>(row);
  switch (c) {
    case 1: return Value::int128(row == 0 ? kInt128Min : row == 2 ? kInt128Max : (Int128{r} << 70) - r);
    case 2: return Value::uint128(row == 0 ? kUInt128Max : (UInt128{row} << 90) + row);
    default: return Value::interval(static_cast<int32_t>(r % 30) - 15, -static_cast<int32_t>(r), r * 999'983 - 5);
  }
}

TEST(WideColumnScan, RowsAndSelectionsBuildTheArraysOfTheirValues) {
  const std::vector<StorageColumn> columns = {column("id", LogicalType::Int64), column("h", LogicalType::Int128),
                                              column("u", LogicalType::UInt128), column("iv", LogicalType::Interval)};
  NodeTable table(1, "W", columns);
  constexpr uint64_t kRows = kNodeGroupCapacity + 100;
  for (uint64_t row = 0; row < kRows; ++row) {
    ASSERT_TRUE(table.insert_row({Value::int64(static_cast<int64_t>(row)), wide_cell(1, row), wide_cell(2, row),
                                  wide_cell(3, row)},
                                 false, 0)
                    .has_value());
  }
  const auto& groups = table.node_groups();
  ASSERT_EQ(groups.size(), 2u);
  std::vector<NodeRowRef> rows;
  for (uint32_t pos : {0u, 1u, 2u, 3u, 4095u}) rows.push_back({&groups[0], pos});
  for (uint32_t pos : {0u, 6u, 99u}) rows.push_back({&groups[1], pos});
  RowBits all{};
  all.fill(~uint64_t{0});
  RowBits some{};
  some[0] = 0b10110111;
  for (size_t c = 1; c < columns.size(); ++c) {
    SCOPED_TRACE(columns[c].name);
    ASSERT_TRUE(groups[0].chunks()[c].typed());
    std::vector<Value> values;
    for (const NodeRowRef& ref : rows) values.push_back(wide_cell(c, ref.offset()));
    auto by_values = build_declared_column(columns[c], values);
    ASSERT_TRUE(by_values.has_value());
    auto by_rows = build_declared_column(columns[c], rows, c, nullptr);
    ASSERT_TRUE(by_rows.has_value()) << by_rows.error().to_string();
    EXPECT_TRUE(by_rows->array->type()->Equals(*by_values->array->type())) << by_rows->array->type()->ToString();
    EXPECT_TRUE(by_rows->array->Equals(*by_values->array)) << by_rows->array->ToString();
    EXPECT_EQ(by_rows->type, by_values->type);
    // One whole group (lent or copied), and a selection of two groups.
    const std::vector<std::vector<SelectedRows>> selections = {
        {{&groups[0], &all, kNodeGroupCapacity}}, {{&groups[0], &some, 6}, {&groups[1], &all, 100}}};
    for (const auto& selection : selections) {
      std::vector<Value> cells;
      for (const SelectedRows& g : selection) {
        for (uint64_t pos = 0; pos < g.group->num_rows(); ++pos) {
          if (((*g.bits)[pos / 64] >> (pos % 64)) & 1) cells.push_back(wide_cell(c, g.group->start_row() + pos));
        }
      }
      auto want = build_declared_column(columns[c], cells);
      ASSERT_TRUE(want.has_value());
      auto selected = build_selected_column(columns[c], selection, c);
      ASSERT_TRUE(selected.has_value());
      EXPECT_TRUE(selected->array->Equals(*want->array)) << selected->array->ToString();
    }
  }
  // An interval past month_day_nano's nanoseconds: the row build keeps it
  // whole as the value build does, and the selection is left to the caller.
  ASSERT_TRUE(table.set_value(7, 3, Value::interval(0, 0, INT64_MAX)).has_value());
  ASSERT_TRUE(groups[0].chunks()[3].typed());
  const std::vector<NodeRowRef> overflowing = {{&groups[0], 6}, {&groups[0], 7}};
  auto by_rows = build_declared_column(columns[3], overflowing, 3, nullptr);
  auto by_values = build_declared_column(columns[3], std::vector<Value>{wide_cell(3, 6), Value::interval(0, 0, INT64_MAX)});
  ASSERT_TRUE(by_rows.has_value());
  ASSERT_TRUE(by_values.has_value());
  EXPECT_TRUE(by_rows->array->Equals(*by_values->array)) << by_rows->array->ToString();
  EXPECT_FALSE(array_value_at(*by_rows->array, 0).has_value());  // row 6 holds a null
  EXPECT_EQ(array_value_at(*by_rows->array, 1), std::optional<Value>(Value::interval(0, 0, INT64_MAX)));
  const std::vector<SelectedRows> whole = {{&groups[0], &all, kNodeGroupCapacity}};
  EXPECT_FALSE(build_selected_column(columns[3], whole, 3).has_value());
}

}  // namespace wide_column_scan_test
}  // namespace tolv::processor
