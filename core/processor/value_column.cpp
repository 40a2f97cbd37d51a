#include "core/processor/value_column.h"

#include <optional>
#include <stdexcept>

#include <arrow/api.h>
#include <arrow/buffer_builder.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/mixed_kind_array.h"

namespace tolv::processor {

namespace {

bool widens_to_double(ValueKind k) {
  switch (k) {
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8:
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
    case ValueKind::Double:
    case ValueKind::Float: return true;
    default: return false;
  }
}

double as_double(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.as_int64());
    case ValueKind::Int32: return v.as_int32();
    case ValueKind::Int16: return v.as_int16();
    case ValueKind::Int8: return v.as_int8();
    case ValueKind::UInt64: return static_cast<double>(v.as_uint64());
    case ValueKind::UInt32: return v.as_uint32();
    case ValueKind::UInt16: return v.as_uint16();
    case ValueKind::UInt8: return v.as_uint8();
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return v.as_float();
    default: return 0.0;
  }
}

// The offsets and validity of a list-like column, one row at a time.
class ListLayout {
 public:
  explicit ListLayout(size_t rows) {
    offsets_.reserve(rows + 1);
    offsets_.push_back(0);
    (void)validity_.Reserve(static_cast<int64_t>(rows));
  }
  // Closes a row whose children end at `end` (a null row adds none).
  void add_row(bool valid, size_t end, const char* overflow_text) {
    validity_.UnsafeAppend(valid);
    if (!valid) ++null_count_;
    if (end > static_cast<size_t>(INT32_MAX)) throw std::length_error(overflow_text);
    offsets_.push_back(static_cast<int32_t>(end));
  }
  std::shared_ptr<arrow::Buffer> offsets() { return arrow::Buffer::FromVector(std::move(offsets_)); }
  // The validity bitmap, or null when every row is valid.
  std::shared_ptr<arrow::Buffer> validity() {
    std::shared_ptr<arrow::Buffer> bitmap;
    if (!validity_.Finish(&bitmap).ok()) throw std::bad_alloc();
    return null_count_ > 0 ? bitmap : nullptr;
  }
  int64_t null_count() const { return null_count_; }

 private:
  std::vector<int32_t> offsets_;
  arrow::TypedBufferBuilder<bool> validity_;
  int64_t null_count_ = 0;
};

// Lists are built around a column of all their elements, so elements of
// different kinds keep their kinds as top-level values do.
Column list_column(std::span<const Value> values) {
  std::vector<Value> elements;
  ListLayout layout(values.size());
  for (const Value& v : values) {
    const bool valid = v.kind() == ValueKind::List;
    if (valid) {
      const ValueList& list = v.as_list();
      elements.insert(elements.end(), list.begin(), list.end());
    }
    layout.add_row(valid, elements.size(), "list column above 2^31 elements");
  }
  Column child = values_to_column(elements);
  auto type = arrow::list(arrow::field("item", child.array->type()));
  auto array = std::make_shared<arrow::ListArray>(type, static_cast<int64_t>(values.size()), layout.offsets(),
                                                  child.array, layout.validity(), layout.null_count());
  return {std::move(array), PhysicalType::List};
}

// Maps likewise, around one column of all their keys and one of all their
// items: a property map mixes integers, texts and ids. Arrow map keys are
// never null; a map with a Null key takes the general conversion.
std::optional<Column> map_column(std::span<const Value> values) {
  std::vector<Value> keys;
  std::vector<Value> items;
  ListLayout layout(values.size());
  for (const Value& v : values) {
    const bool valid = v.kind() == ValueKind::Map;
    if (valid) {
      for (const auto& [key, item] : v.as_map()) {
        if (key.is_null()) return std::nullopt;
        keys.push_back(key);
        items.push_back(item);
      }
    }
    layout.add_row(valid, keys.size(), "map column above 2^31 entries");
  }
  Column key_column = values_to_column(keys);
  Column item_column = values_to_column(items);
  auto type = std::make_shared<arrow::MapType>(key_column.array->type(), item_column.array->type());
  auto array = std::make_shared<arrow::MapArray>(type, static_cast<int64_t>(values.size()), layout.offsets(),
                                                 key_column.array, item_column.array, layout.validity(),
                                                 layout.null_count());
  return Column{std::move(array), physical_type_of_kind(ValueKind::Map)};
}

}  // namespace

Column values_to_column(std::span<const Value> values) {
  const Value* first = nullptr;
  bool mixed = false;
  bool numeric = true;
  bool has_float = false;
  for (const Value& v : values) {
    if (v.is_null()) continue;
    if (first == nullptr) first = &v;
    if (v.kind() != first->kind()) mixed = true;
    // Structs of different fields (a node beside a relationship) keep
    // their own fields: one struct column would give all of them the first
    // one's.
    if (!mixed && v.kind() == ValueKind::Struct && !same_struct_fields(first->as_struct(), v.as_struct())) {
      mixed = true;
    }
    if (!widens_to_double(v.kind())) numeric = false;
    if (v.kind() == ValueKind::Double || v.kind() == ValueKind::Float) has_float = true;
  }
  if (first == nullptr) return null_column(values.size());
  if (!mixed && first->kind() == ValueKind::List) return list_column(values);
  if (!mixed && first->kind() == ValueKind::Map) {
    if (auto column = map_column(values)) return std::move(*column);
  }
  if (!mixed) return {values_to_arrow(values), physical_type_of_kind(first->kind())};
  if (numeric && has_float) {
    arrow::DoubleBuilder builder;
    (void)builder.Reserve(static_cast<int64_t>(values.size()));
    for (const Value& v : values) {
      if (v.is_null()) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(as_double(v));
      }
    }
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) throw std::bad_alloc();
    return {std::move(out), PhysicalType::Double};
  }
  return {tolv::mixed_kind_array(values, [](std::span<const Value> members) { return values_to_column(members).array; }),
          PhysicalType::Any};
}

Column null_column(uint64_t n) {
  auto made = arrow::MakeArrayOfNull(arrow::int64(), static_cast<int64_t>(n));
  if (!made.ok()) throw std::bad_alloc();
  return {std::move(*made), PhysicalType::Int64};
}

PhysicalType physical_type_of_array(const arrow::Array& array) {
  if (tolv::is_mixed_kind_type(*array.type())) return PhysicalType::Any;
  auto kind = kind_of_arrow_type(*array.type());
  return kind ? physical_type_of_kind(*kind) : PhysicalType::Any;
}

Value cell_value(const arrow::Array& array, int64_t row) {
  auto v = array_value_at(array, row);
  return v ? std::move(*v) : Value();
}

}  // namespace tolv::processor
