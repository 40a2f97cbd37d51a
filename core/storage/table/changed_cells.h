// The cells a table changed in place since its files were last written:
// what lets a checkpoint rewrite the pages holding them and nothing else.
//
// Each entry is a row (an edge, for rel tables) and a column index, or
// `kAllColumns` for a change of the whole row (a delete, a restore). Past
// `kLimit` entries the list gives up and says "everything" (`all`): the
// table is then written whole, as it is after a new or dropped column.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tolv {

class ChangedCells {
 public:
  static constexpr uint32_t kAllColumns = std::numeric_limits<uint32_t>::max();
  static constexpr size_t kLimit = size_t{1} << 16;

  struct Cell {
    uint64_t row = 0;
    uint32_t column = kAllColumns;
    bool operator<(const Cell& other) const {
      return row != other.row ? row < other.row : column < other.column;
    }
    bool operator==(const Cell&) const = default;
  };

  void add(uint64_t row, uint32_t column = kAllColumns) {
    if (all_) return;
    if (cells_.size() >= kLimit) {
      mark_all();
      return;
    }
    cells_.push_back({row, column});
  }
  void mark_all() {
    all_ = true;
    std::vector<Cell>().swap(cells_);
  }
  void clear() {
    all_ = false;
    if (cells_.capacity() > 4096) std::vector<Cell>().swap(cells_);
    cells_.clear();
  }
  bool all() const { return all_; }
  bool empty() const { return !all_ && cells_.empty(); }
  // The rows of column `column` changed (a whole-row change counts for
  // every column), ascending, each once; rows at or past `below` left out.
  std::vector<uint64_t> rows_of(uint32_t column, uint64_t below) const {
    std::vector<uint64_t> rows;
    for (const Cell& cell : cells_) {
      if ((cell.column == column || cell.column == kAllColumns) && cell.row < below) rows.push_back(cell.row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
  }

 private:
  std::vector<Cell> cells_;
  bool all_ = false;
};

}  // namespace tolv
