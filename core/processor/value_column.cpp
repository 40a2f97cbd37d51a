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

// Structs whose rows name the same fields in the same order, around one
// column per field (so a field mixing kinds keeps each value's kind); none
// for any other set of structs, which take the general conversion.
std::optional<Column> struct_column(std::span<const Value> values, const ValueStruct& first) {
  for (const Value& v : values) {
    if (v.is_null()) continue;
    const ValueStruct& fields = v.as_struct();
    if (fields.size() != first.size()) return std::nullopt;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].first != first[f].first) return std::nullopt;
    }
  }
  ListLayout layout(values.size());
  arrow::FieldVector fields;
  arrow::ArrayVector children;
  std::vector<Value> cells(values.size());
  for (size_t f = 0; f < first.size(); ++f) {
    for (size_t r = 0; r < values.size(); ++r) {
      cells[r] = values[r].is_null() ? Value() : values[r].as_struct()[f].second;
    }
    Column child = values_to_column(cells);
    fields.push_back(arrow::field(first[f].first, child.array->type()));
    children.push_back(std::move(child.array));
  }
  for (const Value& v : values) layout.add_row(!v.is_null(), 0, "");
  auto array = std::make_shared<arrow::StructArray>(arrow::struct_(fields), static_cast<int64_t>(values.size()),
                                                    children, layout.validity(), layout.null_count());
  return Column{std::move(array), physical_type_of_kind(ValueKind::Struct)};
}

}  // namespace

Column values_to_column(std::span<const Value> values) {
  const Value* first = nullptr;
  bool mixed = false;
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
  }
  if (first == nullptr) return null_column(values.size());
  if (!mixed && first->kind() == ValueKind::List) return list_column(values);
  if (!mixed && first->kind() == ValueKind::Map) {
    if (auto column = map_column(values)) return std::move(*column);
  }
  if (!mixed && first->kind() == ValueKind::Struct && !first->as_struct().empty()) {
    if (auto column = struct_column(values, first->as_struct())) return std::move(*column);
  }
  if (!mixed) return {values_to_arrow(values), physical_type_of_kind(first->kind())};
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

std::shared_ptr<arrow::Array> join_array_pieces(const std::vector<std::shared_ptr<arrow::Array>>& parts) {
  if (parts.size() == 1) return parts[0];
  if (parts.empty()) return std::make_shared<arrow::NullArray>(0);
  auto joined = arrow::Concatenate(parts);
  if (joined.ok()) return std::move(*joined);
  std::vector<Value> values;
  for (const auto& part : parts) {
    for (int64_t i = 0; i < part->length(); ++i) values.push_back(cell_value(*part, i));
  }
  return values_to_column(values).array;
}

}  // namespace tolv::processor
