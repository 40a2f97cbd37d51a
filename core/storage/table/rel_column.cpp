/*
 * Keeps the cells in a vector of chunks and splits appended runs at chunk boundaries. Reads turn a
 * cell number into a chunk and a place in it by shift and mask, which is right only while every
 * chunk but the last is full, so appends fill the last chunk before they open another. `size_`
 * decides where the next cell goes and has to move in step with the chunks.
 */
#include "core/storage/table/rel_column.h"

#include <algorithm>
#include <cstring>

#include <arrow/api.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/columnar/array_values.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {

namespace {

// The data bytes of entries [offset, offset + count) of a utf8 or binary
// array (0 for other types).
size_t rel_array_text_bytes(const arrow::Array& array, int64_t offset, int64_t count) {
  const arrow::Type::type id = array.type_id();
  if (id != arrow::Type::STRING && id != arrow::Type::BINARY) return 0;
  const auto& binary = static_cast<const arrow::BinaryArray&>(array);
  // The difference of two offsets gives the bytes of the whole run without visiting its entries.
  return static_cast<size_t>(binary.value_offset(offset + count) - binary.value_offset(offset));
}

}  // namespace

ColumnChunk& RelColumn::tail(size_t rows, size_t bytes) {
  // A full last chunk is left alone and a new one opened. Callers ask for no more rows than the
  // last chunk has left, and the reference holds only until `chunks_` grows again.
  if (chunks_.empty() || chunks_.back().size() >= kRelChunkRows) chunks_.emplace_back(kind_);
  ColumnChunk& chunk = chunks_.back();
  chunk.reserve_room(rows, bytes);
  return chunk;
}

Value RelColumn::value(uint64_t edge) const {
  // `locate` indexes the chunks unchecked, so the bound is tested first.
  if (edge >= size_) return Value();
  size_t pos = 0;
  return locate(edge, pos).value(pos);
}

bool RelColumn::is_null(uint64_t edge) const {
  if (edge >= size_) return true;
  size_t pos = 0;
  return locate(edge, pos).is_null(pos);
}

std::vector<Value> RelColumn::to_values() const {
  std::vector<Value> out;
  out.reserve(size_);
  for (const ColumnChunk& chunk : chunks_) {
    for (size_t i = 0; i < chunk.size(); ++i) out.push_back(chunk.value(i));
  }
  return out;
}

void RelColumn::encode(uint64_t edge, std::vector<uint8_t>& out) const {
  if (edge >= size_) {
    encode_value(out, Value());
    return;
  }
  size_t pos = 0;
  locate(edge, pos).encode_cell(pos, out);
}

void RelColumn::append(Value value) {
  tail(1).append(std::move(value));
  ++size_;
}

void RelColumn::append_nulls(uint64_t count) {
  while (count > 0) {
    // The room left in the last chunk caps each pass: with 65,530 cells held and 10 to add, the
    // first pass adds 6 and the second puts 4 in a new chunk. At an exact multiple the room is a
    // whole chunk.
    const auto room = static_cast<size_t>(std::min<uint64_t>(count, kRelChunkRows - size_ % kRelChunkRows));
    ColumnChunk& chunk = tail(room);
    for (size_t i = 0; i < room; ++i) chunk.append(Value());
    size_ += room;
    count -= room;
  }
}

void RelColumn::append_values(std::span<const Value> values) {
  while (!values.empty()) {
    const auto room = static_cast<size_t>(std::min<uint64_t>(values.size(), kRelChunkRows - size_ % kRelChunkRows));
    tail(room).append_values(values.first(room));
    size_ += room;
    values = values.subspan(room);
  }
}

void RelColumn::append_array(const arrow::Array& array, int64_t offset, int64_t count) {
  std::vector<Value> cells;
  while (count > 0) {
    const auto room = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(count),
                                                              kRelChunkRows - size_ % kRelChunkRows));
    ColumnChunk& chunk = tail(static_cast<size_t>(room), rel_array_text_bytes(array, offset, room));
    // When the chunk refuses the array, the whole piece is appended again as values, so a refusal
    // must leave the chunk as it was.
    if (!chunk.append_array(array, offset, room)) {
      cells.clear();
      append_array_values(array, offset, room, cells);
      chunk.append_values(cells);
    }
    size_ += static_cast<uint64_t>(room);
    offset += room;
    count -= room;
  }
}

void RelColumn::append_arrays(std::span<const ArrayRun> runs, bool parallel) {
  // The pieces of the runs each chunk takes, from the chunk of the next
  // cell on (cell e is in chunk e >> kRelChunkBits).
  struct Piece {
    const arrow::Array* array;
    int64_t offset;
    int64_t count;
  };
  std::vector<std::vector<Piece>> pieces;
  // When the last chunk is full, this is the index of a chunk still to be made.
  const auto first = static_cast<size_t>(size_ >> kRelChunkBits);
  uint64_t at = size_;
  for (const ArrayRun& run : runs) {
    for (int64_t offset = 0; offset < run.count;) {
      const auto room = static_cast<int64_t>(
          std::min<uint64_t>(static_cast<uint64_t>(run.count - offset), kRelChunkRows - at % kRelChunkRows));
      // A piece ends at a chunk boundary at the latest, so the index grows by one at most and a
      // single new entry is enough. With 65,530 cells held and runs of 10 and 70,000, chunk 0
      // takes 6 cells, chunk 1 takes 4 and 65,532, and chunk 2 takes the last 4,468.
      const size_t index = static_cast<size_t>(at >> kRelChunkBits) - first;
      if (index == pieces.size()) pieces.emplace_back();
      pieces[index].push_back(Piece{run.array, offset, room});
      at += static_cast<uint64_t>(room);
      offset += room;
    }
  }
  if (pieces.empty()) return;
  // The chunks are made before any is filled: growing the vector during the fills would move
  // chunks that other tasks are writing.
  chunks_.reserve(first + pieces.size());
  while (chunks_.size() < first + pieces.size()) chunks_.emplace_back(kind_);
  // Touches only its own chunk and its own list of pieces, which is what lets the calls run side
  // by side.
  auto fill = [&](size_t index) {
    ColumnChunk& chunk = chunks_[first + index];
    size_t rows = 0;
    size_t bytes = 0;
    for (const Piece& piece : pieces[index]) {
      rows += static_cast<size_t>(piece.count);
      bytes += rel_array_text_bytes(*piece.array, piece.offset, piece.count);
    }
    chunk.reserve_room(rows, bytes);
    std::vector<Value> cells;
    for (const Piece& piece : pieces[index]) {
      if (chunk.append_array(*piece.array, piece.offset, piece.count)) continue;
      cells.clear();
      append_array_values(*piece.array, piece.offset, piece.count, cells);
      chunk.append_values(cells);
    }
  };
  if (parallel && pieces.size() > 1) {
    oneapi::tbb::parallel_for(size_t{0}, pieces.size(), fill);
  } else {
    for (size_t index = 0; index < pieces.size(); ++index) fill(index);
  }
  // The tasks leave `size_` alone; it moves once, after the last fill is done.
  size_ = at;
}

void RelColumn::set(uint64_t edge, Value value) {
  if (edge >= size_) return;
  (void)chunks_[edge >> kRelChunkBits].set(static_cast<size_t>(edge & (kRelChunkRows - 1)), std::move(value));
}

const void* RelColumn::data() const {
  if (chunks_.empty()) return nullptr;
  const ColumnChunk& first = chunks_.front();
  if (!first.typed()) return first.boxed_values().data();
  if (first.kind() == ValueKind::String || first.kind() == ValueKind::Blob || first.kind() == ValueKind::List) {
    return first.bytes_data();
  }
  return first.fixed_data();
}

// Compares cell by cell, so a typed chunk and a boxed one with equal values count as equal.
bool operator==(const RelColumn& a, const RelColumn& b) {
  if (a.size_ != b.size_) return false;
  for (uint64_t e = 0; e < a.size_; ++e) {
    if (a.value(e) != b.value(e)) return false;
  }
  return true;
}

bool operator==(const RelColumn& a, const std::vector<Value>& b) {
  if (a.size_ != b.size()) return false;
  for (uint64_t e = 0; e < a.size_; ++e) {
    if (a.value(e) != b[e]) return false;
  }
  return true;
}

}  // namespace tolv

namespace tolv {

void RelColumn::drop_chunks_from(size_t chunk_count) {
  if (chunk_count >= chunks_.size()) return;
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk_count), chunks_.end());
  chunks_.shrink_to_fit();
  // Recounted from the chunks that stay, since the last of them may be partly filled.
  size_ = 0;
  for (const ColumnChunk& chunk : chunks_) size_ += chunk.size();
}

}  // namespace tolv
