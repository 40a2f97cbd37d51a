// Grouped aggregation over input that arrives in pieces.
//
// `PieceGroups` numbers the groups of rows that come piece by piece (each
// piece: one array per key), in the order of their first rows, as
// `group_rows` numbers those of the pieces joined into one input. It keeps
// each group's key cells once (the pieces' rows that started groups) and
// finds a row's group by key hash and then by comparing with those cells
// (key_column.h classes: null equals null, numbers by value across their
// types). A single Int64 key is hashed by value, with no comparison; should
// a later piece of that key come in another type, the groups are hashed
// anew the general way.
//
// `GroupedFold` folds one aggregate over pieces of its argument into a
// growing number of groups, with the results `AggregateFold` gives over
// the pieces joined: counts, sums and averages of integers and floats and
// MIN/MAX run typed loops (MIN/MAX keep each group's current value, not a
// row); every other case folds values into an `AggregateState` per group.
// A piece without a non-null entry changes nothing (but COUNT(*)); a
// piece of another type than the first pieces with values turns the typed
// results into per-group states carrying what was folded. `absorb` adds a
// fold over later rows group by group (float sums add as a block's partial
// result), so that the pieces can be folded both row by row and in blocks
// of rows, whichever way the result of the whole input is defined.
//
// Thread safety: a value belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/vector.h"
#include "core/processor/aggregate/aggregate_state.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/join/key_column.h"

namespace tolv::processor {


class PieceGroups {
 public:
  // Maps the `rows` rows of the next piece (`keys`: one array per key, each
  // `rows` long, the same number of keys every time) to groups: one id per
  // row into `group_of_row`, and the piece's rows that started a group
  // (ascending) into `new_rows`. Those rows' key cells are kept.
  // Errors: the take kernel's failure (out of memory).
  ExecResult<void> add(const std::vector<std::shared_ptr<arrow::Array>>& keys, uint32_t rows,
                       std::vector<uint32_t>& group_of_row, std::vector<uint32_t>& new_rows);
  size_t size() const { return groups_; }
  // Per key: the key cells of every group, in group order (pieces of
  // different types joined through their values).
  ExecResult<std::vector<std::shared_ptr<arrow::Array>>> key_columns() const;

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t group = UINT32_MAX;
  };
  // The kept key cells of groups first_group .. first_group + length - 1.
  struct Kept {
    uint64_t first_group = 0;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<KeyColumn> columns;
  };
  uint64_t general_hash(const std::vector<KeyColumn>& columns, int64_t row) const;
  bool same_key(const std::vector<KeyColumn>& columns, int64_t row, uint32_t group) const;
  // The group of a single Int64 key by its hash alone (a bijection of the
  // value); a new group when none has it.
  uint32_t find_or_add(uint64_t hash, bool& added);
  // The steps of `add`: the rows' groups by a single Int64 key or by any
  // keys (groups from `first_new` on are this piece's), then the new
  // groups' key cells kept.
  void add_int_keys(const arrow::Array& key, uint32_t rows, std::vector<uint32_t>& group_of_row,
                    std::vector<uint32_t>& new_rows);
  void add_general_keys(const std::vector<std::shared_ptr<arrow::Array>>& keys, uint32_t rows, uint64_t first_new,
                        std::vector<uint32_t>& group_of_row, std::vector<uint32_t>& new_rows);
  ExecResult<void> keep_new_rows(const std::vector<std::shared_ptr<arrow::Array>>& keys, uint32_t rows,
                                 uint64_t first_new, const std::vector<uint32_t>& new_rows);
  void grow();
  void rehash_general();

  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  size_t groups_ = 0;
  // Whether every piece so far had one Int64 key: hashed by value, and the
  // null key group apart.
  std::optional<bool> int_key_;
  std::optional<uint32_t> null_group_;
  std::vector<Kept> kept_;
};

inline uint32_t PieceGroups::find_or_add(uint64_t hash, bool& added) {
  if ((groups_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = static_cast<size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.group == UINT32_MAX) {
      slot.hash = hash;
      slot.group = static_cast<uint32_t>(groups_++);
      added = true;
      return slot.group;
    }
    if (slot.hash == hash) {
      added = false;
      return slot.group;
    }
  }
}

class GroupedFold {
 public:
  explicit GroupedFold(AggregateKind kind);

  // Folds the next rows in order: row i of `piece` (null for an aggregate
  // without argument: `groups.size()` rows) into group groups[i]. Every id
  // is below `group_count`, the groups so far.
  void fold(const std::shared_ptr<arrow::Array>& piece, std::span<const uint32_t> groups, size_t group_count);
  // Adds `later`'s results of `groups` (over rows after those folded
  // here) into the same groups, and clears them in `later`. Precondition:
  // a fold of the same aggregate over pieces of the same input.
  void absorb(GroupedFold& later, std::span<const uint32_t> groups, size_t group_count);
  // Whether the results depend on how the rows are cut into blocks: sums of
  // floats may round differently.
  bool sums() const;
  // One entry per group (`group_count` groups). Errors: a refused value
  // ("SUM requires numeric values", ...).
  ExecResult<ArrowColumn> finish(size_t group_count) const;

 private:
  enum class Path : uint8_t { Unset, CountRows, Int, Float, States };

  void start(const std::shared_ptr<arrow::DataType>& type);
  void resize(size_t group_count);
  void to_states(size_t group_count);
  Value best_value(uint32_t group) const;
  template <typename T, typename ArrowArray>
  void fold_typed(const arrow::Array& piece, std::span<const uint32_t> groups);

  AggregateKind kind_;
  Path path_ = Path::Unset;
  std::shared_ptr<arrow::DataType> type_;  // the argument's type (typed paths)
  bool folded_ = false;                    // a non-null value was folded
  std::vector<int64_t> counts_;
  std::vector<int64_t> int_values_;  // SUM over integers (wrapping); MIN/MAX current
  std::vector<Int128> wide_sums_;    // AVG over integers
  std::vector<double> float_values_; // SUM/AVG over floats; MIN/MAX current
  std::vector<AggregateState> states_;
};

// Groups and folds of an aggregate whose input comes in pieces: each
// piece's evaluated keys go into a `PieceGroups`, its arguments into one
// `GroupedFold` per aggregate. The result is `aggregate_groups`' over the
// pieces joined (grouped_aggregate.h), float sums included: that one adds
// them row by row, or per block of `kAggregateBlockRows` rows and then
// block by block when it splits a large input with repeating keys; the
// sums are kept both ways as long as the input may be split, and the way
// the whole input takes stands at `finish`.
class StreamedGroups {
 public:
  // `parallel_rows`: as `aggregate_groups` takes it.
  StreamedGroups(std::vector<AggregateKind> kinds, uint32_t parallel_rows);
  // The next piece: `keys` (at least one) and, per aggregate, its
  // argument (null for none), each `rows` long. Afterwards `new_rows()`
  // holds the piece's rows that started groups.
  ExecResult<void> add(const std::vector<std::shared_ptr<arrow::Array>>& keys,
                       const std::vector<std::shared_ptr<arrow::Array>>& arguments, uint32_t rows);
  const std::vector<uint32_t>& new_rows() const { return new_rows_; }
  size_t groups() const { return groups_.size(); }
  uint64_t rows() const { return rows_; }
  // The key columns, then one column per aggregate, one row per group.
  // Errors: a refused value ("SUM requires numeric values", ...).
  ExecResult<std::vector<ArrowColumn>> finish();

 private:
  void close_block();

  uint32_t parallel_rows_;
  PieceGroups groups_;
  std::vector<GroupedFold> folds_;
  bool blocks_ = false;
  std::vector<GroupedFold> block_parts_;
  std::vector<GroupedFold> blocked_;
  std::vector<uint32_t> block_stamp_;  // per group: 1 + the last block it had a row in
  std::vector<uint32_t> block_touched_;
  uint64_t block_groups_ = 0;
  uint64_t sample_groups_ = 0;  // groups whose first row is among the first kSampleRows
  uint64_t rows_ = 0;
  std::vector<uint32_t> group_of_row_;
  std::vector<uint32_t> new_rows_;
};

}  // namespace tolv::processor
