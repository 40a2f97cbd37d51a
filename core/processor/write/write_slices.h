// `in_write_slices`: a write operator's loop over many rows of one table,
// holding the table's write guard for one slice of rows at a time.
//
// Readers of the table take its guard shared and read their snapshot: each
// change is in the table together with what it replaced (before-images,
// version info, edge versions), so between two slices the table reads as
// it did before the statement to every other snapshot. Holding the guard
// for the whole loop made such readers wait for all of it (a SET of a
// million rows held its table for its length); now a reader waits for one
// slice at most. Nothing else changes the table between the slices: row
// writes take the writers' turn, schema statements run alone, and readers
// only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/storage/fail_point.h"

namespace tolv::processor::write {

// Rows changed under one hold of a table's write guard.
inline constexpr size_t kWriteSliceRows = 2048;

// Runs `step(table, k)` for k in [0, count) in order, taking the guard with
// `lock()` (an optional write guard) afresh for every `per_hold` steps
// (a step writes one row, or one slice of rows with `per_hold` 1).
// `step` answers an ExecResult<void>; the first failure ends the loop and is
// answered. `missing()` is answered when the table is not found. Between
// slices the statement passes the hold point "statement.slice_written".
template <typename Result, typename Lock, typename Step, typename Missing>
Result in_write_slices(size_t count, Lock&& lock, Step&& step, Missing&& missing,
                       size_t per_hold = kWriteSliceRows) {
  // The table is looked up even for no rows: a missing table fails alike.
  size_t begin = 0;
  do {
    if (begin > 0) hold_point("statement.slice_written");
    auto table = lock();
    if (!table) return missing();
    const size_t end = std::min(count, begin + per_hold);
    for (size_t k = begin; k < end; ++k) {
      Result done = step(**table, k);
      if (!done) return done;
    }
    begin = end;
  } while (begin < count);
  return Result{};
}

}  // namespace tolv::processor::write
