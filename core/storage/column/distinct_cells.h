// `DistinctCells`: the null count and the number of distinct values of one
// column's cells, as ANALYZE records them.
//
// Two values count as the same when their debug texts are the same. Typed
// chunks are read from their buffers without a value per cell, keyed so
// that equal keys mean equal debug texts:
//   - fixed-width kinds by their bytes, every NaN of a kind as one (all
//     print "NaN") and a boolean as 0 or 1;
//   - strings by their bytes, those that are not valid UTF-8 by their
//     lossy form (the debug text replaces each invalid part with U+FFFD),
//     blobs by their bytes;
//   - every other kind (lists, structs, maps, unions, JSON, ...) by its
//     debug text.
// Each kind has its own keys (a debug text begins with its kind's name, so
// values of two kinds never print alike). A boxed cell of a kind with typed
// keys takes the key its typed form would have, so a column whose chunks
// are partly boxed counts the same.
//
// Keys may point into the chunks' buffers: the chunks added must stay
// unchanged while the counter lives. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "core/common/value.h"
#include "core/storage/column/column_chunk.h"

namespace tolv {

class DistinctCells {
 public:
  // Counts every cell of `chunk`.
  void add_chunk(const ColumnChunk& chunk);

  uint64_t null_count() const { return nulls_; }
  uint64_t distinct_count() const;

 private:
  // One cell of a boxed chunk.
  void add_value(const Value& value);
  void add_fixed(ValueKind kind, const uint8_t* cell);
  void add_fixed_run(const ColumnChunk& chunk);
  void add_text(ValueKind kind, std::string_view bytes);
  void add_debug_text(const Value& value);

  // Keys of the fixed-width kinds up to 8 bytes (the bytes zero-extended)
  // and of the 16-byte kinds, per kind.
  std::array<absl::flat_hash_set<uint64_t>, kValueKindCount> narrow_;
  std::array<absl::flat_hash_set<std::pair<uint64_t, uint64_t>>, kValueKindCount> wide_;
  absl::flat_hash_set<std::string_view> strings_;
  absl::flat_hash_set<std::string_view> blobs_;
  std::deque<std::string> lossy_;  // the keys of strings that are not valid UTF-8
  absl::flat_hash_set<std::string> texts_;
  std::string text_;
  uint64_t nulls_ = 0;
};

}  // namespace tolv
