#include "core/processor/scan/scan_column.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "absl/container/inlined_vector.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/integer_kinds.h"
#include "core/common/numeric_cast.h"
#include "core/common/task_system.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

// The value of an integer kind widened to 128 bits; none for other kinds and
// for a UInt128 above the signed range.
std::optional<Int128> wide_integer(const Value& v) {
  if (const auto narrow = integer_kind_value(v)) return *narrow;
  switch (v.kind()) {
    case ValueKind::Int128: return v.as_int128();
    case ValueKind::UInt128: {
      const UInt128 u = v.as_uint128();
      if (u > static_cast<UInt128>(~static_cast<UInt128>(0) >> 1)) return std::nullopt;
      return static_cast<Int128>(u);
    }
    default: return std::nullopt;
  }
}

template <typename T>
std::optional<Value> fitting(Int128 x, Value (*make)(T)) {
  if (x < static_cast<Int128>(std::numeric_limits<T>::min()) || x > static_cast<Int128>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return make(static_cast<T>(x));
}

std::string declared_type_name(const StorageColumn& column) {
  return std::string(logical_type_name(static_cast<LogicalType>(column.logical_type)));
}

ExecutionError misfit(const StorageColumn& column, const Value& value) {
  return execution_error(fmt::format("Cannot read column '{}': {} does not fit its type {}", column.name,
                                     value.to_debug_string(), declared_type_name(column)));
}

// A fixed-width array of kind K read with `get`; other kinds converted
// exactly or refused.
template <typename Builder, ValueKind K, typename Cells, typename Get>
ExecResult<ArrayPtr> build_fixed(const StorageColumn& column, const Cells& cells, Builder builder,
                                 Get get) {
  throw_if_error(builder.Reserve(static_cast<int64_t>(cells.size())));
  for (const Value* cell : cells) {
    if (cell == nullptr || cell->is_null()) {
      builder.UnsafeAppendNull();
    } else if (cell->kind() == K) {
      builder.UnsafeAppend(get(*cell));
    } else {
      auto converted = convert_exact(*cell, K);
      if (!converted) return std::unexpected(misfit(column, *cell));
      builder.UnsafeAppend(get(*converted));
    }
  }
  return value_or_throw(builder.Finish());
}

template <typename Builder, ValueKind K, typename Cells>
ExecResult<ArrayPtr> build_bytes(const StorageColumn& column, const Cells& cells) {
  Builder builder;
  throw_if_error(builder.Reserve(static_cast<int64_t>(cells.size())));
  for (const Value* cell : cells) {
    if (cell == nullptr || cell->is_null()) {
      throw_if_error(builder.AppendNull());
    } else if (cell->kind() != K) {
      return std::unexpected(misfit(column, *cell));
    } else if constexpr (K == ValueKind::String) {
      throw_if_error(builder.Append(cell->as_string()));
    } else {
      const Blob& b = cell->as_blob();
      throw_if_error(builder.Append(b.data(), static_cast<int32_t>(b.size())));
    }
  }
  return value_or_throw(builder.Finish());
}

// Kinds without a fast path: values converted to the kind, then the strict
// value build of that kind's type.
template <typename Cells>
ExecResult<ArrayPtr> build_generic(const StorageColumn& column, const Cells& cells, ValueKind kind) {
  std::vector<Value> values;
  values.reserve(cells.size());
  bool any = false;
  for (const Value* cell : cells) {
    if (cell == nullptr || cell->is_null()) {
      values.emplace_back();
      continue;
    }
    auto converted = convert_exact(*cell, kind);
    if (!converted) return std::unexpected(misfit(column, *cell));
    values.push_back(std::move(*converted));
    any = true;
  }
  if (!any) return value_or_throw(arrow::MakeArrayOfNull(arrow_type_of_kind(kind), static_cast<int64_t>(cells.size())));
  auto built = values_to_arrow_strict(values);
  if (!built) return std::unexpected(execution_error(fmt::format("Cannot read column '{}': {}", column.name, built.error())));
  return *built;
}

// A fixed-width array of kind K written straight into its buffers: no
// builder bookkeeping per cell, and a validity bitmap only once a null
// shows up.
template <typename ArrowT, ValueKind K, typename Cells, typename Get>
ExecResult<ArrayPtr> build_direct(const StorageColumn& column, const Cells& cells,
                                  std::shared_ptr<arrow::DataType> type, Get get) {
  using CType = typename ArrowT::c_type;
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(CType))));
  auto* out = reinterpret_cast<CType*>(data->mutable_data());
  std::shared_ptr<arrow::Buffer> bitmap;
  uint8_t* bits = nullptr;
  int64_t nulls = 0;
  int64_t i = 0;
  for (const Value* cell : cells) {
    if (cell == nullptr || cell->is_null()) {
      if (bits == nullptr) {
        bitmap = value_or_throw(arrow::AllocateBitmap(n));
        bits = bitmap->mutable_data();
        std::memset(bits, 0xff, static_cast<size_t>(bitmap->size()));
      }
      arrow::bit_util::ClearBit(bits, i);
      out[i] = CType{};
      ++nulls;
    } else if (cell->kind() == K) {
      out[i] = static_cast<CType>(get(*cell));
    } else {
      auto converted = convert_exact(*cell, K);
      if (!converted) return std::unexpected(misfit(column, *cell));
      out[i] = static_cast<CType>(get(*converted));
    }
    ++i;
  }
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), n, {std::move(bitmap), std::move(data)}, nulls));
}

template <typename ArrowT, ValueKind K, typename Cells, typename Get>
ExecResult<ArrayPtr> fixed(const StorageColumn& column, const Cells& cells, Get get) {
  using B = typename arrow::TypeTraits<ArrowT>::BuilderType;
  if constexpr (std::is_same_v<ArrowT, arrow::BooleanType>) {
    return build_fixed<B, K>(column, cells, B(), get);
  } else if constexpr (arrow::TypeTraits<ArrowT>::is_parameter_free) {
    return build_direct<ArrowT, K>(column, cells, arrow::TypeTraits<ArrowT>::type_singleton(), get);
  } else {
    return build_direct<ArrowT, K>(column, cells, arrow_type_of_kind(K), get);
  }
}

template <typename Cells>
ExecResult<ArrayPtr> build_kind(const StorageColumn& column, const Cells& cells, ValueKind kind) {
  using VK = ValueKind;
  const auto ts = [](const Value& v) { return v.as_timestamp().value; };
  switch (kind) {
    case VK::Bool: return fixed<arrow::BooleanType, VK::Bool>(column, cells, [](const Value& v) { return v.as_bool(); });
    case VK::Int64: return fixed<arrow::Int64Type, VK::Int64>(column, cells, [](const Value& v) { return v.as_int64(); });
    case VK::Int32: return fixed<arrow::Int32Type, VK::Int32>(column, cells, [](const Value& v) { return v.as_int32(); });
    case VK::Int16: return fixed<arrow::Int16Type, VK::Int16>(column, cells, [](const Value& v) { return v.as_int16(); });
    case VK::Int8: return fixed<arrow::Int8Type, VK::Int8>(column, cells, [](const Value& v) { return v.as_int8(); });
    case VK::UInt64:
      return fixed<arrow::UInt64Type, VK::UInt64>(column, cells, [](const Value& v) { return v.as_uint64(); });
    case VK::UInt32:
      return fixed<arrow::UInt32Type, VK::UInt32>(column, cells, [](const Value& v) { return v.as_uint32(); });
    case VK::UInt16:
      return fixed<arrow::UInt16Type, VK::UInt16>(column, cells, [](const Value& v) { return v.as_uint16(); });
    case VK::UInt8: return fixed<arrow::UInt8Type, VK::UInt8>(column, cells, [](const Value& v) { return v.as_uint8(); });
    case VK::Double:
      return fixed<arrow::DoubleType, VK::Double>(column, cells, [](const Value& v) { return v.as_double(); });
    case VK::Float: return fixed<arrow::FloatType, VK::Float>(column, cells, [](const Value& v) { return v.as_float(); });
    case VK::Date: return fixed<arrow::Date32Type, VK::Date>(column, cells, [](const Value& v) { return v.as_date().days; });
    case VK::Timestamp: return fixed<arrow::TimestampType, VK::Timestamp>(column, cells, ts);
    case VK::TimestampNs: return fixed<arrow::TimestampType, VK::TimestampNs>(column, cells, ts);
    case VK::TimestampMs: return fixed<arrow::TimestampType, VK::TimestampMs>(column, cells, ts);
    case VK::TimestampSec: return fixed<arrow::TimestampType, VK::TimestampSec>(column, cells, ts);
    case VK::TimestampTz:
      return fixed<arrow::TimestampType, VK::TimestampTz>(column, cells,
                                                          [](const Value& v) { return v.as_timestamp_tz().value; });
    case VK::String: return build_bytes<arrow::StringBuilder, VK::String>(column, cells);
    case VK::Blob: return build_bytes<arrow::BinaryBuilder, VK::Blob>(column, cells);
    default: return build_generic(column, cells, kind);
  }
}

}  // namespace

std::optional<Value> convert_exact(const Value& value, ValueKind target) {
  using VK = ValueKind;
  if (value.kind() == target) return value;
  const std::optional<Int128> wide = wide_integer(value);
  switch (target) {
    case VK::Int64: return wide ? fitting<int64_t>(*wide, Value::int64) : std::nullopt;
    case VK::Int32: return wide ? fitting<int32_t>(*wide, Value::int32) : std::nullopt;
    case VK::Int16: return wide ? fitting<int16_t>(*wide, Value::int16) : std::nullopt;
    case VK::Int8: return wide ? fitting<int8_t>(*wide, Value::int8) : std::nullopt;
    case VK::UInt64: return wide ? fitting<uint64_t>(*wide, Value::uint64) : std::nullopt;
    case VK::UInt32: return wide ? fitting<uint32_t>(*wide, Value::uint32) : std::nullopt;
    case VK::UInt16: return wide ? fitting<uint16_t>(*wide, Value::uint16) : std::nullopt;
    case VK::UInt8: return wide ? fitting<uint8_t>(*wide, Value::uint8) : std::nullopt;
    case VK::Int128:
      if (wide) return Value::int128(*wide);
      return std::nullopt;
    case VK::UInt128:
      if (value.kind() == VK::UInt128) return value;
      if (wide && *wide >= 0) return Value::uint128(static_cast<UInt128>(*wide));
      return std::nullopt;
    case VK::Double: {
      if (value.kind() == VK::Float) return Value::float64(static_cast<double>(value.as_float()));
      constexpr Int128 kExact = Int128(1) << 53;
      if (wide && *wide <= kExact && *wide >= -kExact) return Value::float64(static_cast<double>(*wide));
      return std::nullopt;
    }
    case VK::Float: {
      if (value.kind() == VK::Double) {
        const double d = value.as_double();
        const float f = round_to_float(d);
        if (std::isnan(d) || static_cast<double>(f) == d) return Value::float32(f);
        return std::nullopt;
      }
      constexpr Int128 kExact = Int128(1) << 24;
      if (wide && *wide <= kExact && *wide >= -kExact) return Value::float32(static_cast<float>(*wide));
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

namespace {

template <typename Cells>
ExecResult<ArrowColumn> build_column(const StorageColumn& column, const Cells& cells) {
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  if (!kind) {
    std::vector<Value> values;
    values.reserve(cells.size());
    for (const Value* cell : cells) values.push_back(cell != nullptr ? *cell : Value());
    return values_to_column(values);
  }
  auto array = build_kind(column, cells, *kind);
  if (!array) return std::unexpected(array.error());
  const auto physical = physical_type_of_logical_code(column.logical_type);
  return ArrowColumn{std::move(*array), physical.value_or(PhysicalType::Any)};
}

// Rows of typed chunks copied buffer to buffer. Each run of rows that are
// consecutive positions of one group is one copy; cells a snapshot reads
// from before-images are then written over their entries, converted or
// refused as the cell-by-cell build does.
// A buffer whose few bytes live inside the buffer object itself: one
// allocation and no memory-pool bookkeeping, made and freed on every key
// lookup's row.
class InlineGatherBuffer final : public arrow::MutableBuffer {
 public:
  static constexpr int64_t kCapacity = 64;
  explicit InlineGatherBuffer(int64_t size) : arrow::MutableBuffer(storage_, size) {}

 private:
  alignas(16) uint8_t storage_[kCapacity];
};

// A buffer of `size` bytes for a gathered column.
std::shared_ptr<arrow::Buffer> gather_buffer(int64_t size) {
  if (size <= InlineGatherBuffer::kCapacity) return std::make_shared<InlineGatherBuffer>(size);
  return value_or_throw(arrow::AllocateBuffer(size));
}

class TypedGather {
 public:
  TypedGather(const StorageColumn& column, std::span<const NodeRowRef> rows, size_t index, const Snapshot* snapshot,
              ValueKind kind)
      : column_(column), rows_(rows), index_(index), snapshot_(snapshot), kind_(kind),
        n_(static_cast<int64_t>(rows.size())) {}

  // Whether every row's chunk is typed for the kind.
  bool applies() const {
    const NodeGroup* last = nullptr;
    for (const NodeRowRef& row : rows_) {
      if (row.group == last) continue;
      last = row.group;
      const auto& chunks = row.group->chunks();
      if (index_ >= chunks.size()) return false;
      const ColumnChunk& chunk = chunks[index_];
      if (!chunk.typed() || chunk.kind() != kind_) return false;
    }
    return true;
  }

  ExecResult<ArrayPtr> build() {
    if (kind_ == ValueKind::String || kind_ == ValueKind::Blob) return build_bytes();
    if (kind_ == ValueKind::Bool) return build_bool();
    return build_fixed();
  }

 private:
  template <typename F>
  void for_runs(F&& f) const {
    size_t i = 0;
    while (i < rows_.size()) {
      const NodeRowRef first = rows_[i];
      size_t j = i + 1;
      while (j < rows_.size() && rows_[j].group == first.group && rows_[j].pos == first.pos + (j - i)) ++j;
      f(first.group->chunks()[index_], first.group, i, static_cast<size_t>(first.pos), j - i);
      i = j;
    }
  }

  bool versioned(const NodeGroup* group) const {
    return snapshot_ != nullptr && snapshot_->view != nullptr && group->cell_versions() != nullptr;
  }

  uint8_t* bits() {
    if (bitmap_ == nullptr) {
      bitmap_ = value_or_throw(arrow::AllocateBitmap(n_));
      std::memset(bitmap_->mutable_data(), 0xff, static_cast<size_t>(bitmap_->size()));
    }
    return bitmap_->mutable_data();
  }
  void set_null(size_t i) {
    arrow::bit_util::ClearBit(bits(), static_cast<int64_t>(i));
    ++nulls_;
  }
  void set_valid(size_t i) {
    if (bitmap_ != nullptr && !arrow::bit_util::GetBit(bitmap_->data(), static_cast<int64_t>(i))) {
      arrow::bit_util::SetBit(bitmap_->mutable_data(), static_cast<int64_t>(i));
      --nulls_;
    }
  }
  // The validity of a run from its chunk.
  void copy_validity(const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
    const uint8_t* valid = chunk.validity();
    if (valid == nullptr) return;
    for (size_t k = 0; k < count; ++k) {
      if (!arrow::bit_util::GetBit(valid, static_cast<int64_t>(pos + k))) set_null(at + k);
    }
  }
  // The before-image a snapshot reads for one cell, converted to the kind;
  // Null stays Null.
  ExecResult<std::optional<Value>> before_image(const NodeGroup* group, size_t pos) const {
    const Value* before = snapshot_before(*group, pos, index_, snapshot_);
    if (before == nullptr) return std::optional<Value>();
    if (before->is_null() || before->kind() == kind_) return std::optional<Value>(*before);
    auto converted = convert_exact(*before, kind_);
    if (!converted) return std::unexpected(misfit(column_, *before));
    return std::optional<Value>(std::move(*converted));
  }

  ExecResult<ArrayPtr> finish(std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
    buffers.insert(buffers.begin(), nulls_ > 0 ? bitmap_ : nullptr);
    return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind_), n_, std::move(buffers), nulls_));
  }

  ExecResult<ArrayPtr> build_fixed() {
    const size_t width = typed_value_width(kind_);
    std::shared_ptr<arrow::Buffer> data = gather_buffer(n_ * static_cast<int64_t>(width));
    uint8_t* out = data->mutable_data();
    std::optional<ExecutionError> error;
    for_runs([&](const ColumnChunk& chunk, const NodeGroup* group, size_t at, size_t pos, size_t count) {
      if (error) return;
      std::memcpy(out + at * width, chunk.fixed_data() + pos * width, count * width);
      copy_validity(chunk, at, pos, count);
      if (!versioned(group)) return;
      for (size_t k = 0; k < count && !error; ++k) {
        auto before = before_image(group, pos + k);
        if (!before) {
          error = before.error();
        } else if (*before) {
          write_value(**before, out + (at + k) * width, at + k);
        }
      }
    });
    if (error) return std::unexpected(*error);
    // An interval whose nanoseconds overflow: the cell-by-cell build
    // reports it.
    if (kind_ == ValueKind::Interval && intervals_to_arrow(out, static_cast<size_t>(n_))) return ArrayPtr();
    return finish({std::move(data)});
  }

  void write_value(const Value& v, uint8_t* out, size_t i) {
    if (v.is_null()) {
      set_null(i);
      return;
    }
    ColumnChunk one(kind_);
    one.append(v);
    std::memcpy(out, one.fixed_data(), typed_value_width(kind_));
    set_valid(i);
  }

  ExecResult<ArrayPtr> build_bool() {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = data->mutable_data();
    std::memset(out, 0, static_cast<size_t>(data->size()));
    std::optional<ExecutionError> error;
    for_runs([&](const ColumnChunk& chunk, const NodeGroup* group, size_t at, size_t pos, size_t count) {
      if (error) return;
      const uint8_t* in = chunk.fixed_data() + pos;
      for (size_t k = 0; k < count; ++k) {
        if (in[k] != 0) arrow::bit_util::SetBit(out, static_cast<int64_t>(at + k));
      }
      copy_validity(chunk, at, pos, count);
      if (!versioned(group)) return;
      for (size_t k = 0; k < count && !error; ++k) {
        auto before = before_image(group, pos + k);
        if (!before) {
          error = before.error();
        } else if (*before) {
          const Value& v = **before;
          if (v.is_null()) {
            set_null(at + k);
          } else {
            arrow::bit_util::SetBitTo(out, static_cast<int64_t>(at + k), v.as_bool());
            set_valid(at + k);
          }
        }
      }
    });
    if (error) return std::unexpected(*error);
    return finish({std::move(data)});
  }

  ExecResult<ArrayPtr> build_bytes() {
    // Views first (the text of each entry, where it lies), then one data
    // buffer of their total size.
    absl::InlinedVector<std::string_view, 4> views(rows_.size());
    std::optional<ExecutionError> error;
    for_runs([&](const ColumnChunk& chunk, const NodeGroup* group, size_t at, size_t pos, size_t count) {
      if (error) return;
      for (size_t k = 0; k < count; ++k) views[at + k] = chunk.bytes_at(pos + k);
      copy_validity(chunk, at, pos, count);
      if (!versioned(group)) return;
      for (size_t k = 0; k < count && !error; ++k) {
        const Value* before = snapshot_before(*group, pos + k, index_, snapshot_);
        if (before == nullptr) continue;
        if (before->is_null()) {
          views[at + k] = {};
          set_null(at + k);
        } else if (before->kind() != kind_) {
          error = misfit(column_, *before);
        } else {
          if (kind_ == ValueKind::String) {
            views[at + k] = before->as_string();
          } else {
            const Blob& b = before->as_blob();
            views[at + k] = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
          }
          set_valid(at + k);
        }
      }
    });
    if (error) return std::unexpected(*error);
    size_t total = 0;
    for (std::string_view v : views) total += v.size();
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return build_generic_bytes();
    std::shared_ptr<arrow::Buffer> offsets = gather_buffer((n_ + 1) * static_cast<int64_t>(sizeof(int32_t)));
    std::shared_ptr<arrow::Buffer> data = gather_buffer(static_cast<int64_t>(total));
    auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
    uint8_t* out = data->mutable_data();
    int32_t at = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      off[i] = at;
      if (!views[i].empty()) std::memcpy(out + at, views[i].data(), views[i].size());
      at += static_cast<int32_t>(views[i].size());
    }
    off[views.size()] = at;
    return finish({std::move(offsets), std::move(data)});
  }

  // Text too long for one array: the builder's own failure, as the
  // cell-by-cell build reports it.
  ExecResult<ArrayPtr> build_generic_bytes() {
    if (kind_ == ValueKind::String) {
      return processor::build_bytes<arrow::StringBuilder, ValueKind::String>(column_, RowCells{rows_, index_, snapshot_});
    }
    return processor::build_bytes<arrow::BinaryBuilder, ValueKind::Blob>(column_, RowCells{rows_, index_, snapshot_});
  }

  const StorageColumn& column_;
  std::span<const NodeRowRef> rows_;
  size_t index_;
  const Snapshot* snapshot_;
  ValueKind kind_;
  int64_t n_;
  std::shared_ptr<arrow::Buffer> bitmap_;
  int64_t nulls_ = 0;
};

}  // namespace

std::optional<ArrowColumn> build_typed_list_column(std::span<const ListCellRef> cells) {
  ValueKind element = ValueKind::Null;
  size_t total = 0;  // elements
  size_t bytes = 0;  // their bytes in the chunks
  int64_t nulls = 0;
  for (const ListCellRef& cell : cells) {
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size()) {
      ++nulls;
      continue;
    }
    const ColumnChunk& chunk = *cell.chunk;
    if (!chunk.typed() || chunk.kind() != ValueKind::List) return std::nullopt;
    if (chunk.is_null(cell.pos)) {
      ++nulls;
      continue;
    }
    const size_t count = chunk.list_size(cell.pos);
    if (count == 0) continue;
    if (element != ValueKind::Null && chunk.element_kind() != element) return std::nullopt;
    element = chunk.element_kind();
    total += count;
    bytes += chunk.bytes_at(cell.pos).size();
  }
  if (element == ValueKind::Null) return std::nullopt;
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (total > kMaxOffset || bytes > kMaxOffset) return std::nullopt;
  const bool text = element == ValueKind::String || element == ValueKind::Blob;
  const bool bits = element == ValueKind::Bool;
  const auto n = static_cast<int64_t>(cells.size());
  // Elements: fixed-width values as stored, booleans as bits, texts as
  // their bytes with offsets from their lengths.
  std::shared_ptr<arrow::Buffer> data = value_or_throw(
      bits ? arrow::AllocateBitmap(static_cast<int64_t>(total)) : arrow::AllocateBuffer(static_cast<int64_t>(bytes)));
  if (bits && data->size() > 0) std::memset(data->mutable_data(), 0, static_cast<size_t>(data->size()));
  std::shared_ptr<arrow::Buffer> item_offsets;
  if (text) {
    item_offsets = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>((total + 1) * sizeof(int32_t))));
  }
  std::shared_ptr<arrow::Buffer> offsets =
      value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  std::shared_ptr<arrow::Buffer> validity;
  if (nulls > 0) {
    validity = value_or_throw(arrow::AllocateBitmap(n));
    std::memset(validity->mutable_data(), 0, static_cast<size_t>(validity->size()));
  }
  uint8_t* out = data->mutable_data();
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  auto* item_offset = text ? reinterpret_cast<int32_t*>(item_offsets->mutable_data()) : nullptr;
  size_t items = 0;
  size_t at = 0;
  for (int64_t i = 0; i < n; ++i) {
    offset[i] = static_cast<int32_t>(items);
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size() || cell.chunk->is_null(cell.pos)) continue;
    if (validity) arrow::bit_util::SetBit(validity->mutable_data(), i);
    const std::string_view cell_bytes = cell.chunk->bytes_at(cell.pos);
    if (bits) {
      for (size_t e = 0; e < cell_bytes.size(); ++e) {
        if (cell_bytes[e] != 0) arrow::bit_util::SetBit(out, static_cast<int64_t>(items + e));
      }
      items += cell_bytes.size();
      continue;
    }
    if (text) {
      size_t end = at;
      for (const uint32_t length : cell.chunk->list_item_lengths(cell.pos)) {
        item_offset[items++] = static_cast<int32_t>(end);
        end += length;
      }
    } else {
      items += cell.chunk->list_size(cell.pos);
    }
    if (!cell_bytes.empty()) std::memcpy(out + at, cell_bytes.data(), cell_bytes.size());
    at += cell_bytes.size();
  }
  offset[n] = static_cast<int32_t>(items);
  std::vector<std::shared_ptr<arrow::Buffer>> item_buffers{nullptr};
  if (text) {
    item_offset[items] = static_cast<int32_t>(at);
    item_buffers.push_back(std::move(item_offsets));
  }
  item_buffers.push_back(std::move(data));
  const std::shared_ptr<arrow::DataType> item_type = arrow_type_of_kind(element);
  auto item_array =
      arrow::MakeArray(arrow::ArrayData::Make(item_type, static_cast<int64_t>(total), std::move(item_buffers), 0));
  auto type = arrow::list(arrow::field("item", item_type));
  ArrayPtr array = std::make_shared<arrow::ListArray>(std::move(type), n, std::move(offsets), std::move(item_array),
                                                      std::move(validity), nulls);
  return ArrowColumn{std::move(array), PhysicalType::List};
}

namespace {

// Consecutive cells of a struct column: positions [pos, pos + count) of
// one chunk, or `count` missing cells (read as nulls) when `chunk` is null.
struct StructRun {
  const ColumnChunk* chunk = nullptr;
  size_t pos = 0;
  size_t count = 0;
};

// Appends the cells [pos, pos + count) of `chunk` to `runs`: those past
// the chunk's end as missing cells, a run continuing the last one merged
// into it.
void add_struct_run(std::vector<StructRun>& runs, const ColumnChunk* chunk, size_t pos, size_t count) {
  if (count == 0) return;
  const size_t stored = chunk == nullptr || pos >= chunk->size() ? 0 : std::min(count, chunk->size() - pos);
  if (stored > 0) {
    StructRun* last = runs.empty() ? nullptr : &runs.back();
    if (last != nullptr && last->chunk == chunk && last->pos + last->count == pos) {
      last->count += stored;
    } else {
      runs.push_back({chunk, pos, stored});
    }
  }
  if (stored < count) {
    StructRun* last = runs.empty() ? nullptr : &runs.back();
    if (last != nullptr && last->chunk == nullptr) {
      last->count += count - stored;
    } else {
      runs.push_back({nullptr, 0, count - stored});
    }
  }
}

// Copies the validity bits [pos, pos + count) of `bits` (null: every cell
// valid) to `valid` from bit `at` on; returns the number of nulls.
int64_t copy_run_bits(const uint8_t* bits, size_t pos, size_t count, uint8_t* valid, int64_t at) {
  const auto length = static_cast<int64_t>(count);
  if (bits == nullptr) {
    arrow::bit_util::SetBitsTo(valid, at, length, true);
    return 0;
  }
  arrow::internal::CopyBitmap(bits, static_cast<int64_t>(pos), length, valid, at);
  return length - arrow::internal::CountSetBits(bits, static_cast<int64_t>(pos), length);
}

// An array of `n` entries of kind `kind` read from typed child chunks
// (struct fields, map keys or values): `runs(f)` calls f(child, first,
// count) for runs of entries in order, `child` null for a run of null
// entries; a child's own nulls are null entries too. None when an
// interval's nanoseconds overflow or texts overflow 32-bit offsets.
template <typename Runs>
std::optional<ArrayPtr> gather_entries(int64_t n, ValueKind kind, const Runs& runs) {
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  int64_t nulls = 0;
  // Sets the validity bits run by run and calls f(child, pos, i) for each
  // entry that holds a value, i its place in the array; counts the rest.
  auto each_valid = [&](const auto& f) {
    int64_t i = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) {
        nulls += static_cast<int64_t>(count);
        i += static_cast<int64_t>(count);
        return;
      }
      nulls += copy_run_bits(child->validity(), first, count, valid, i);
      for (size_t k = 0; k < count; ++k, ++i) {
        if (arrow::bit_util::GetBit(valid, i)) f(*child, first + k, i);
      }
    });
  };
  std::vector<std::shared_ptr<arrow::Buffer>> buffers{validity};
  if (kind == ValueKind::String || kind == ValueKind::Blob) {
    size_t total = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) return;
      for (size_t k = 0; k < count; ++k) total += child->bytes_at(first + k).size();
    });
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    std::shared_ptr<arrow::Buffer> offsets =
        value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(total)));
    auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
    uint8_t* out = data->mutable_data();
    size_t at = 0;
    int64_t next = 0;  // the first entry whose offset is not written yet
    each_valid([&](const ColumnChunk& child, size_t pos, int64_t i) {
      for (; next <= i; ++next) offset[next] = static_cast<int32_t>(at);
      const std::string_view text = child.bytes_at(pos);
      if (!text.empty()) std::memcpy(out + at, text.data(), text.size());
      at += text.size();
    });
    for (; next <= n; ++next) offset[next] = static_cast<int32_t>(at);
    buffers.push_back(std::move(offsets));
    buffers.push_back(std::move(data));
  } else if (kind == ValueKind::Bool) {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n));
    uint8_t* out = data->mutable_data();
    std::memset(out, 0, static_cast<size_t>(data->size()));
    each_valid([&](const ColumnChunk& child, size_t pos, int64_t i) {
      if (child.fixed_data()[pos] != 0) arrow::bit_util::SetBit(out, i);
    });
    buffers.push_back(std::move(data));
  } else {
    const size_t width = typed_value_width(kind);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(width)));
    uint8_t* out = data->mutable_data();
    // Each run copied at once (a run of null entries as zeros).
    size_t at = 0;
    runs([&](const ColumnChunk* child, size_t first, size_t count) {
      if (child == nullptr) {
        std::memset(out + at * width, 0, count * width);
      } else {
        std::memcpy(out + at * width, child->fixed_data() + first * width, count * width);
      }
      at += count;
    });
    // The nulls counted from the children's bits; a null entry's bytes zero.
    each_valid([](const ColumnChunk&, size_t, int64_t) {});
    if (nulls > 0) {
      for (int64_t i = 0; i < n; ++i) {
        if (!arrow::bit_util::GetBit(valid, i)) std::memset(out + static_cast<size_t>(i) * width, 0, width);
      }
    }
    if (kind == ValueKind::Interval && intervals_to_arrow(out, static_cast<size_t>(n))) return std::nullopt;
    buffers.push_back(std::move(data));
  }
  if (nulls == 0) buffers[0] = nullptr;
  return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind), n, std::move(buffers), nulls));
}

// One child of a struct column: field `f` of each cell, read from the
// struct chunks' child chunks (a missing cell, a null struct or a field
// not yet known to its chunk is a null entry).
std::optional<ArrayPtr> gather_struct_field(std::span<const StructRun> runs, int64_t n, size_t f, ValueKind kind) {
  return gather_entries(n, kind, [&](const auto& run) {
    for (const StructRun& r : runs) {
      const ColumnChunk* child = nullptr;
      if (r.chunk != nullptr && r.chunk->field_known(f) && r.pos + r.count <= r.chunk->field_chunk(f).size()) {
        child = &r.chunk->field_chunk(f);
      }
      run(child, r.pos, r.count);
    }
  });
}

// `build_typed_struct_column` over runs of `n` cells in all.
std::optional<ArrowColumn> build_struct_from_runs(std::span<const StructRun> runs, int64_t n, StructFields wanted) {
  // The field names all chunks share, and each field's kind where a chunk
  // knows it.
  const std::vector<std::string>* names = nullptr;
  std::vector<ValueKind> kinds;
  // Per field, at least the bytes its children hold (a bound on its texts).
  std::vector<size_t> held;
  const ColumnChunk* last = nullptr;
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  int64_t nulls = 0;
  int64_t i = 0;
  for (const StructRun& run : runs) {
    if (run.chunk == nullptr) {
      nulls += static_cast<int64_t>(run.count);
      i += static_cast<int64_t>(run.count);
      continue;
    }
    const ColumnChunk& chunk = *run.chunk;
    if (&chunk != last) {
      if (!chunk.typed() || chunk.kind() != ValueKind::Struct) return std::nullopt;
      last = &chunk;
      const std::vector<std::string>& own = chunk.field_names();
      if (!own.empty()) {
        if (names == nullptr) {
          names = &own;
          kinds.assign(own.size(), ValueKind::Null);
          held.assign(own.size(), 0);
        } else if (*names != own) {
          return std::nullopt;
        }
        for (size_t f = 0; f < own.size(); ++f) {
          if (!chunk.field_known(f)) continue;
          const ValueKind kind = chunk.field_chunk(f).kind();
          if (kinds[f] != ValueKind::Null && kinds[f] != kind) return std::nullopt;
          kinds[f] = kind;
          held[f] += chunk.field_chunk(f).held_bytes();
        }
      }
    }
    nulls += copy_run_bits(chunk.validity(), run.pos, run.count, valid, i);
    i += static_cast<int64_t>(run.count);
  }
  // No struct at all: the nulls the value build gives.
  if (names == nullptr || nulls == n) return null_column(static_cast<uint64_t>(n));
  // The fields built: those asked for when the structs have each of them
  // (a field read sees the same child either way), else all. A field that
  // could make the whole build give up (an interval, texts that may
  // overflow 32-bit offsets) is built all the same, so that the column is
  // built from values exactly when the whole build would be.
  std::vector<uint8_t> built(names->size(), 1);
  if (wanted != nullptr && !wanted->empty()) {
    const bool all_there = std::all_of(wanted->begin(), wanted->end(), [&](const std::string& name) {
      return std::find(names->begin(), names->end(), name) != names->end();
    });
    for (size_t f = 0; all_there && f < names->size(); ++f) {
      const bool may_fail =
          kinds[f] == ValueKind::Interval ||
          ((kinds[f] == ValueKind::String || kinds[f] == ValueKind::Blob) &&
           held[f] > static_cast<size_t>(std::numeric_limits<int32_t>::max()));
      built[f] = may_fail || std::find(wanted->begin(), wanted->end(), (*names)[f]) != wanted->end() ? 1 : 0;
    }
  }
  arrow::FieldVector fields;
  arrow::ArrayVector children;
  for (size_t f = 0; f < names->size(); ++f) {
    if (built[f] == 0) continue;
    ArrayPtr child;
    if (kinds[f] != ValueKind::Null) {
      auto gathered = gather_struct_field(runs, n, f, kinds[f]);
      if (!gathered) return std::nullopt;
      child = std::move(*gathered);
    }
    // A field without a value typed as the value build types nulls.
    if (child == nullptr || child->null_count() == n) child = null_column(static_cast<uint64_t>(n)).array;
    fields.push_back(arrow::field((*names)[f], child->type()));
    children.push_back(std::move(child));
  }
  if (nulls == 0) validity = nullptr;
  auto array = std::make_shared<arrow::StructArray>(arrow::struct_(std::move(fields)), n, std::move(children),
                                                    std::move(validity), nulls);
  return ArrowColumn{std::move(array), physical_type_of_kind(ValueKind::Struct)};
}

}  // namespace

std::optional<ArrowColumn> build_typed_struct_column(std::span<const ListCellRef> cells, StructFields wanted) {
  std::vector<StructRun> runs;
  for (const ListCellRef& cell : cells) add_struct_run(runs, cell.chunk, cell.pos, 1);
  return build_struct_from_runs(runs, static_cast<int64_t>(cells.size()), wanted);
}

std::optional<ArrowColumn> build_typed_map_column(std::span<const ListCellRef> cells) {
  // The key and value kinds all chunks share where they know them, the
  // cells' validity and their entries' offsets.
  ValueKind key_kind = ValueKind::Null;
  ValueKind item_kind = ValueKind::Null;
  const ColumnChunk* last = nullptr;
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> validity = value_or_throw(arrow::AllocateBitmap(n));
  uint8_t* valid = validity->mutable_data();
  std::memset(valid, 0, static_cast<size_t>(validity->size()));
  std::shared_ptr<arrow::Buffer> offsets =
      value_or_throw(arrow::AllocateBuffer((n + 1) * static_cast<int64_t>(sizeof(int32_t))));
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  constexpr auto kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  int64_t nulls = 0;
  size_t total = 0;
  // Runs of entries: a map chunk, its first entry and the number of entries.
  struct EntryRun {
    const ColumnChunk* chunk = nullptr;
    size_t first = 0;
    size_t count = 0;
  };
  std::vector<EntryRun> runs;
  auto merge = [](ValueKind& kind, ValueKind own) {
    if (kind != ValueKind::Null && kind != own) return false;
    kind = own;
    return true;
  };
  for (int64_t i = 0; i < n; ++i) {
    offset[i] = static_cast<int32_t>(total);
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    if (cell.chunk == nullptr || cell.pos >= cell.chunk->size()) {
      ++nulls;
      continue;
    }
    const ColumnChunk& chunk = *cell.chunk;
    if (&chunk != last) {
      if (!chunk.typed() || chunk.kind() != ValueKind::Map) return std::nullopt;
      last = &chunk;
      if (chunk.map_keys_known() && !merge(key_kind, chunk.map_keys().kind())) return std::nullopt;
      if (chunk.map_values_known() && !merge(item_kind, chunk.map_values().kind())) return std::nullopt;
    }
    if (chunk.is_null(cell.pos)) {
      ++nulls;
      continue;
    }
    arrow::bit_util::SetBit(valid, i);
    const auto [first, count] = chunk.map_entries(cell.pos);
    total += count;
    if (total > kMaxOffset) return std::nullopt;
    if (count == 0) continue;
    // The entries of cells that follow one another in a chunk's children
    // make one run.
    if (!runs.empty() && runs.back().chunk == &chunk && runs.back().first + runs.back().count == first) {
      runs.back().count += count;
    } else {
      runs.push_back({&chunk, first, count});
    }
  }
  offset[n] = static_cast<int32_t>(total);
  // No map at all: the nulls the value build gives.
  if (nulls == n) return null_column(cells.size());
  // The cells' entries in order, run by run, from the key or value child
  // (none where the chunk does not know its kind: null entries).
  auto entries_of = [&runs](bool keys) {
    return [&runs, keys](const auto& run) {
      for (const EntryRun& r : runs) {
        const bool known = keys ? r.chunk->map_keys_known() : r.chunk->map_values_known();
        run(known ? &(keys ? r.chunk->map_keys() : r.chunk->map_values()) : nullptr, r.first, r.count);
      }
    };
  };
  // Keys and values typed as the value build types them: a column of no
  // entries, or of only null values, is Int64.
  const auto entries = static_cast<int64_t>(total);
  ArrayPtr keys;
  ArrayPtr items;
  if (total > 0) {
    auto gathered = gather_entries(entries, key_kind, entries_of(true));
    if (!gathered) return std::nullopt;
    keys = std::move(*gathered);
    if (item_kind != ValueKind::Null) {
      gathered = gather_entries(entries, item_kind, entries_of(false));
      if (!gathered) return std::nullopt;
      items = std::move(*gathered);
    }
  }
  if (keys == nullptr) keys = null_column(total).array;
  if (items == nullptr || items->null_count() == entries) items = null_column(total).array;
  if (nulls == 0) validity = nullptr;
  auto type = std::make_shared<arrow::MapType>(keys->type(), items->type());
  auto array = std::make_shared<arrow::MapArray>(std::move(type), n, std::move(offsets), std::move(keys),
                                                 std::move(items), std::move(validity), nulls);
  return ArrowColumn{std::move(array), physical_type_of_kind(ValueKind::Map)};
}

std::optional<ArrowColumn> build_typed_union_column(std::span<const ListCellRef> cells) {
  // Members in the order the cells first name them; a null cell is a null
  // value of member 0 (the first named), as the value build has it.
  constexpr size_t kMaxMembers = 127;
  const auto n = static_cast<int64_t>(cells.size());
  std::shared_ptr<arrow::Buffer> type_ids = value_or_throw(arrow::AllocateBuffer(n));
  std::shared_ptr<arrow::Buffer> offsets = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int32_t))));
  auto* ids = reinterpret_cast<int8_t*>(type_ids->mutable_data());
  auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
  std::vector<const std::string*> names;
  std::vector<ValueKind> kinds;
  std::vector<int32_t> counts(1, 0);
  // Each member's entries in order, as runs of one child chunk's entries
  // (a null child: null entries), gathered in the same pass: the cells of
  // one member that follow one another in a chunk hold entries that
  // follow one another in its child, so the runs are long.
  std::vector<std::vector<StructRun>> member_runs(1);
  auto add_entry = [&member_runs](size_t member, const ColumnChunk* child, size_t entry) {
    std::vector<StructRun>& runs = member_runs[member];
    if (!runs.empty()) {
      StructRun& back = runs.back();
      if (back.chunk == child && (child == nullptr || back.pos + back.count == entry)) {
        ++back.count;
        return;
      }
    }
    runs.push_back({child, child == nullptr ? 0 : entry, 1});
  };
  // The output member of each of the last chunk's members (-1: not yet).
  const ColumnChunk* last = nullptr;
  std::vector<int> member_of;
  for (int64_t i = 0; i < n; ++i) {
    const ListCellRef& cell = cells[static_cast<size_t>(i)];
    int member = 0;
    const ColumnChunk* child = nullptr;
    size_t entry = 0;
    if (cell.chunk != nullptr && cell.pos < cell.chunk->size()) {
      const ColumnChunk& chunk = *cell.chunk;
      if (&chunk != last) {
        if (!chunk.typed() || chunk.kind() != ValueKind::Union) return std::nullopt;
        last = &chunk;
        member_of.assign(chunk.field_names().size(), -1);
      }
      if (!chunk.is_null(cell.pos)) {
        const auto [own, own_entry] = chunk.union_member(cell.pos);
        if (member_of[own] < 0) {
          const std::string& name = chunk.field_names()[own];
          size_t m = 0;
          while (m < names.size() && *names[m] != name) ++m;
          if (m == names.size()) {
            if (m == kMaxMembers) return std::nullopt;
            names.push_back(&name);
            kinds.push_back(ValueKind::Null);
            if (m > 0) {
              counts.push_back(0);
              member_runs.emplace_back();
            }
          }
          if (chunk.field_known(own)) {
            const ValueKind kind = chunk.field_chunk(own).kind();
            if (kinds[m] != ValueKind::Null && kinds[m] != kind) return std::nullopt;
            kinds[m] = kind;
          }
          member_of[own] = static_cast<int>(m);
        }
        member = member_of[own];
        if (chunk.field_known(own)) {
          child = &chunk.field_chunk(own);
          entry = own_entry;
        }
      }
    }
    ids[i] = static_cast<int8_t>(member);
    offset[i] = counts[static_cast<size_t>(member)]++;
    add_entry(static_cast<size_t>(member), child, entry);
  }
  // No union at all: the nulls the value build gives.
  if (names.empty()) return null_column(cells.size());
  arrow::FieldVector fields;
  arrow::ArrayVector children;
  std::vector<int8_t> codes;
  for (size_t m = 0; m < names.size(); ++m) {
    ArrayPtr child;
    if (kinds[m] != ValueKind::Null) {
      auto gathered = gather_entries(counts[m], kinds[m], [&](const auto& run) {
        for (const StructRun& r : member_runs[m]) run(r.chunk, r.pos, r.count);
      });
      if (!gathered) return std::nullopt;
      child = std::move(*gathered);
    }
    // A member without a value typed as the value build types nulls.
    if (child == nullptr || child->null_count() == counts[m]) child = null_column(static_cast<uint64_t>(counts[m])).array;
    fields.push_back(arrow::field(*names[m], child->type(), true));
    children.push_back(std::move(child));
    codes.push_back(static_cast<int8_t>(m));
  }
  auto type = arrow::dense_union(std::move(fields), std::move(codes));
  std::vector<std::shared_ptr<arrow::ArrayData>> child_data;
  for (const ArrayPtr& child : children) child_data.push_back(child->data());
  auto data = arrow::ArrayData::Make(std::move(type), n, {nullptr, std::move(type_ids), std::move(offsets)},
                                     std::move(child_data), 0);
  return ArrowColumn{arrow::MakeArray(std::move(data)), physical_type_of_kind(ValueKind::Union)};
}

ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value* const> cells) {
  return build_column(column, cells);
}

ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value> cells) {
  std::vector<const Value*> pointers;
  pointers.reserve(cells.size());
  for (const Value& cell : cells) pointers.push_back(&cell);
  return build_column(column, std::span<const Value* const>(pointers));
}

ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const NodeRowRef> rows,
                                              size_t index, const Snapshot* snapshot, StructFields fields) {
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  const std::optional<ValueKind> nested = typed_chunk_kind(column.logical_type);
  if ((nested == ValueKind::List || nested == ValueKind::Struct || nested == ValueKind::Map ||
       nested == ValueKind::Union) &&
      !rows.empty()) {
    // Cells a snapshot reads from before-images take the value path.
    std::vector<ListCellRef> cells;
    cells.reserve(rows.size());
    bool stored = true;
    for (const NodeRowRef& row : rows) {
      if (snapshot_before(*row.group, row.pos, index, snapshot) != nullptr) {
        stored = false;
        break;
      }
      const auto& chunks = row.group->chunks();
      cells.push_back({index < chunks.size() ? &chunks[index] : nullptr, row.pos});
    }
    if (stored) {
      auto built = nested == ValueKind::List     ? build_typed_list_column(cells)
                   : nested == ValueKind::Struct ? build_typed_struct_column(cells, fields)
                   : nested == ValueKind::Map    ? build_typed_map_column(cells)
                                                 : build_typed_union_column(cells);
      if (built) return std::move(*built);
    }
  }
  if (kind && !rows.empty() && typed_chunk_kind(column.logical_type) == kind) {
    TypedGather gather(column, rows, index, snapshot, *kind);
    if (gather.applies()) {
      auto array = gather.build();
      if (!array) return std::unexpected(array.error());
      // Null: cells only the cell-by-cell build reads as it should.
      if (*array != nullptr) {
        const auto physical = physical_type_of_logical_code(column.logical_type);
        return ArrowColumn{std::move(*array), physical.value_or(PhysicalType::Any)};
      }
    }
  }
  return build_column(column, RowCells{rows, index, snapshot});
}

namespace {

// Calls f(from, count) for each run of set bits of `bits` below `rows`, in
// order.
template <typename F>
void for_bit_runs(const RowBits& bits, size_t rows, F&& f) {
  size_t p = 0;
  while (p < rows) {
    const size_t w = p / 64;
    const uint64_t word = bits[w] >> (p % 64);
    if (word == 0) {
      p = (w + 1) * 64;
      continue;
    }
    p += static_cast<size_t>(std::countr_zero(word));
    if (p >= rows) break;
    size_t end = p;
    while (end < rows) {
      const uint64_t rest = ~bits[end / 64] >> (end % 64);
      const size_t run = rest == 0 ? 64 - end % 64 : static_cast<size_t>(std::countr_zero(rest));
      end += run;
      if (rest != 0) break;
    }
    end = std::min(end, rows);
    f(p, end - p);
    p = end;
  }
}

class SelectedGather {
 public:
  SelectedGather(std::span<const SelectedRows> groups, size_t index, ValueKind kind, WorkerPool* pool)
      : groups_(groups), index_(index), kind_(kind), pool_(pool) {
    for (const SelectedRows& g : groups) n_ += static_cast<int64_t>(g.count);
  }

  bool applies() const {
    for (const SelectedRows& g : groups_) {
      const auto& chunks = g.group->chunks();
      if (index_ >= chunks.size() || !chunks[index_].typed() || chunks[index_].kind() != kind_) return false;
      // A chunk shorter than its group reads its missing cells as Null: the row path's work.
      if (chunks[index_].size() < g.group->num_rows()) return false;
    }
    return true;
  }

  ArrayPtr build() {
    std::vector<std::shared_ptr<arrow::Buffer>> buffers;
    if (kind_ == ValueKind::String || kind_ == ValueKind::Blob) {
      buffers = gather_bytes();
      if (buffers.empty()) return nullptr;  // too much text for one array
    } else if (kind_ == ValueKind::Bool) {
      buffers = {gather_bool()};
    } else {
      buffers = {gather_fixed()};
      if (buffers[0] == nullptr) return nullptr;  // an interval out of Arrow's range
    }
    if (bitmap_ == nullptr) gather_validity();
    buffers.insert(buffers.begin(), nulls_ > 0 ? bitmap_ : nullptr);
    return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind_), n_, std::move(buffers), nulls_));
  }

 private:
  template <typename F>
  void for_runs(F&& f) const {
    size_t at = 0;
    for (const SelectedRows& g : groups_) {
      const ColumnChunk& chunk = g.group->chunks()[index_];
      for_bit_runs(*g.bits, chunk.size(), [&](size_t pos, size_t count) {
        f(chunk, at, pos, count);
        at += count;
      });
    }
  }

  void gather_validity() {
    bool any = false;
    for (const SelectedRows& g : groups_) any = any || g.group->chunks()[index_].validity() != nullptr;
    if (!any) return;
    bitmap_ = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = bitmap_->mutable_data();
    std::memset(out, 0xff, static_cast<size_t>(bitmap_->size()));
    for_runs([&](const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
      const uint8_t* valid = chunk.validity();
      if (valid == nullptr) return;
      for (size_t k = 0; k < count; ++k) {
        if (!arrow::bit_util::GetBit(valid, static_cast<int64_t>(pos + k))) {
          arrow::bit_util::ClearBit(out, static_cast<int64_t>(at + k));
          ++nulls_;
        }
      }
    });
  }

  std::shared_ptr<arrow::Buffer> gather_fixed() {
    const size_t width = typed_value_width(kind_);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n_ * static_cast<int64_t>(width)));
    uint8_t* out = data->mutable_data();
    // Each group copied to its own part of the buffer.
    const std::vector<size_t> first = group_firsts();
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].group->chunks()[index_];
      size_t at = first[g];
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        std::memcpy(out + at * width, chunk.fixed_data() + pos * width, count * width);
        at += count;
      });
    });
    if (kind_ == ValueKind::Interval && intervals_to_arrow(out, static_cast<size_t>(n_))) return nullptr;
    return data;
  }

  std::shared_ptr<arrow::Buffer> gather_bool() {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = data->mutable_data();
    std::memset(out, 0, static_cast<size_t>(data->size()));
    for_runs([&](const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
      const uint8_t* in = chunk.fixed_data() + pos;
      for (size_t k = 0; k < count; ++k) {
        if (in[k] != 0) arrow::bit_util::SetBit(out, static_cast<int64_t>(at + k));
      }
    });
    return data;
  }

  // The position of each group's first row in the output.
  std::vector<size_t> group_firsts() const {
    std::vector<size_t> first(groups_.size());
    for (size_t g = 0, at = 0; g < groups_.size(); at += groups_[g].count, ++g) first[g] = at;
    return first;
  }

  // Runs `work(g)` for every group, ranges of groups on the pool's threads
  // when there is one and enough groups.
  template <typename F>
  void for_groups(const F& work) const {
    constexpr size_t kGroupsPerTask = 16;
    if (pool_ == nullptr || groups_.size() <= kGroupsPerTask) {
      for (size_t g = 0; g < groups_.size(); ++g) work(g);
      return;
    }
    pool_->execute([&] {
      oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<size_t>(0, groups_.size(), kGroupsPerTask),
                                [&](const auto& range) {
                                  for (size_t g = range.begin(); g < range.end(); ++g) work(g);
                                });
    });
  }

  std::vector<std::shared_ptr<arrow::Buffer>> gather_bytes() {
    // Each group's text size first, then its offsets and text, each group
    // into its own part of the buffers.
    std::vector<size_t> text(groups_.size());
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].group->chunks()[index_];
      size_t bytes = 0;
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        for (size_t k = 0; k < count; ++k) bytes += chunk.bytes_at(pos + k).size();
      });
      text[g] = bytes;
    });
    std::vector<size_t> base(groups_.size());
    size_t total = 0;
    for (size_t g = 0; g < groups_.size(); ++g) {
      base[g] = total;
      total += text[g];
    }
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return {};
    std::shared_ptr<arrow::Buffer> offsets =
        value_or_throw(arrow::AllocateBuffer((n_ + 1) * static_cast<int64_t>(sizeof(int32_t))));
    auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
    off[n_] = static_cast<int32_t>(total);
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(static_cast<int64_t>(total)));
    uint8_t* out = data->mutable_data();
    const std::vector<size_t> first = group_firsts();
    for_groups([&](size_t g) {
      const ColumnChunk& chunk = groups_[g].group->chunks()[index_];
      size_t at = first[g];
      size_t end = base[g];
      for_bit_runs(*groups_[g].bits, chunk.size(), [&](size_t pos, size_t count) {
        const size_t from = end;
        for (size_t k = 0; k < count; ++k) {
          off[at + k] = static_cast<int32_t>(end);
          end += chunk.bytes_at(pos + k).size();
        }
        if (chunk.bytes_in_order()) {
          // The run's text lies back to back in the chunk.
          if (end > from) std::memcpy(out + from, chunk.bytes_data() + chunk.bytes_start(pos), end - from);
        } else {
          for (size_t k = 0; k < count; ++k) {
            const std::string_view cell = chunk.bytes_at(pos + k);
            if (!cell.empty()) std::memcpy(out + off[at + k], cell.data(), cell.size());
          }
        }
        at += count;
      });
    });
    return {std::move(offsets), std::move(data)};
  }

  std::span<const SelectedRows> groups_;
  size_t index_;
  ValueKind kind_;
  WorkerPool* pool_;
  int64_t n_ = 0;
  std::shared_ptr<arrow::Buffer> bitmap_;
  int64_t nulls_ = 0;
};

}  // namespace

namespace {

// The cells of column `index` in the selected rows, in order.
std::vector<ListCellRef> selected_cells(std::span<const SelectedRows> groups, size_t index) {
  std::vector<ListCellRef> cells;
  uint64_t n = 0;
  for (const SelectedRows& g : groups) n += g.count;
  cells.reserve(n);
  for (const SelectedRows& g : groups) {
    const auto& chunks = g.group->chunks();
    const ColumnChunk* chunk = index < chunks.size() ? &chunks[index] : nullptr;
    for_bit_runs(*g.bits, g.group->num_rows(), [&](size_t pos, size_t count) {
      for (size_t k = 0; k < count; ++k) cells.push_back({chunk, pos + k});
    });
  }
  return cells;
}

// A list column of the selected rows: one group taking every row lends the
// chunk's own buffers, any other selection copies the elements.
std::optional<ArrowColumn> selected_list_column(std::span<const SelectedRows> groups, size_t index) {
  if (groups.size() == 1 && index < groups[0].group->chunks().size()) {
    const SelectedRows& g = groups[0];
    const ColumnChunk& chunk = g.group->chunks()[index];
    if (chunk.typed() && chunk.kind() == ValueKind::List && g.count == g.group->num_rows() &&
        chunk.size() == g.count) {
      if (ArrayPtr lent = chunk.lend_array()) return ArrowColumn{std::move(lent), PhysicalType::List};
    }
  }
  return build_typed_list_column(selected_cells(groups, index));
}

// A struct column of the selected rows, built from the chunks' children.
std::optional<ArrowColumn> selected_struct_column(std::span<const SelectedRows> groups, size_t index,
                                                  StructFields fields) {
  std::vector<StructRun> runs;
  uint64_t n = 0;
  for (const SelectedRows& g : groups) {
    const auto& chunks = g.group->chunks();
    const ColumnChunk* chunk = index < chunks.size() ? &chunks[index] : nullptr;
    for_bit_runs(*g.bits, g.group->num_rows(), [&](size_t pos, size_t count) {
      add_struct_run(runs, chunk, pos, count);
      n += count;
    });
  }
  return build_struct_from_runs(runs, static_cast<int64_t>(n), fields);
}

}  // namespace

std::optional<ArrowColumn> build_selected_column(const StorageColumn& column, std::span<const SelectedRows> groups,
                                                 size_t index, WorkerPool* pool, StructFields fields) {
  if (typed_chunk_kind(column.logical_type) == ValueKind::List) return selected_list_column(groups, index);
  if (typed_chunk_kind(column.logical_type) == ValueKind::Struct) return selected_struct_column(groups, index, fields);
  if (typed_chunk_kind(column.logical_type) == ValueKind::Map) return build_typed_map_column(selected_cells(groups, index));
  if (typed_chunk_kind(column.logical_type) == ValueKind::Union) {
    return build_typed_union_column(selected_cells(groups, index));
  }
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  if (!kind || typed_chunk_kind(column.logical_type) != kind) return std::nullopt;
  const auto physical = physical_type_of_logical_code(column.logical_type);
  if (groups.size() == 1 && index < groups[0].group->chunks().size()) {
    // One group taking every row: the chunk's own buffers, lent without a
    // copy where its layout is Arrow's.
    const SelectedRows& g = groups[0];
    const ColumnChunk& chunk = g.group->chunks()[index];
    if (chunk.typed() && chunk.kind() == *kind && g.count == g.group->num_rows() && chunk.size() == g.count) {
      if (ArrayPtr lent = chunk.lend_array()) return ArrowColumn{std::move(lent), physical.value_or(PhysicalType::Any)};
    }
  }
  SelectedGather gather(groups, index, *kind, pool);
  if (!gather.applies()) return std::nullopt;
  ArrayPtr array = gather.build();
  if (array == nullptr) return std::nullopt;
  return ArrowColumn{std::move(array), physical.value_or(PhysicalType::Any)};
}

}  // namespace tolv::processor
