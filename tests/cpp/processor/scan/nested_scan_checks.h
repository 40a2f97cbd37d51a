// Checks shared by the scan tests of nested columns (structs, maps,
// unions): a column built from the chunks' children must be the column the
// same cells build as values, for rows in any order and for selections.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <arrow/api.h>

#include "core/processor/scan/scan_column.h"
#include "core/storage/table/node_table.h"

namespace tolv::processor::nested_scan_checks {

inline StorageColumn column(const char* name, LogicalType type) {
  return StorageColumn{name, false, 0, static_cast<uint8_t>(type)};
}

using TypedBuild = std::function<std::optional<ArrowColumn>(std::span<const ListCellRef>)>;

// The column of chunk `index` over `rows`, built by rows, equals the one the
// rows' values build; `typed` says whether `typed_build` builds it from the
// children. `validate` false leaves out Arrow's check of the rows' column.
inline void expect_rows_as_values(const StorageColumn& column, size_t index, const std::vector<NodeRowRef>& rows,
                                  const TypedBuild& typed_build, bool typed = true, bool validate = true) {
  std::vector<Value> values;
  std::vector<ListCellRef> cells;
  for (const NodeRowRef& ref : rows) {
    values.push_back(ref.group->chunks()[index].value(ref.pos));
    cells.push_back({&ref.group->chunks()[index], ref.pos});
  }
  auto by_values = build_declared_column(column, values);
  ASSERT_TRUE(by_values.has_value());
  EXPECT_EQ(typed_build(cells).has_value(), typed);
  auto by_rows = build_declared_column(column, rows, index, nullptr);
  ASSERT_TRUE(by_rows.has_value()) << by_rows.error().to_string();
  if (validate) {
    ASSERT_TRUE(by_rows->array->ValidateFull().ok()) << by_rows->array->ValidateFull().ToString();
  }
  EXPECT_TRUE(by_rows->array->type()->Equals(*by_values->array->type()))
      << by_rows->array->type()->ToString() << " vs " << by_values->array->type()->ToString();
  EXPECT_TRUE(by_rows->array->Equals(*by_values->array)) << by_rows->array->ToString();
  EXPECT_EQ(by_rows->type, by_values->type);
}

// Two selections over a table of two node groups: every row of the first
// group; six rows of the first and the whole second group.
struct TwoGroupSelections {
  explicit TwoGroupSelections(const std::vector<NodeGroup>& groups) {
    all.fill(~uint64_t{0});
    some[0] = 0b10110111;
    list = {{{&groups[0], &all, kNodeGroupCapacity}},
            {{&groups[0], &some, 6}, {&groups[1], &all, groups[1].num_rows()}}};
  }
  TwoGroupSelections(const TwoGroupSelections&) = delete;
  TwoGroupSelections& operator=(const TwoGroupSelections&) = delete;

  RowBits all{};
  RowBits some{};
  std::vector<std::vector<SelectedRows>> list;
};

// The column of chunk `index` over `selection` equals the one the selected
// cells' values build.
inline void expect_selection_as_values(const StorageColumn& column, size_t index,
                                       const std::vector<SelectedRows>& selection) {
  std::vector<Value> cells;
  for (const SelectedRows& g : selection) {
    for (uint64_t pos = 0; pos < g.group->num_rows(); ++pos) {
      if (((*g.bits)[pos / 64] >> (pos % 64)) & 1) cells.push_back(g.group->chunks()[index].value(pos));
    }
  }
  auto want = build_declared_column(column, cells);
  ASSERT_TRUE(want.has_value());
  auto selected = build_selected_column(column, selection, index);
  ASSERT_TRUE(selected.has_value());
  ASSERT_TRUE(selected->array->ValidateFull().ok());
  EXPECT_TRUE(selected->array->type()->Equals(*want->array->type())) << selected->array->type()->ToString();
  EXPECT_TRUE(selected->array->Equals(*want->array)) << selected->array->ToString();
}

}  // namespace tolv::processor::nested_scan_checks
