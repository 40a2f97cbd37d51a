// values_to_arrow and infer_arrow_type (contract in arrow_vector.h).
//
// The builders work on lists of pointers into the caller's values so that
// nested lists, struct fields and union members are gathered without copying
// a single `Value`.
#include <cstring>
#include <expected>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/buffer_builder.h>
#include <arrow/extension_type.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_entries.h"
#include "core/common/columnar/arrow_status.h"
#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/json/json_writer.h"
#include "core/common/numeric_cast.h"

namespace tolv {

namespace {

using namespace arrow_entries;
using ValueRefs = std::vector<const Value*>;

// Stands in wherever a row has no value of its own, such as a missing struct field or an empty
// union member. The lists of pointers therefore need no null pointers, and the builders
// dereference every entry without a test.
const Value kNullValue;

// Arrow unions have at most 128 type codes; we use 0..126.
constexpr size_t kMaxUnionMembers = 127;

// Loops because a union's member may itself be a union. The result refers into the caller's value,
// or to kNullValue when a member pointer is null, so nothing is copied.
const Value& unwrap_union(const Value& v) {
  const Value* cur = &v;
  while (const auto* box = cur->get_if<ValueKind::Union>()) {
    const UnionValue* u = &box->get();
    if (u->value == nullptr) return kNullValue;
    cur = u->value.get();
  }
  return *cur;
}

const Value* first_non_null(const ValueRefs& values) {
  for (const Value* v : values) {
    if (!v->is_null()) return v;
  }
  return nullptr;
}

std::shared_ptr<arrow::Array> finish_builder(arrow::ArrayBuilder& builder) {
  return value_or_throw(builder.Finish());
}

// A fixed-width column whose entries come from `convert` (nullopt: a null entry).
template <typename ArrowType, typename Convert>
std::shared_ptr<arrow::Array> build_fixed(const ValueRefs& values, const std::shared_ptr<arrow::DataType>& type,
                                          Losses& losses, Convert convert) {
  using Builder = typename arrow::TypeTraits<ArrowType>::BuilderType;
  // The type is passed in rather than taken from ArrowType because a type such as timestamp
  // carries a unit that the C++ class alone does not fix.
  Builder builder(type, arrow::default_memory_pool());
  // UnsafeAppend and UnsafeAppendNull do not grow the builder, so space for one entry per value
  // has to be reserved before the loop.
  throw_if_error(builder.Reserve(static_cast<int64_t>(values.size())));
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    auto entry = convert(value);
    if (entry) {
      builder.UnsafeAppend(*entry);
    } else {
      // Only a real value that found no place is a loss. Null, and a union whose member is Null,
      // become null entries without a note, so they do not fail a strict build.
      if (!value.is_null()) losses.note(value, *type);
      builder.UnsafeAppendNull();
    }
  }
  return finish_builder(builder);
}

// A variable-width column of texts or bytes; `convert` appends the entry to
// its argument and returns false for a null entry.
template <typename Builder, typename Convert>
std::shared_ptr<arrow::Array> build_binary(const ValueRefs& values, Losses& losses, Convert convert) {
  Builder builder;
  throw_if_error(builder.Reserve(static_cast<int64_t>(values.size())));
  // Sixteen bytes per entry is only a starting size; Append grows the data buffer when the texts
  // are longer.
  throw_if_error(builder.ReserveData(static_cast<int64_t>(values.size()) * 16));
  std::string scratch;
  for (const Value* v : values) {
    // The buffer is shared by all rows to reuse its memory. It must be emptied each time because a
    // converter may append to it, as the Json ones do through append_json.
    scratch.clear();
    const Value& value = unwrap_union(*v);
    if (convert(value, scratch)) {
      throw_if_error(builder.Append(scratch));
    } else {
      if (!value.is_null()) losses.note(value, *builder.type());
      throw_if_error(builder.AppendNull());
    }
  }
  return finish_builder(builder);
}

// 16-byte little-endian integers under one of the 128-bit extension types.
template <typename Convert>
std::shared_ptr<arrow::Array> build_int128(const ValueRefs& values, const std::shared_ptr<arrow::DataType>& ext,
                                           Losses& losses, Convert convert) {
  arrow::FixedSizeBinaryBuilder builder(arrow::fixed_size_binary(16));
  throw_if_error(builder.Reserve(static_cast<int64_t>(values.size())));
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    auto entry = convert(value);
    if (entry) {
      uint8_t bytes[16];
      // The sixteen bytes are copied as they lie in memory, so `convert` has to give a 16-byte
      // integer. The signed and the unsigned column share this code and differ only in `convert`
      // and `ext`.
      std::memcpy(bytes, &*entry, 16);
      builder.UnsafeAppend(bytes);
    } else {
      if (!value.is_null()) losses.note(value, *ext);
      builder.UnsafeAppendNull();
    }
  }
  return arrow::ExtensionType::WrapArray(ext, finish_builder(builder));
}

std::shared_ptr<arrow::Array> build_internal_id(const ValueRefs& values, Losses& losses) {
  const int64_t n = static_cast<int64_t>(values.size());
  arrow::UInt64Builder tables, offsets;
  throw_if_error(tables.Reserve(n));
  throw_if_error(offsets.Reserve(n));
  ValidityBuilder validity(n);
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    const InternalID* id = value.get_if<ValueKind::InternalID>();
    if (id == nullptr && !value.is_null()) losses.note(value, *internal_id_arrow_type());
    // A null row still puts a 0 into both children, which keeps them as long as the parent. The
    // row's nullness is recorded only in the parent's validity.
    tables.UnsafeAppend(id ? id->table_id : 0);
    offsets.UnsafeAppend(id ? id->offset : 0);
    validity.append(id != nullptr);
  }
  const auto& ext = static_cast<const arrow::ExtensionType&>(*internal_id_arrow_type());
  auto storage = arrow::ArrayData::Make(ext.storage_type(), n, {nullptr}, 0);
  storage->child_data = {finish_builder(tables)->data(), finish_builder(offsets)->data()};
  storage->null_count = validity.null_count();
  storage->buffers[0] = validity.finish();
  return arrow::ExtensionType::WrapArray(internal_id_arrow_type(), arrow::MakeArray(storage));
}

// Whether an interval among `values` has micros that month_day_nano cannot
// hold as nanoseconds.
bool interval_past_nanoseconds(const ValueRefs& values) {
  // The limit lies at 9223372036854775 micros: times 1000 that still fits in int64_t, while
  // 9223372036854776 overflows. The same holds for the negative values of that size. One such
  // interval is enough to change the type of the whole column.
  for (const Value* v : values) {
    const Interval* iv = unwrap_union(*v).get_if<ValueKind::Interval>();
    int64_t nanos = 0;
    if (iv != nullptr && __builtin_mul_overflow(iv->micros, int64_t{1000}, &nanos)) return true;
  }
  return false;
}

// Intervals as they are, months, days and micros, under the extension
// type a query's column takes when month_day_nano would lose one of them.
std::shared_ptr<arrow::Array> build_wide_intervals(const ValueRefs& values, Losses& losses) {
  arrow::FixedSizeBinaryBuilder builder(arrow::fixed_size_binary(16));
  throw_if_error(builder.Reserve(static_cast<int64_t>(values.size())));
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    if (const Interval* iv = value.get_if<ValueKind::Interval>()) {
      // Layout of an entry: months in bytes 0 to 3, days in 4 to 7, micros in 8 to 15. Code that
      // reads this extension type depends on these positions.
      uint8_t bytes[16];
      std::memcpy(bytes, &iv->months, 4);
      std::memcpy(bytes + 4, &iv->days, 4);
      std::memcpy(bytes + 8, &iv->micros, 8);
      builder.UnsafeAppend(bytes);
    } else {
      if (!value.is_null()) losses.note(value, *wide_interval_arrow_type());
      builder.UnsafeAppendNull();
    }
  }
  return arrow::ExtensionType::WrapArray(wide_interval_arrow_type(), finish_builder(builder));
}

// Declared ahead because the nested builders call build for their elements, fields, keys and
// members, and build in turn picks among those builders.
std::shared_ptr<arrow::Array> build(const ValueRefs& values, Losses& losses);
std::shared_ptr<arrow::DataType> infer(const ValueRefs& values);

// The steps of `build_scalar`: a text column (a blob column with `blob`),
// and the columns of the extension types (wide integers, internal ids,
// JSON).
std::shared_ptr<arrow::Array> build_text(const ValueRefs& values, bool blob, Losses& losses) {
  // A text column turns Interval and Json values into text but leaves numbers and blobs as null
  // entries. An interval of 1 month, 2 days and 3 micros becomes "1 months 2 days 3 microseconds".
  // A blob column converts nothing and takes only Blob values.
  if (!blob) {
    return build_binary<arrow::StringBuilder>(values, losses, [](const Value& v, std::string& out) {
      switch (v.kind()) {
        case ValueKind::String: out = v.as_string(); return true;
        case ValueKind::Interval: {
          const Interval& iv = v.as_interval();
          out = fmt::format("{} months {} days {} microseconds", iv.months, iv.days, iv.micros);
          return true;
        }
        case ValueKind::Json: append_json(out, v.as_json()); return true;
        default: return false;
      }
    });
  }
  return build_binary<arrow::BinaryBuilder>(values, losses, [](const Value& v, std::string& out) {
    if (v.kind() != ValueKind::Blob) return false;
    out.assign(v.as_blob().begin(), v.as_blob().end());
    return true;
  });
}

std::shared_ptr<arrow::Array> build_extension(const ValueRefs& values, const std::shared_ptr<arrow::DataType>& type,
                                              Losses& losses) {
  // The kind is dereferenced without a test because build passes only types that
  // arrow_type_of_kind chose for a value's kind. A new extension kind needs its own case here, or
  // it would be built as Json.
  switch (*kind_of_arrow_type(*type)) {
    case ValueKind::Int128: return build_int128(values, type, losses, wide_integer);
    case ValueKind::UInt128:
      return build_int128(values, type, losses, [](const Value& v) -> std::optional<UInt128> {
        // A UInt128 is taken directly, so its upper half never passes through a signed integer.
        // For the other kinds a negative number is refused: -1 becomes a null entry and not 2^128
        // - 1.
        if (v.kind() == ValueKind::UInt128) return v.as_uint128();
        auto wide = wide_integer(v);
        if (!wide || *wide < 0) return std::nullopt;
        return static_cast<UInt128>(*wide);
      });
    case ValueKind::InternalID: return build_internal_id(values, losses);
    default: {  // Json
      auto storage = build_binary<arrow::StringBuilder>(values, losses, [](const Value& v, std::string& out) {
        if (v.kind() != ValueKind::Json) return false;
        append_json(out, v.as_json());
        return true;
      });
      return arrow::ExtensionType::WrapArray(type, storage);
    }
  }
}

std::shared_ptr<arrow::Array> build_scalar(const ValueRefs& values, const std::shared_ptr<arrow::DataType>& type,
                                           Losses& losses) {
  using arrow::Type;
  // Only the int64 and int32 converters take this flag, since only they may drop bits in a lenient
  // build. For example, Int64 4294967301 goes into an int32 column as 5 when lenient and is
  // refused when strict. The narrower and unsigned columns refuse what does not fit in both modes.
  const bool exact = losses.strict();
  switch (type->id()) {
    case Type::BOOL:
      return build_fixed<arrow::BooleanType>(values, type, losses, [](const Value& v) -> std::optional<bool> {
        if (v.kind() == ValueKind::Bool) return v.as_bool();
        return std::nullopt;
      });
    case Type::INT64:
      return build_fixed<arrow::Int64Type>(values, type, losses, [exact](const Value& v) { return to_int64_entry(v, exact); });
    case Type::INT32:
      return build_fixed<arrow::Int32Type>(values, type, losses, [exact](const Value& v) { return to_int32_entry(v, exact); });
    case Type::INT16: return build_fixed<arrow::Int16Type>(values, type, losses, fitting<int16_t>);
    case Type::INT8: return build_fixed<arrow::Int8Type>(values, type, losses, fitting<int8_t>);
    case Type::UINT64: return build_fixed<arrow::UInt64Type>(values, type, losses, fitting<uint64_t>);
    case Type::UINT32: return build_fixed<arrow::UInt32Type>(values, type, losses, fitting<uint32_t>);
    case Type::UINT16: return build_fixed<arrow::UInt16Type>(values, type, losses, fitting<uint16_t>);
    case Type::UINT8: return build_fixed<arrow::UInt8Type>(values, type, losses, fitting<uint8_t>);
    case Type::DOUBLE: return build_fixed<arrow::DoubleType>(values, type, losses, to_double_entry);
    case Type::FLOAT: return build_fixed<arrow::FloatType>(values, type, losses, to_float_entry);
    case Type::DATE32:
      return build_fixed<arrow::Date32Type>(values, type, losses, [](const Value& v) -> std::optional<int32_t> {
        if (v.kind() == ValueKind::Date) return v.as_date().days;
        return std::nullopt;
      });
    case Type::TIMESTAMP: {
      const ValueKind kind = *kind_of_arrow_type(*type);
      return build_fixed<arrow::TimestampType>(values, type, losses, [kind](const Value& v) -> std::optional<int64_t> {
        // The timestamp kinds count in different units, so a value of another timestamp kind is
        // refused instead of having its count stored under the wrong unit.
        if (v.kind() != kind) return std::nullopt;
        return kind == ValueKind::TimestampTz ? v.as_timestamp_tz().value : v.as_timestamp().value;
      });
    }
    case Type::TIME64:
      return build_fixed<arrow::Time64Type>(values, type, losses, [](const Value& v) -> std::optional<int64_t> {
        // time64 holds a time of day; a count outside one day is refused.
        if (v.kind() == ValueKind::DTime && dtime_fits_time64(v.as_dtime())) return v.as_dtime();
        return std::nullopt;
      });
    case Type::INTERVAL_MONTH_DAY_NANO:
      return build_fixed<arrow::MonthDayNanoIntervalType>(values, type, losses, to_interval_entry);
    case Type::STRING:
    case Type::BINARY: return build_text(values, type->id() == Type::BINARY, losses);
    case Type::EXTENSION: return build_extension(values, type, losses);
    default:
      // No builder exists for such a type. Each non-Null value is noted as a loss, and the result
      // is an int64 column of nulls that still has one entry per value.
      for (const Value* v : values) {
        if (const Value& value = unwrap_union(*v); !value.is_null()) losses.note(value, *type);
      }
      return value_or_throw(arrow::MakeArrayOfNull(arrow::int64(), static_cast<int64_t>(values.size())));
  }
}

// Puts the elements of all lists into one child column, and each row records where its elements
// end. For [[1, 2], Null, [3]] the child is 1, 2, 3 and the appended ends are 2, 2, 3, so the null
// row covers no elements. Because the child is built in one go, the first non-Null element of any
// list decides the element type for all of them.
std::shared_ptr<arrow::Array> build_list(const ValueRefs& values, Losses& losses) {
  const int64_t n = static_cast<int64_t>(values.size());
  ValueRefs flat;
  ValidityBuilder validity(n);
  OffsetsBuilder offsets(n);
  // The loss message names the list type, which is known only after the child is built. The first
  // misfit is therefore remembered and noted later, which also puts losses inside the elements
  // ahead of it.
  const Value* refused = nullptr;
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    const ValueList* list = value.get_if<ValueKind::List>();
    if (list != nullptr) {
      for (const Value& element : *list) flat.push_back(&element);
    } else if (refused == nullptr && !value.is_null()) {
      refused = &value;
    }
    validity.append(list != nullptr);
    offsets.append(flat.size());
  }
  auto child = build(flat, losses);
  auto type = arrow::list(arrow::field("item", child->type(), true));
  if (refused != nullptr) losses.note(*refused, *type);
  auto data = arrow::ArrayData::Make(type, n, {nullptr, offsets.finish()}, {child->data()}, validity.null_count());
  // The validity buffer is filled in after the call above. C++ does not fix the order in which
  // arguments are evaluated, so finish() beside null_count() could run first.
  data->buffers[0] = validity.finish();
  return arrow::MakeArray(data);
}

// The value of field `name` (position `index` in the first struct): the
// field at the same position when its name matches, so repeated names keep
// their own values; else the first field of that name; from a Map, the
// first pair whose key is that String.
const Value* struct_field_of(const Value& v, const std::string& name, size_t index) {
  if (const ValueStruct* fields = v.get_if<ValueKind::Struct>()) {
    if (index < fields->size() && (*fields)[index].first == name) return &(*fields)[index].second;
    for (const auto& [field_name, field_value] : *fields) {
      if (field_name == name) return &field_value;
    }
  } else if (const ValueMap* pairs = v.get_if<ValueKind::Map>()) {
    for (const auto& [key, item] : *pairs) {
      const std::string* key_text = key.get_if<ValueKind::String>();
      if (key_text != nullptr && *key_text == name) return &item;
    }
  }
  // A missing field counts as Null, so it becomes a null entry in the field's column and is not
  // noted as a loss.
  return &kNullValue;
}

ValueRefs gather_field(const ValueRefs& values, const std::string& name, size_t index) {
  ValueRefs column;
  column.reserve(values.size());
  // Every row adds an entry, even one that is no struct at all, because each child of an Arrow
  // struct has to be as long as the struct column.
  for (const Value* v : values) column.push_back(struct_field_of(unwrap_union(*v), name, index));
  return column;
}

bool is_struct_like(const Value& v) {
  return v.kind() == ValueKind::Struct || v.kind() == ValueKind::Map;
}

// The fields come from `shape`, the first struct, and each is built as a column of its own before
// the rows are looked at. Losses inside fields are thus noted ahead of a row that is no struct.
// The length n is given explicitly, so a struct without fields still has its rows.
std::shared_ptr<arrow::Array> build_struct(const ValueRefs& values, const ValueStruct& shape, Losses& losses) {
  const int64_t n = static_cast<int64_t>(values.size());
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  for (size_t i = 0; i < shape.size(); ++i) {
    auto child = build(gather_field(values, shape[i].first, i), losses);
    fields.push_back(arrow::field(shape[i].first, child->type(), true));
    children.push_back(child->data());
  }
  auto type = arrow::struct_(fields);
  ValidityBuilder validity(n);
  for (const Value* v : values) {
    const Value& value = unwrap_union(*v);
    // A Map is a valid row here: struct_field_of has already looked up its values by String key.
    const bool valid = is_struct_like(value);
    if (!valid && !value.is_null()) losses.note(value, *type);
    validity.append(valid);
  }
  auto data = arrow::ArrayData::Make(type, n, {nullptr}, children, validity.null_count());
  data->buffers[0] = validity.finish();
  return arrow::MakeArray(data);
}

std::shared_ptr<arrow::Array> build_map(const ValueRefs& values, Losses& losses) {
  const int64_t n = static_cast<int64_t>(values.size());
  // Arrow map keys are never null: a map with a key that converts to null is
  // a null entry. Dropping such a map can change the key type chosen from
  // the remaining keys, so repeat until no key is null.
  std::vector<bool> dropped(values.size(), false);
  // Each repeat drops at least one more map, so the loop ends. With {1: 'x'} and {'a': 'y'} the
  // first key makes the column int64, 'a' becomes null and row 1 is dropped; the second pass sees
  // only the key 1 and finishes.
  for (;;) {
    ValueRefs keys, items;
    // The row each key came from, in step with `keys`, so that a null found at a key position can
    // be traced to its map.
    std::vector<size_t> owner;
    for (size_t i = 0; i < values.size(); ++i) {
      const ValueMap* pairs = unwrap_union(*values[i]).get_if<ValueKind::Map>();
      if (pairs == nullptr || dropped[i]) continue;
      for (const auto& [key, item] : *pairs) {
        keys.push_back(&key);
        items.push_back(&item);
        owner.push_back(i);
      }
    }
    auto key_array = build(keys, losses);
    // A strict build has failed at the first null key; its array is not used.
    if (losses.failed()) return key_array;
    if (key_array->null_count() > 0) {
      for (int64_t k = 0; k < key_array->length(); ++k) {
        if (key_array->IsNull(k)) dropped[owner[static_cast<size_t>(k)]] = true;
      }
      continue;
    }
    // Items are built only once the keys have settled, so passes that are repeated neither spend
    // work on items nor note losses for them.
    auto item_array = build(items, losses);
    auto type = std::make_shared<arrow::MapType>(key_array->type(), item_array->type());
    ValidityBuilder validity(n);
    OffsetsBuilder offsets(n);
    size_t total = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const Value& value = unwrap_union(*values[i]);
      const ValueMap* pairs = value.get_if<ValueKind::Map>();
      const bool valid = pairs != nullptr && !dropped[i];
      // Only maps that survived add to the total, matching the keys and items gathered above. A
      // null or dropped row repeats the previous end and so covers no pairs.
      if (valid) total += pairs->size();
      if (pairs == nullptr && !value.is_null()) losses.note(value, *type);
      validity.append(valid);
      offsets.append(total);
    }
    // The value type of an Arrow map is the struct of key and item. Its entries are never null
    // themselves, hence no validity buffer and a null count of 0.
    auto entries = arrow::ArrayData::Make(type->value_type(), static_cast<int64_t>(total), {nullptr},
                                          {key_array->data(), item_array->data()}, 0);
    auto data = arrow::ArrayData::Make(type, n, {nullptr, offsets.finish()}, {entries}, validity.null_count());
    data->buffers[0] = validity.finish();
    return arrow::MakeArray(data);
  }
}

// Keeps the outermost union of each value, unlike the other builders, which unwrap it. The first
// value's member name is entered at once, so child 0 exists for any null that comes before it. For
// [Null, a:1, b:'x', a:2] the type ids are 0, 0, 1, 0 and the offsets 0, 1, 0, 2.
std::shared_ptr<arrow::Array> build_union(const ValueRefs& values, const Value& first, Losses& losses) {
  const int64_t n = static_cast<int64_t>(values.size());
  std::vector<std::string> names{first.as_union().name};
  std::vector<ValueRefs> members(1);
  arrow::TypedBufferBuilder<int8_t> type_ids;
  arrow::TypedBufferBuilder<int32_t> offsets;
  throw_if_error(type_ids.Reserve(n));
  throw_if_error(offsets.Reserve(n));
  auto append = [&](size_t member, const Value* v) {
    type_ids.UnsafeAppend(static_cast<int8_t>(member));
    // The offset is the member list's size before the push, so these two steps must stay in this
    // order.
    offsets.UnsafeAppend(static_cast<int32_t>(members[member].size()));
    members[member].push_back(v);
  };
  // The first value that becomes a null member although it is not Null.
  const Value* refused = nullptr;
  for (const Value* v : values) {
    const auto* box = v->get_if<ValueKind::Union>();
    const UnionValue* u = box == nullptr ? nullptr : &box->get();
    if (u == nullptr) {
      // A union has no validity of its own: a null entry is a null member.
      if (refused == nullptr && !v->is_null()) refused = v;
      append(0, &kNullValue);
      continue;
    }
    size_t member = 0;
    while (member < names.size() && names[member] != u->name) ++member;
    if (member == names.size()) {
      // A value whose name would be the 128th member becomes a null in child 0 and is noted as a
      // loss. Values of the names already known are still taken.
      if (names.size() == kMaxUnionMembers) {
        if (refused == nullptr) refused = v;
        append(0, &kNullValue);
        continue;
      }
      names.push_back(u->name);
      members.emplace_back();
    }
    append(member, u->value ? u->value.get() : &kNullValue);
  }
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  std::vector<int8_t> codes;
  for (size_t m = 0; m < names.size(); ++m) {
    auto child = build(members[m], losses);
    fields.push_back(arrow::field(names[m], child->type(), true));
    children.push_back(child->data());
    codes.push_back(static_cast<int8_t>(m));
  }
  auto type = arrow::dense_union(fields, codes);
  // Noted after the children are built, as the message needs the finished union type; losses
  // inside members come first.
  if (refused != nullptr) losses.note(*refused, *type);
  auto data = arrow::ArrayData::Make(type, n, {nullptr, value_or_throw(type_ids.Finish()), value_or_throw(offsets.Finish())},
                                     children, 0);
  return arrow::MakeArray(data);
}

// The first non-Null value picks the builder for the whole column, so order matters. [1, a:2],
// with a union second, gives an int64 column of 1 and 2. [a:2, 1] gives a union column in which
// the plain 1 is refused.
std::shared_ptr<arrow::Array> build(const ValueRefs& values, Losses& losses) {
  const Value* first = first_non_null(values);
  if (first == nullptr) {
    // With no value to judge by, the column is int64 nulls. This is also the element type for
    // lists that are all empty.
    return value_or_throw(arrow::MakeArrayOfNull(arrow::int64(), static_cast<int64_t>(values.size())));
  }
  switch (first->kind()) {
    case ValueKind::List: return build_list(values, losses);
    case ValueKind::Struct: return build_struct(values, first->as_struct(), losses);
    case ValueKind::Map: return build_map(values, losses);
    case ValueKind::Union: return build_union(values, *first, losses);
    case ValueKind::Interval:
      // File writers refuse such an interval (their files hold
      // nanoseconds); the columns of a statement keep it whole.
      if (losses.wide_intervals() && interval_past_nanoseconds(values)) return build_wide_intervals(values, losses);
      return build_scalar(values, arrow_type_of_kind(first->kind()), losses);
    default: return build_scalar(values, arrow_type_of_kind(first->kind()), losses);
  }
}

// Follows the same choices as build without making arrays where it can. A change to how build
// picks a type has to be made here too, or the announced type and the built array part ways.
std::shared_ptr<arrow::DataType> infer(const ValueRefs& values) {
  const Value* first = first_non_null(values);
  if (first == nullptr) return arrow::int64();
  switch (first->kind()) {
    case ValueKind::List: {
      ValueRefs flat;
      for (const Value* v : values) {
        if (const ValueList* list = unwrap_union(*v).get_if<ValueKind::List>()) {
          for (const Value& element : *list) flat.push_back(&element);
        }
      }
      // Empty lists alone leave `flat` empty, so the inner call answers int64 and the result is a
      // list of int64.
      return arrow::list(arrow::field("item", infer(flat), true));
    }
    case ValueKind::Struct: {
      const ValueStruct& shape = first->as_struct();
      arrow::FieldVector fields;
      for (size_t i = 0; i < shape.size(); ++i) {
        fields.push_back(arrow::field(shape[i].first, infer(gather_field(values, shape[i].first, i)), true));
      }
      return arrow::struct_(fields);
    }
    case ValueKind::Map:
    case ValueKind::Union: {
      // Their types depend on which entries survive the build.
      Losses lenient(false, true);
      // Builds the complete array and keeps only its type, so this costs as much as the conversion
      // itself. The losses it collects are discarded.
      return build(values, lenient)->type();
    }
    default: return arrow_type_of_kind(first->kind());
  }
}

// The pointers lead into the caller's values, which must stay alive and unmoved until the build is
// done. The finished arrays hold their own copies of the data.
ValueRefs refs_of(std::span<const Value> values) {
  ValueRefs refs;
  refs.reserve(values.size());
  for (const Value& v : values) refs.push_back(&v);
  return refs;
}

}  // namespace

std::shared_ptr<arrow::DataType> infer_arrow_type(std::span<const Value> values) { return infer(refs_of(values)); }

std::shared_ptr<arrow::Array> values_to_arrow(std::span<const Value> values) {
  Losses lenient(false, true);
  return build(refs_of(values), lenient);
}

std::shared_ptr<arrow::Array> values_to_arrow(std::span<const Value* const> values) {
  Losses lenient(false, true);
  // Copies the pointers, not the values. Each one is dereferenced during the build, which is why
  // none may be null.
  return build(ValueRefs(values.begin(), values.end()), lenient);
}

std::expected<std::shared_ptr<arrow::Array>, std::string> values_to_arrow_strict(std::span<const Value> values) {
  Losses strict(true, false);
  auto array = build(refs_of(values), strict);
  // The build runs on after a loss, and failure is looked at only here. The array must not be used
  // in that case: build_map, for one, returns just its keys once a loss is recorded, so lengths
  // may not match.
  if (strict.failed()) return std::unexpected(*strict.first());
  return array;
}

std::expected<std::shared_ptr<arrow::Array>, std::string> values_to_arrow_held(std::span<const Value> values) {
  // Differs from values_to_arrow_strict only in the second flag, which lets build choose the wide
  // interval column. An interval of 9223372036854776 micros is thus kept here and refused there;
  // all other losses fail both.
  Losses strict(true, true);
  auto array = build(refs_of(values), strict);
  if (strict.failed()) return std::unexpected(*strict.first());
  return array;
}

}  // namespace tolv
