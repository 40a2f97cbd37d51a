/*
 * Turns the stored cells of one table column into an Arrow array of the column's declared type.
 * Cells come as values, pointers to values or row references; the row form first tries routes that
 * read typed chunk buffers and falls back to the cell-by-cell build, which picks a builder by
 * declared kind. Values of another kind go through one exact conversion rule, so a number that
 * would lose digits gives an error naming the column, not a rounded result. Where a snapshot has a
 * before-image for a row's cell, it replaces the stored one. Misfits are returned as errors, while
 * failed Arrow allocations and appends go through the throwing helpers.
 */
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
      // The shifted constant is 2^127 - 1, the largest Int128; a greater value would turn negative
      // in the cast below.
      if (u > static_cast<UInt128>(~static_cast<UInt128>(0) >> 1)) return std::nullopt;
      return static_cast<Int128>(u);
    }
    default: return std::nullopt;
  }
}

// Narrows x to T, or gives none when it is out of range. The bounds are compared in 128 bits,
// before the cast, so nothing wraps: 300 for int8_t is above 127 and -1 for uint64_t is below 0,
// and both give none.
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

// The error for a cell that cannot be held exactly in the declared type; the converting and
// copying builds share it, so their messages agree.
ExecutionError misfit(const StorageColumn& column, const Value& value) {
  return execution_error(fmt::format("Cannot read column '{}': {} does not fit its type {}", column.name,
                                     value.to_debug_string(), declared_type_name(column)));
}

// A fixed-width array of kind K read with `get`; other kinds converted
// exactly or refused.
template <typename Builder, ValueKind K, typename Cells, typename Get>
ExecResult<ArrayPtr> build_fixed(const StorageColumn& column, const Cells& cells, Builder builder,
                                 Get get) {
  // Room for the whole column is reserved here, which is what allows the unchecked UnsafeAppend
  // calls in the loop: one append per cell, no more.
  throw_if_error(builder.Reserve(static_cast<int64_t>(cells.size())));
  for (const Value* cell : cells) {
    // A null pointer (no cell) and a stored Null both become an Arrow null.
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

// Text and blobs are not converted: a cell of another kind is a misfit. Appends are the checked
// ones, because Reserve makes room for the entries but not for their bytes, and they fail once the
// data outgrows 32-bit offsets.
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
  // Whether a non-null value was seen; without one the values say nothing about the column's type.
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
  // A column of nulls takes its type from the declared kind, since the build below is given the
  // values alone.
  if (!any) return value_or_throw(arrow::MakeArrayOfNull(arrow_type_of_kind(kind), static_cast<int64_t>(cells.size())));
  // Stored intervals keep their microseconds whole: a column holding one
  // past month_day_nano's nanoseconds takes the type that holds it.
  auto built = values_to_arrow_held(values);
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
  // The buffer starts uninitialized, so the loop has to write a slot for nulls too.
  std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(CType))));
  auto* out = reinterpret_cast<CType*>(data->mutable_data());
  std::shared_ptr<arrow::Buffer> bitmap;
  uint8_t* bits = nullptr;
  int64_t nulls = 0;
  int64_t i = 0;
  for (const Value* cell : cells) {
    if (cell == nullptr || cell->is_null()) {
      // The first null makes the bitmap with its bits set, so the cells already written count as
      // valid. For 5, null, 7 it is made at i = 1 and bit 1 is cleared, leaving 101 for the three
      // cells.
      if (bits == nullptr) {
        bitmap = value_or_throw(arrow::AllocateBitmap(n));
        bits = bitmap->mutable_data();
        std::memset(bits, 0xff, static_cast<size_t>(bitmap->size()));
      }
      arrow::bit_util::ClearBit(bits, i);
      // A zero keeps uninitialized memory out of the finished array.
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
  // Without nulls the bitmap pointer is empty, which Arrow reads as every entry being valid.
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), n, {std::move(bitmap), std::move(data)}, nulls));
}

// Picks the builder for a fixed-width kind. Arrow packs booleans eight to a byte, so they cannot
// be written as an array of C values and go through the Arrow builder. Types without parameters
// use their shared instance; timestamps need a type carrying unit and time zone, which comes from
// the kind.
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

// Maps the declared kind to its Arrow type and the getter for its raw value. A kind added without
// a case here still works through build_generic, at the cost of a Value per cell.
template <typename Cells>
ExecResult<ArrayPtr> build_kind(const StorageColumn& column, const Cells& cells, ValueKind kind) {
  using VK = ValueKind;
  // Shared by four timestamp kinds: the getter passes on the raw count, and the unit it is counted
  // in lives in the Arrow type that `fixed` takes from the kind.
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

// Converts between numeric kinds when the result stands for exactly the same number, else gives
// none. Integers may change width or sign and become Double or Float; Float and Double convert to
// each other. A Double does not become an integer, not even 2.0, because wide_integer has no value
// for it.
std::optional<Value> convert_exact(const Value& value, ValueKind target) {
  using VK = ValueKind;
  // Covers the kinds without a case below, such as String, and a UInt128 too large for
  // wide_integer.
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
      // Negative numbers are refused, as the cast would wrap them to huge values.
      if (wide && *wide >= 0) return Value::uint128(static_cast<UInt128>(*wide));
      return std::nullopt;
    case VK::Double: {
      if (value.kind() == VK::Float) return Value::float64(static_cast<double>(value.as_float()));
      // Up to 2^53 in magnitude each integer has its own double; 2^53 + 1 has none. The bound is a
      // plain range check, so larger integers that happen to be exact, such as 2^54, are refused
      // too.
      constexpr Int128 kExact = Int128(1) << 53;
      if (wide && *wide <= kExact && *wide >= -kExact) return Value::float64(static_cast<double>(*wide));
      return std::nullopt;
    }
    case VK::Float: {
      if (value.kind() == VK::Double) {
        const double d = value.as_double();
        const float f = round_to_float(d);
        // The round trip shows whether digits were lost: 0.5 comes back equal and passes, 0.1 does
        // not and is refused. NaN differs even from itself, so it needs its own test to pass.
        if (std::isnan(d) || static_cast<double>(f) == d) return Value::float32(f);
        return std::nullopt;
      }
      // The same bound for a float's 24-bit significand: 16777216 passes, 16777217 is refused.
      constexpr Int128 kExact = Int128(1) << 24;
      if (wide && *wide <= kExact && *wide >= -kExact) return Value::float32(static_cast<float>(*wide));
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

namespace {

// The cell-by-cell build that the public overloads share. `Cells` needs size() and iteration that
// yields `const Value*`, where a null pointer stands for a missing cell; this lets pointer spans
// and RowCells use the same code.
template <typename Cells>
ExecResult<ArrowColumn> build_column(const StorageColumn& column, const Cells& cells) {
  const std::optional<ValueKind> kind = declared_value_kind(column.logical_type);
  // Without a declared kind there is nothing to convert to, so the column type follows from the
  // values themselves.
  if (!kind) {
    std::vector<Value> values;
    values.reserve(cells.size());
    for (const Value* cell : cells) values.push_back(cell != nullptr ? *cell : Value());
    return values_to_column(values);
  }
  auto array = build_kind(column, cells, *kind);
  if (!array) return std::unexpected(array.error());
  const auto physical = physical_type_of_logical_code(column.logical_type);
  // A logical type without a physical counterpart is marked Any; the array itself is unaffected.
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
  // 64 bytes hold eight 8-byte values, or the 16 offsets of a 15-row text column; a ninth 8-byte
  // value needs 72 bytes and goes to an allocated buffer.
  static constexpr int64_t kCapacity = 64;
  // The size is not checked here: a caller must keep it within kCapacity, as gather_buffer does.
  explicit InlineGatherBuffer(int64_t size) : arrow::MutableBuffer(storage_, size) {}

 private:
  // The alignment matters because wider values, such as 32-bit text offsets, are written through a
  // cast pointer, and a bare byte array would promise none.
  alignas(16) uint8_t storage_[kCapacity];
};

// A buffer of `size` bytes for a gathered column.
std::shared_ptr<arrow::Buffer> gather_buffer(int64_t size) {
  if (size <= InlineGatherBuffer::kCapacity) return std::make_shared<InlineGatherBuffer>(size);
  return value_or_throw(arrow::AllocateBuffer(size));
}

// Serves one column and one build: call applies() first and build() once if it holds, because the
// copying code indexes the chunks unchecked and the bitmap and null count build up in members. It
// keeps a reference to the column and a span of the rows, so both must outlive it.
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
      // Neighbouring rows mostly share a group, so remembering the last one checks a chunk once
      // per stretch of rows instead of once per row.
      if (row.group == last) continue;
      last = row.group;
      const auto& chunks = row.group->chunks();
      // A group may have fewer chunks than the column's index; its rows are left to the
      // cell-by-cell build.
      if (index_ >= chunks.size()) return false;
      const ColumnChunk& chunk = chunks[index_];
      if (!chunk.typed() || chunk.kind() != kind_) return false;
    }
    return true;
  }

  // May return a null array without an error, for intervals that do not fit; the caller then has
  // to build the column cell by cell.
  ExecResult<ArrayPtr> build() {
    if (kind_ == ValueKind::String || kind_ == ValueKind::Blob) return build_bytes();
    if (kind_ == ValueKind::Bool) return build_bool();
    return build_fixed();
  }

 private:
  template <typename F>
  void for_runs(F&& f) const {
    // Calls f(chunk, group, first output row, first position, count) for each run. Positions 4, 5,
    // 6, 9 of one group give (0, 4, 3) and (3, 9, 1). Repeated or descending positions stay
    // correct but end up as runs of one.
    size_t i = 0;
    while (i < rows_.size()) {
      const NodeRowRef first = rows_[i];
      size_t j = i + 1;
      while (j < rows_.size() && rows_[j].group == first.group && rows_[j].pos == first.pos + (j - i)) ++j;
      f(first.group->chunks()[index_], first.group, i, static_cast<size_t>(first.pos), j - i);
      i = j;
    }
  }

  // Whether cells of the group may have before-images for this snapshot. When not, the plain copy
  // of the run is final and the lookup per cell is skipped.
  bool versioned(const NodeGroup* group) const {
    return snapshot_ != nullptr && snapshot_->view != nullptr && group->cell_versions() != nullptr;
  }

  // The validity bitmap, made on first use with the bits set, so rows not yet touched count as
  // valid.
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
  // Undoes a null copied from the stored cell when the snapshot's earlier value is not null.
  // Without a bitmap the row is valid already, so none is made.
  void set_valid(size_t i) {
    if (bitmap_ != nullptr && !arrow::bit_util::GetBit(bitmap_->data(), static_cast<int64_t>(i))) {
      arrow::bit_util::SetBit(bitmap_->mutable_data(), static_cast<int64_t>(i));
      --nulls_;
    }
  }
  // The validity of a run from its chunk.
  void copy_validity(const ColumnChunk& chunk, size_t at, size_t pos, size_t count) {
    // Must run before the before-images of the same run are applied, as those override the stored
    // validity. A chunk without a validity buffer has no nulls and leaves the bitmap unmade.
    const uint8_t* valid = chunk.validity();
    if (valid == nullptr) return;
    for (size_t k = 0; k < count; ++k) {
      if (!arrow::bit_util::GetBit(valid, static_cast<int64_t>(pos + k))) set_null(at + k);
    }
  }
  // The before-image a snapshot reads for one cell, converted to the kind;
  // Null stays Null.
  ExecResult<std::optional<Value>> before_image(const NodeGroup* group, size_t pos) const {
    // Three outcomes have to be told apart: an error for a value that does not fit, an empty
    // optional when the stored cell stands, and a value, which may itself be Null.
    const Value* before = snapshot_before(*group, pos, index_, snapshot_);
    if (before == nullptr) return std::optional<Value>();
    if (before->is_null() || before->kind() == kind_) return std::optional<Value>(*before);
    auto converted = convert_exact(*before, kind_);
    if (!converted) return std::unexpected(misfit(column_, *before));
    return std::optional<Value>(std::move(*converted));
  }

  ExecResult<ArrayPtr> finish(std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
    // Arrow expects validity as the first buffer. It is dropped when no nulls remain, even if a
    // bitmap was made, as happens when before-images replace the stored nulls.
    buffers.insert(buffers.begin(), nulls_ > 0 ? bitmap_ : nullptr);
    return arrow::MakeArray(arrow::ArrayData::Make(arrow_type_of_kind(kind_), n_, std::move(buffers), nulls_));
  }

  ExecResult<ArrayPtr> build_fixed() {
    const size_t width = typed_value_width(kind_);
    std::shared_ptr<arrow::Buffer> data = gather_buffer(n_ * static_cast<int64_t>(width));
    uint8_t* out = data->mutable_data();
    std::optional<ExecutionError> error;
    for_runs([&](const ColumnChunk& chunk, const NodeGroup* group, size_t at, size_t pos, size_t count) {
      // for_runs cannot be stopped, so after an error the remaining runs return at once and the
      // first error is the one reported.
      if (error) return;
      // With 8-byte values, a run of 2 from position 9 to output row 3 copies 16 bytes from byte
      // 72 to byte 24. Bytes under null entries are copied too and stay hidden by the bitmap.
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

  // Writes one before-image over its copied entry. `v` must be Null or already of the column's
  // kind, which before_image sees to.
  void write_value(const Value& v, uint8_t* out, size_t i) {
    if (v.is_null()) {
      set_null(i);
      return;
    }
    // A one-cell chunk encodes the value, so its bytes have the same layout as those copied from
    // stored chunks, whatever the kind.
    ColumnChunk one(kind_);
    one.append(v);
    std::memcpy(out, one.fixed_data(), typed_value_width(kind_));
    set_valid(i);
  }

  ExecResult<ArrayPtr> build_bool() {
    std::shared_ptr<arrow::Buffer> data = value_or_throw(arrow::AllocateBitmap(n_));
    uint8_t* out = data->mutable_data();
    // The loop sets bits for true values and does not clear any for false ones, so the buffer has
    // to start at zero.
    std::memset(out, 0, static_cast<size_t>(data->size()));
    std::optional<ExecutionError> error;
    for_runs([&](const ColumnChunk& chunk, const NodeGroup* group, size_t at, size_t pos, size_t count) {
      if (error) return;
      // Chunks store a boolean as a whole byte, so the position is the byte offset; packing into
      // Arrow's bits rules out a memcpy.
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
            // Assigns the bit instead of just setting it, since a stored true may have to go back
            // to false.
            arrow::bit_util::SetBitTo(out, static_cast<int64_t>(at + k), v.as_bool());
            set_valid(at + k);
          }
        }
      }
    });
    if (error) return std::unexpected(*error);
    return finish({std::move(data)});
  }

  // The views point into the chunks and before-images, so these must stay unchanged until the
  // bytes are copied at the end.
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
        // Looked up directly, not through before_image: that returns a copy of the value, and a
        // view into the copy would dangle.
        const Value* before = snapshot_before(*group, pos + k, index_, snapshot_);
        if (before == nullptr) continue;
        if (before->is_null()) {
          // An empty view keeps the newer stored text out of the total and out of the data buffer.
          views[at + k] = {};
          set_null(at + k);
        } else if (before->kind() != kind_) {
          // No conversion is tried, as convert_exact has none that ends in text or a blob.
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
    // Offsets are 32-bit, so a larger total cannot be addressed; checking first also keeps the
    // running `at` below from overflowing.
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return build_generic_bytes();
    // One offset more than rows, as an entry ends where the next begins: "ab", "" and "cde" give
    // 0, 2, 2, 5.
    std::shared_ptr<arrow::Buffer> offsets = gather_buffer((n_ + 1) * static_cast<int64_t>(sizeof(int32_t)));
    std::shared_ptr<arrow::Buffer> data = gather_buffer(static_cast<int64_t>(total));
    auto* off = reinterpret_cast<int32_t*>(offsets->mutable_data());
    uint8_t* out = data->mutable_data();
    int32_t at = 0;
    for (size_t i = 0; i < views.size(); ++i) {
      off[i] = at;
      // An empty view may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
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
      // The namespace is spelled out because the member build_bytes hides the free template of
      // that name. RowCells reads the rows afresh, with the same snapshot.
      return processor::build_bytes<arrow::StringBuilder, ValueKind::String>(column_, RowCells{rows_, index_, snapshot_});
    }
    return processor::build_bytes<arrow::BinaryBuilder, ValueKind::Blob>(column_, RowCells{rows_, index_, snapshot_});
  }

  const StorageColumn& column_;
  std::span<const NodeRowRef> rows_;
  // The column's position in the chunk list of every group the rows refer to.
  size_t index_;
  const Snapshot* snapshot_;
  ValueKind kind_;
  int64_t n_;
  // Null as long as no row was marked null.
  std::shared_ptr<arrow::Buffer> bitmap_;
  int64_t nulls_ = 0;
};

}  // namespace

ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value* const> cells) {
  return build_column(column, cells);
}

// The pointers refer to the caller's cells and are used during this call only.
ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value> cells) {
  std::vector<const Value*> pointers;
  pointers.reserve(cells.size());
  for (const Value& cell : cells) pointers.push_back(&cell);
  return build_column(column, std::span<const Value* const>(pointers));
}

// Tries the routes from cheapest to most general: typed nested chunks, the buffer copy of
// TypedGather, then the cell-by-cell build. The first two may decline and fall through, but an
// error from the buffer copy is final.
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
      // A single before-image rules out the whole nested route, because its builders are handed
      // chunks and positions and no snapshot.
      if (snapshot_before(*row.group, row.pos, index, snapshot) != nullptr) {
        stored = false;
        break;
      }
      const auto& chunks = row.group->chunks();
      // A group without a chunk at this index is passed on as a null chunk pointer, keeping one
      // cell reference per row.
      cells.push_back({index < chunks.size() ? &chunks[index] : nullptr, row.pos});
    }
    if (stored) {
      auto built = nested == ValueKind::List     ? build_typed_list_column(cells)
                   : nested == ValueKind::Struct ? build_typed_struct_column(cells, fields)
                   : nested == ValueKind::Map    ? build_typed_map_column(cells)
                                                 : build_typed_union_column(cells);
      // When the typed builder gives no column, the code goes on to the routes below.
      if (built) return std::move(*built);
    }
  }
  // The buffer copy needs chunks to be stored in the very kind the column declares. Empty row
  // lists skip it, and build_column makes the empty column.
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

}  // namespace tolv::processor
