// Scans of struct columns, whose chunks keep a typed child per field, give
// the arrays the same cells build as values: over rows of two groups, over
// selections, where a field has no value among the chosen rows (typed as
// the value build types nulls), and where no chosen row holds a struct.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"
#include "tests/cpp/processor/scan/nested_scan_checks.h"

namespace tolv::processor {
namespace struct_column_scan_test {

using namespace nested_scan_checks;

// Field `rare` holds a value only in the second group's rows from 50 on.
Value struct_cell(uint64_t row) {
  if (row % 10 == 7) return Value();
  const auto r = static_cast<int64_t>(row);
  return Value::struct_value({{"a", row % 7 == 3 ? Value() : Value::int64(r * 3 - 1000)},
                              {"b", Value::string(row % 11 == 0 ? "" : "t" + std::to_string(row % 97))},
                              {"ok", row % 3 == 0 ? Value() : Value::boolean(row % 2 == 0)},
                              {"iv", Value::interval(1, static_cast<int32_t>(r % 5), r)},
                              {"rare", row >= kNodeGroupCapacity + 50 ? Value::float64(0.5 * r) : Value()}});
}

// Rows 0 .. 100 past the first node group, each row's struct its
// `struct_cell`.
void fill_struct_rows(NodeTable& table) {
  for (uint64_t row = 0; row < kNodeGroupCapacity + 100; ++row) {
    ASSERT_TRUE(table.insert_row({Value::int64(static_cast<int64_t>(row)), struct_cell(row)}, false, 0).has_value());
  }
}

TEST(StructColumnScan, RowsAndSelectionsBuildTheArraysOfTheirValues) {
  const std::vector<StorageColumn> columns = {column("id", LogicalType::Int64), column("s", LogicalType::Struct)};
  NodeTable table(1, "S", columns);
  ASSERT_NO_FATAL_FAILURE(fill_struct_rows(table));
  const auto& groups = table.node_groups();
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_TRUE(groups[0].chunks()[1].typed());
  ASSERT_TRUE(groups[1].chunks()[1].typed());
  // Built from the children while every chunk is typed.
  auto expect_as_values = [&](const std::vector<NodeRowRef>& rows, bool typed = true) {
    expect_rows_as_values(
        columns[1], 1, rows, [](std::span<const ListCellRef> cells) { return build_typed_struct_column(cells); },
        typed, typed);
  };
  std::vector<NodeRowRef> rows;
  for (uint32_t pos : {0u, 1u, 3u, 7u, 4095u}) rows.push_back({&groups[0], pos});
  for (uint32_t pos : {0u, 17u, 60u, 99u}) rows.push_back({&groups[1], pos});
  expect_as_values(rows);
  // `rare` without a value among these rows; then no struct at all.
  expect_as_values({{&groups[0], 2u}, {&groups[1], 3u}, {&groups[0], 7u}});
  expect_as_values({{&groups[0], 7u}, {&groups[1], 7u}});
  const TwoGroupSelections selections(groups);
  for (const auto& selection : selections.list) expect_selection_as_values(columns[1], 1, selection);
  // A field typed differently in the two groups: the selection is left to
  // the value build, and rows of both groups build as their values do.
  ASSERT_TRUE(table.set_value(kNodeGroupCapacity + 60, 1,
                              Value::struct_value({{"a", Value::string("x")}, {"b", Value()}, {"ok", Value()},
                                                   {"iv", Value()}, {"rare", Value()}}))
                  .has_value());
  EXPECT_FALSE(groups[1].chunks()[1].typed());
  // (The value build's column of mixed kinds is not checked here.)
  expect_as_values(rows, false);
}

// A scan asked for some fields builds a struct of those fields alone (in
// stored order), each child the whole build's; a name the structs lack
// keeps every field, and so does asking through a boxed chunk.
TEST(StructColumnScan, OnlyTheAskedFieldsAreBuilt) {
  const std::vector<StorageColumn> columns = {column("id", LogicalType::Int64), column("s", LogicalType::Struct)};
  NodeTable table(1, "S", columns);
  ASSERT_NO_FATAL_FAILURE(fill_struct_rows(table));
  const auto& groups = table.node_groups();
  std::vector<NodeRowRef> rows;
  std::vector<ListCellRef> cells;
  for (const NodeGroup& group : groups) {
    for (uint32_t pos = 0; pos < group.num_rows(); pos += 3) {
      rows.push_back({&group, pos});
      cells.push_back({&group.chunks()[1], pos});
    }
  }
  auto whole = build_typed_struct_column(cells);
  ASSERT_TRUE(whole.has_value());
  const auto& all = static_cast<const arrow::StructArray&>(*whole->array);
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      // The interval field is built all the same (its build may give up).
      {{"a"}, {"a", "iv"}},
      {{"rare", "b"}, {"b", "iv", "rare"}},
      {{"ok", "iv"}, {"ok", "iv"}},
      {{"a", "nope"}, {"a", "b", "ok", "iv", "rare"}},
  };
  RowBits every{};
  every.fill(~uint64_t{0});
  const std::vector<SelectedRows> selection = {{&groups[0], &every, kNodeGroupCapacity}};
  for (const auto& [asked, built] : cases) {
    auto by_cells = build_typed_struct_column(cells, &asked);
    auto by_rows = build_declared_column(columns[1], rows, 1, nullptr, &asked);
    auto selected = build_selected_column(columns[1], selection, 1, nullptr, &asked);
    ASSERT_TRUE(by_cells.has_value() && by_rows.has_value() && selected.has_value());
    for (const ArrowColumn* got : {&*by_cells, &*by_rows, &*selected}) {
      ASSERT_TRUE(got->array->ValidateFull().ok()) << got->array->ValidateFull().ToString();
      const auto& structs = static_cast<const arrow::StructArray&>(*got->array);
      std::vector<std::string> names;
      for (const auto& field : structs.struct_type()->fields()) names.push_back(field->name());
      EXPECT_EQ(names, built) << asked.front();
      EXPECT_EQ(got->type, whole->type);
    }
    const auto& structs = static_cast<const arrow::StructArray&>(*by_cells->array);
    EXPECT_EQ(structs.null_count(), all.null_count());
    for (const std::string& name : built) {
      EXPECT_TRUE(structs.GetFieldByName(name)->Equals(*all.GetFieldByName(name))) << name;
    }
  }
  // A boxed chunk among the cells: the value build, every field.
  ASSERT_TRUE(table.set_value(kNodeGroupCapacity + 60, 1,
                              Value::struct_value({{"a", Value::string("x")}, {"b", Value()}, {"ok", Value()},
                                                   {"iv", Value()}, {"rare", Value()}}))
                  .has_value());
  const std::vector<std::string> a{"a"};
  EXPECT_FALSE(build_typed_struct_column(cells, &a).has_value());
  auto boxed = build_declared_column(columns[1], rows, 1, nullptr, &a);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_EQ(boxed->array->type()->num_fields(), 5);
}

}  // namespace struct_column_scan_test
}  // namespace tolv::processor
