// Insert undo entries pushed one row at a time (a CREATE per input row) grow
// the statement's undo list geometrically, not by one slot per row.
#include <gtest/gtest.h>

#include <set>

#include "core/processor/write/write_handles.h"

namespace tolv::processor::write {
namespace undo_growth_test {

TEST(InsertUndo, OneRowAtATimeGrowsTheListGeometrically) {
  WriteHandles handles;
  handles.undo_log = std::make_shared<UndoLog>();
  std::set<size_t> capacities;
  for (uint64_t row = 0; row < 10000; ++row) {
    handles.push_insert_undo(7, row, 1);
    capacities.insert(handles.undo_log->entries.capacity());
  }
  ASSERT_EQ(handles.undo_log->entries.size(), 10000u);
  EXPECT_EQ(handles.undo_log->entries.back().row, 9999u);
  EXPECT_LT(capacities.size(), 40u);
  handles.push_insert_undo(7, 10000, 5000);
  EXPECT_EQ(handles.undo_log->entries.size(), 15000u);
}

}  // namespace undo_growth_test
}  // namespace tolv::processor::write
