// `FtsSourceSnapshot`: how the snapshot of the statement that runs a
// full-text query reads the rows of the index's source table. The index
// follows the stored texts (the catch-up indexes what is stored, committed
// or not); the scoring asks this for the rows the snapshot may read
// otherwise and scores those from the snapshot's texts instead
// (fts_scoring.h). The query processor supplies it from the statement's
// commit view and transaction (core/processor/fts/fts_scan.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/storage/table/node_table.h"

namespace tolv {

// One source row as the snapshot reads it.
struct FtsSnapshotRow {
  enum class State : uint8_t {
    Unseen,  // inserted by a transaction the snapshot does not count: no row at all
    Hidden,  // deleted for the snapshot
    Text,    // visible, its indexed cell a String (`text`)
    NoText,  // visible, its indexed cell anything else
  };
  uint64_t row = 0;
  State state = State::Text;
  std::string text;
};

class FtsSourceSnapshot {
 public:
  virtual ~FtsSourceSnapshot() = default;

  // Appends, in ascending row order, every row of `source` that may not
  // read as stored for the snapshot in the column `column` (rows whose
  // insert or delete bookkeeping, or whose cell's before-images, matter
  // to it); every other row reads exactly as stored. Nothing when the
  // whole table reads as stored. The caller holds the table's read guard.
  virtual void rows_not_as_stored(const NodeTable& source, size_t column,
                                  std::vector<FtsSnapshotRow>& out) const = 0;

  // Appends, ascending, the rows of [first, end) of `source` whose insert
  // is not committed as far as the snapshot's view knows: its transaction
  // (the statement's own included) is open, ended without committing, or
  // committed after the view was taken, and not every reader counts it
  // alike yet. The caller holds the table's read guard.
  virtual void uncommitted_inserts(const NodeTable& source, uint64_t first, uint64_t end,
                                   std::vector<uint64_t>& out) const = 0;
};

}  // namespace tolv
