/*
 * Finds id columns in input chunks, reads row offsets from them and assembles the output columns.
 * IdColumn resolves a column by name and keeps the position until the layout changes. The buffer
 * helpers copy plain integers into Arrow arrays, small ones within a single block. gather_input
 * adds the chosen rows of the input columns to a ColumnSet, which into_chunk finally turns into a
 * DataChunk.
 */
#include "core/processor/expand/expand_columns.h"

#include <cstring>
#include <new>

#include <arrow/api.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/text/debug_text.h"
#include "core/processor/chunk_take.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

std::string output_field_name(const DataChunk& chunk, size_t column) {
  const auto& names = chunk.field_names();
  return column < names.size() ? names[column] : fmt::format("field_{}", column);
}

IdColumn::IdColumn(std::string_view variable, std::string_view suffix) {
  name_.reserve(variable.size() + suffix.size());
  name_.append(variable).append(suffix);
}

// The name is searched only when `layout_` reports a change; otherwise the answer of the last
// search, found or not, is returned. `changed_` tells whether this call searched.
std::optional<size_t> IdColumn::in(const DataChunk& chunk) {
  changed_ = layout_.changed(chunk);
  if (changed_) {
    at_ = chunk.find_field(name_);
    // A name may be listed past the last column; it then counts as not found, so a returned
    // position can be used as an index.
    if (at_ && *at_ >= chunk.num_columns()) at_.reset();
  }
  return at_;
}

ExecResult<std::optional<size_t>> IdColumn::in(const DataChunk& chunk, std::optional<uint32_t> placed,
                                               std::string_view reader) {
  // Without a usable placed position the name decides. The placed path below leaves `at_` and
  // `changed_` as an earlier call set them.
  if (!placed || *placed >= chunk.num_columns()) return in(chunk);
  if (plan_fields_checked()) {
    const std::optional<size_t> found = chunk.find_field(name_);
    // An absent name compares unequal to every position, so it fails here as well.
    if (found != *placed) {
      return std::unexpected(execution_error(
          fmt::format("Internal error: the column {} of {} is placed at column {} where the input has [{}]", name_,
                      reader, *placed, fmt::join(chunk.field_names(), ", "))));
    }
  }
  return size_t{*placed};
}

std::string field_list_text(const DataChunk& chunk) {
  std::string out = "[";
  bool first = true;
  for (const std::string& name : chunk.field_names()) {
    if (!first) out += ", ";
    first = false;
    append_debug_quoted(out, name);
  }
  out += ']';
  return out;
}

// Null, negative and non-Int64 cells all give nullopt. An INT64 array is read directly; for other
// array types the cell is read as a value, which may still be of Int64 kind.
std::optional<uint64_t> read_offset(const DataChunk& chunk, size_t column, uint64_t row) {
  const arrow::Array& array = *chunk.column(column);
  if (array.type_id() == arrow::Type::INT64) {
    if (array.IsNull(static_cast<int64_t>(row))) return std::nullopt;
    const int64_t v = static_cast<const arrow::Int64Array&>(array).Value(static_cast<int64_t>(row));
    // Cast to unsigned, -1 would become 2^64 - 1 and pass for a huge offset.
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  auto value = chunk.get_value(column, row);
  if (!value || value->kind() != ValueKind::Int64) return std::nullopt;
  const int64_t v = value->get<ValueKind::Int64>();
  if (v < 0) return std::nullopt;
  return static_cast<uint64_t>(v);
}

namespace {

// The buffer and its bytes in one block, aligned for any value kind (not to
// Arrow's pool's 64 bytes: an over-aligned block costs the allocator more
// than the block saves).
struct SmallBuffer final : arrow::Buffer {
  // Room for eight int64 values; nine need 72 bytes and go through Arrow's allocator.
  static constexpr size_t kBytes = 64;
  explicit SmallBuffer(size_t n) : arrow::Buffer(nullptr, 0) {
    is_mutable_ = true;
    // The data pointer refers into the object itself, so it holds only while the object stays
    // where it was constructed.
    data_ = bytes;
    size_ = capacity_ = static_cast<int64_t>(n);
  }
  alignas(16) uint8_t bytes[kBytes];
};

std::shared_ptr<arrow::Buffer> copy_buffer(const void* data, size_t bytes) {
  auto [buffer, at] = output_buffer(bytes);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (bytes != 0) std::memcpy(at, data, bytes);
  // A structured binding is not moved implicitly on return; without the move the shared pointer
  // would be copied.
  return std::move(buffer);
}

}  // namespace

std::pair<std::shared_ptr<arrow::Buffer>, uint8_t*> output_buffer(size_t bytes) {
  if (bytes <= SmallBuffer::kBytes) {
    auto small = std::make_shared<SmallBuffer>(bytes);
    // Taken before `small` is moved from; the address stays good because only the pointer moves,
    // not the buffer.
    uint8_t* at = small->bytes;
    return {std::move(small), at};
  }
  auto buffer = arrow::AllocateBuffer(static_cast<int64_t>(bytes));
  // Allocation failure is thrown, since neither this function nor the column builders return an
  // error.
  if (!buffer.ok()) throw std::bad_alloc();
  uint8_t* at = (*buffer)->mutable_data();
  return {std::shared_ptr<arrow::Buffer>(std::move(*buffer)), at};
}

std::shared_ptr<arrow::Array> int64_column(std::span<const int64_t> values) {
  return std::make_shared<arrow::Int64Array>(static_cast<int64_t>(values.size()),
                                             copy_buffer(values.data(), values.size() * sizeof(int64_t)));
}

// `valid` needs at least as many entries as `values`. For {1, 0, 1}, bits 0 and 2 are set and the
// null count is 1; the value under a null is copied too but reads as null.
std::shared_ptr<arrow::Array> nullable_int64_column(std::span<const int64_t> values, std::span<const uint8_t> valid) {
  const auto n = static_cast<int64_t>(values.size());
  // The bitmap starts with all bits clear, so only valid rows need a write.
  auto bitmap = arrow::AllocateEmptyBitmap(n);
  if (!bitmap.ok()) throw std::bad_alloc();
  int64_t nulls = 0;
  uint8_t* bits = (*bitmap)->mutable_data();
  for (int64_t i = 0; i < n; ++i) {
    if (valid[static_cast<size_t>(i)] != 0) {
      arrow::bit_util::SetBit(bits, i);
    } else {
      ++nulls;
    }
  }
  return std::make_shared<arrow::Int64Array>(n, copy_buffer(values.data(), values.size() * sizeof(int64_t)),
                                             std::shared_ptr<arrow::Buffer>(std::move(*bitmap)), nulls);
}

void ColumnSet::add(std::shared_ptr<arrow::Array> array, PhysicalType type, std::string name) {
  arrays.push_back(std::move(array));
  types.push_back(type);
  names.push_back(std::move(name));
}

void ColumnSet::add(Column column, std::string name) { add(std::move(column.array), column.type, std::move(name)); }

DataChunk ColumnSet::into_chunk(uint64_t num_rows) && {
  // With no array to take a length from, the row count must be passed on explicitly; otherwise
  // `num_rows` is not used.
  if (arrays.empty()) return DataChunk::without_columns(num_rows);
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// `rows` may repeat or reorder input rows, and one index array serves all columns. On failure,
// `out` keeps the columns added before the failing one.
ExecResult<void> gather_input(const DataChunk& chunk, std::span<const uint32_t> rows, ColumnSet& out) {
  if (chunk.num_columns() == 0) return {};
  auto indices = positions_array(rows);
  for (size_t i = 0; i < chunk.num_columns(); ++i) {
    auto taken = take_array(chunk.column(i), indices);
    if (!taken) return std::unexpected(execution_error(taken.error()));
    out.add(std::move(*taken), chunk.column_type(i), output_field_name(chunk, i));
  }
  return {};
}

}  // namespace tolv::processor
