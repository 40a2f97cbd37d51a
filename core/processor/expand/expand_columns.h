// Column helpers shared by the expansion and intersection operators.
//
// - `output_field_name`: a chunk's name for column i, or "field_{i}" when
//   the chunk has fewer names.
// - `IdColumn`: where a step reads a variable's row offsets (a node) or
//   indexes (an edge): the column "{var}._id" (or another fixed suffix),
//   the name every operator that binds the variable gives it. Its position
//   is found once per input column layout and kept across the step's
//   chunks; none when the layout has no such column. A position the plan
//   decided before it ran (read_positions.h) is taken as it stands:
//   no name is searched, except in check mode, where a name search finding
//   another column fails with "Internal error: the column {name} of
//   {reader} is placed at column {at} where the input has [..]".
// - `field_list_text`: the chunk's names as `["a", "b"]` with debug-quoted
//   names, for the "Available fields: {}" messages.
// - `read_offset`: an Int64 cell as a row offset; nullopt for a null cell,
//   a cell of another kind or a negative number (no node lives there).
// - `output_buffer`: a writable buffer for a column being built.
// - `int64_column`, `nullable_int64_column`: Int64 arrays built in one pass.
// - `gather_input`: the input chunk's columns at `rows` (Arrow take), named
//   as `output_field_name` names them; errors are the take kernel's text.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/columnar/data_chunk.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

std::string output_field_name(const DataChunk& chunk, size_t column);

class IdColumn {
 public:
  IdColumn() = default;
  explicit IdColumn(std::string_view variable, std::string_view suffix = "._id");

  // The column's position in `chunk` (found again only when its names or
  // width differ from the last chunk's).
  std::optional<size_t> in(const DataChunk& chunk);
  // The same, at `placed` when the plan decided it, comparing no names (a
  // position past the chunk's columns, an input the plan did not foresee,
  // is searched by name); `reader` names the operator in check mode's
  // error. `layout_changed` tells nothing after a placed call.
  ExecResult<std::optional<size_t>> in(const DataChunk& chunk, std::optional<uint32_t> placed, std::string_view reader);
  // Whether the last call found the layout changed.
  bool layout_changed() const { return changed_; }

 private:
  std::string name_;
  ChunkLayout layout_;
  std::optional<size_t> at_;
  bool changed_ = false;
};

std::string field_list_text(const DataChunk& chunk);

std::optional<uint64_t> read_offset(const DataChunk& chunk, size_t column, uint64_t row);

// A writable buffer of `bytes` bytes (contents undefined). A small one (a
// point query's columns) is one allocation holding the buffer and its
// bytes; a larger one comes from Arrow's pool.
std::pair<std::shared_ptr<arrow::Buffer>, uint8_t*> output_buffer(size_t bytes);

std::shared_ptr<arrow::Array> int64_column(std::span<const int64_t> values);
// `valid[i]` false gives a null entry.
std::shared_ptr<arrow::Array> nullable_int64_column(std::span<const int64_t> values, std::span<const uint8_t> valid);

// Columns under construction: arrays, their types and names, kept in step.
struct ColumnSet {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;

  void add(std::shared_ptr<arrow::Array> array, PhysicalType type, std::string name);
  void add(Column column, std::string name);
  // A chunk of these columns counting `num_rows` rows (also without columns).
  DataChunk into_chunk(uint64_t num_rows) &&;
};

ExecResult<void> gather_input(const DataChunk& chunk, std::span<const uint32_t> rows, ColumnSet& out);

}  // namespace tolv::processor
