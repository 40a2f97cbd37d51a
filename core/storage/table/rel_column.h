// `RelColumn`: one property column of a relationship table, the cells of
// every edge slot in edge order, kept in column chunks of kRelChunkRows
// cells each (the last one partly filled).
//
// A column of a type with a typed chunk form (`typed_chunk_kind`) keeps its
// cells columnar: fixed-width values in one buffer per chunk, strings and
// blobs in one data buffer per chunk, a validity bitmap beside them. As in
// the node tables' chunks, a value of another kind written into a typed
// chunk turns that chunk (only) into one `Value` per cell, so every cell
// reads back as the kind it was written with; columns of other types are
// kept that way from the start.
//
// Cells are read one at a time as values (`value`, Null past the end) or as
// runs straight from the chunks (`chunks`, `locate`).
//
// Not thread-safe: the owning table's lock covers it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/value.h"
#include "core/storage/column/column_chunk.h"

namespace tolv {

inline constexpr unsigned kRelChunkBits = 16;
inline constexpr uint64_t kRelChunkRows = uint64_t{1} << kRelChunkBits;

class RelColumn {
 public:
  RelColumn() = default;  // every chunk boxed
  // Chunks typed for `kind` when it has a typed form.
  explicit RelColumn(std::optional<ValueKind> kind) : kind_(kind) {}
  // For a column declared as `logical_type`.
  static RelColumn for_type(uint8_t logical_type) { return RelColumn(typed_chunk_kind(logical_type)); }

  uint64_t size() const { return size_; }
  std::optional<ValueKind> declared_kind() const { return kind_; }
  const std::vector<ColumnChunk>& chunks() const { return chunks_; }
  // The chunk holding `edge` (< size()) and the edge's place in it.
  const ColumnChunk& locate(uint64_t edge, size_t& pos) const {
    pos = static_cast<size_t>(edge & (kRelChunkRows - 1));
    return chunks_[edge >> kRelChunkBits];
  }

  // One cell (Null past the end).
  Value value(uint64_t edge) const;
  Value operator[](uint64_t edge) const { return value(edge); }
  bool is_null(uint64_t edge) const;
  // Every cell, in order.
  std::vector<Value> to_values() const;
  // Appends the cell's log form (encode_value of its value) to `out`, from
  // the chunk's buffers when it is typed; Null past the end.
  void encode(uint64_t edge, std::vector<uint8_t>& out) const;

  void append(Value value);
  void append_nulls(uint64_t count);
  void append_values(std::span<const Value> values);
  // Appends entries [offset, offset + count) of `array`: buffer to buffer
  // where a chunk is typed for the array's type, else as the values
  // `append_array_values` reads.
  void append_array(const arrow::Array& array, int64_t offset, int64_t count);
  // The first `count` entries of `array`.
  struct ArrayRun {
    const arrow::Array* array = nullptr;
    int64_t count = 0;
  };
  // As `append_array` of each run in turn; with `parallel` (inside a task
  // arena) the chunks the runs reach are made first and then filled side by
  // side, each by one task.
  void append_arrays(std::span<const ArrayRun> runs, bool parallel);
  // Overwrites cell `edge` (< size()).
  void set(uint64_t edge, Value value);
  // Keeps the first `chunk_count` chunks and frees the rest.
  void drop_chunks_from(size_t chunk_count);

  // A column of `rows` cells filled chunk by chunk: `fill(first, count,
  // chunk)` appends cells [first, first + count) to an empty chunk made
  // for the column (or puts a chunk of those cells in its place), sizing
  // it as it goes.
  template <typename Fill>
  static RelColumn load(std::optional<ValueKind> kind, uint64_t rows, Fill&& fill) {
    RelColumn column(kind);
    column.chunks_.reserve(static_cast<size_t>((rows + kRelChunkRows - 1) / kRelChunkRows));
    for (uint64_t first = 0; first < rows; first += kRelChunkRows) {
      const uint64_t count = std::min(kRelChunkRows, rows - first);
      ColumnChunk& chunk = column.chunks_.emplace_back(column.kind_);
      fill(first, count, chunk);
      while (chunk.size() < count) chunk.append(Value());
      column.size_ += count;
    }
    return column;
  }

  // The start of the first chunk's cell storage (null while empty): its
  // address changes only when that storage moves.
  const void* data() const;

  friend bool operator==(const RelColumn& a, const RelColumn& b);
  friend bool operator==(const RelColumn& a, const std::vector<Value>& b);

 private:
  // The chunk the next cell goes into, with room for `rows` more cells
  // there (and `bytes` bytes of text) reserved.
  ColumnChunk& tail(size_t rows, size_t bytes = 0);

  std::optional<ValueKind> kind_;
  std::vector<ColumnChunk> chunks_;
  uint64_t size_ = 0;
};

}  // namespace tolv
