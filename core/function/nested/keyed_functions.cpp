// The Map, Struct and Union categories: building Struct values from pairs
// and reading fields by name.
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"
#include "core/function/list/argument_text.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/nested/struct_fields.h"

namespace tolv {
namespace {

using Args = std::span<const Value>;

// The texts of one family's pair builder and field reader.
struct KeyedTexts {
  std::string_view odd_count;
  // This text and not_found go through fmt::runtime with a single argument, so the compiler does
  // not check their placeholders.
  std::string_view bad_name;     // "{}" = value_type_name of the name argument
  std::string_view not_struct;
  std::string_view not_found;    // "{}" = the key
};

constexpr KeyedTexts kMapTexts = {
    "Map creation requires an even number of arguments (key-value pairs)",
    "Map key must be a string, got {}", "Expected map/struct", "Key '{}' not found in map"};
constexpr KeyedTexts kStructTexts = {
    "Struct creation requires an even number of arguments (field-value pairs)",
    "Struct field name must be a string, got {}", "Expected struct", "Key '{}' not found in struct"};
// Only `extract_field` is given this set, and it reads the last two texts; no union function
// builds from pairs with it.
constexpr KeyedTexts kUnionTexts = {"", "", "UNION_EXTRACT requires a union argument", "Key '{}' not found in union"};

// Pairs of (String name, value) in argument order; duplicate names stay.
ScalarResult from_pairs(Args args, const KeyedTexts& texts) {
  // An even count is what makes args[i + 1] valid in the loop below. Zero arguments pass and build
  // a Struct with no fields.
  if (args.size() % 2 != 0) return scalar_failure(texts.odd_count);
  ValueStruct fields;
  fields.reserve(args.size() / 2);
  for (size_t i = 0; i < args.size(); i += 2) {
    if (args[i].kind() != ValueKind::String) {
      return std::unexpected(fmt::format(fmt::runtime(texts.bad_name), value_type_name(args[i])));
    }
    // Appended without a lookup, so ("a", 1, "a", 2) yields two fields named a.
    fields.emplace_back(args[i].as_string(), args[i + 1]);
  }
  return Value::struct_value(std::move(fields));
}

// (s, k): the key is read first, then s must be a Struct.
ScalarResult extract_field(Args args, std::string_view name, const KeyedTexts& texts) {
  // The name serves only the missing-argument text; the other messages come from the key reader or
  // from texts.
  if (args.size() < 2) return std::unexpected(missing_arguments_text(name, 2));
  const auto key = read_text_argument(args[1]);
  // Because the key is read first, a bad key is reported even when the first argument is not a
  // Struct either.
  if (!key) return std::unexpected(key.error());
  const ValueStruct* fields = args[0].get_if<ValueKind::Struct>();
  if (fields == nullptr) return scalar_failure(texts.not_struct);
  if (const Value* found = find_field(*fields, *key)) return *found;
  return std::unexpected(fmt::format(fmt::runtime(texts.not_found), *key));
}

// An entry struct: a key field "k"/"key" and a value field "v"/"value"
// (the last of each), or else a String first field and any second field.
bool read_entry(const Value& element, ValueStruct& out) {
  // Appends one field to out and returns true, or returns false and leaves out untouched.
  const ValueStruct* fields = element.get_if<ValueKind::Struct>();
  if (fields == nullptr) return false;
  const Value* key = nullptr;
  const Value* value = nullptr;
  // There is no early exit, so a later match overwrites an earlier one: {k: "a", key: "b", v: 1}
  // gives the field b with value 1.
  for (const auto& [name, v] : *fields) {
    if (name == "k" || name == "key") key = &v;
    if (name == "v" || name == "value") value = &v;
  }
  // If either part is missing or the key is not a String, control falls through to the positional
  // rule instead of failing.
  if (key != nullptr && value != nullptr && key->kind() == ValueKind::String) {
    out.emplace_back(key->as_string(), *value);
    return true;
  }
  // Field names play no part here: {name: "a", n: 5} gives the field a with value 5. {key: 1,
  // value: "x"} is rejected, since its first field holds no String.
  if (fields->size() >= 2 && (*fields)[0].second.kind() == ValueKind::String) {
    out.emplace_back((*fields)[0].second.as_string(), (*fields)[1].second);
    return true;
  }
  return false;
}

// All or nothing: one element that `read_entry` refuses fails the whole call and the fields
// gathered so far are dropped. An empty list gives a Struct with no fields, and repeated keys stay
// in list order.
ScalarResult map_from_entries(const Value& list) {
  constexpr std::string_view kText = "MapFromEntries requires a list of structs";
  const ValueList* items = list.get_if<ValueKind::List>();
  if (items == nullptr) return scalar_failure(kText);
  ValueStruct fields;
  fields.reserve(items->size());
  for (const Value& element : *items) {
    if (!read_entry(element, fields)) return scalar_failure(kText);
  }
  return Value::struct_value(std::move(fields));
}

// map_keys and map_values.
template <bool Keys>
ScalarResult map_listing(Args args) {
  // args[0] is read unchecked because the rows for this kernel have a minimum of 1, which
  // `run_row` enforces first.
  const ValueStruct* fields = args[0].get_if<ValueKind::Struct>();
  if (fields == nullptr) return scalar_failure("Expected map/struct");
  ValueList out;
  out.reserve(fields->size());
  // Both listings follow field order, so the i-th key belongs to the i-th value, duplicates
  // included.
  for (const auto& [name, value] : *fields) out.push_back(Keys ? Value::string(name) : value);
  return Value::list(std::move(out));
}

// The unnamed key test: s first, then the key.
ScalarResult has_key(Args args) {
  // The row for this function has no name, so its minimum is 0 and the count is checked here with
  // a text that stands in for the name.
  if (args.size() < 2) return std::unexpected(missing_arguments_text("map key test", 2));
  const ValueStruct* fields = args[0].get_if<ValueKind::Struct>();
  if (fields == nullptr) return scalar_failure("Expected map/struct");
  const auto key = read_text_argument(args[1]);
  if (!key) return std::unexpected(key.error());
  return Value::boolean(find_field(*fields, *key) != nullptr);
}

// Reads a union laid out as a Struct: a UInt16 field named "tag" holds a member number, and the
// answer is the name of that member's field.
ScalarResult union_tag(Args args) {
  const ValueStruct* fields = args[0].get_if<ValueKind::Struct>();
  if (fields == nullptr) return scalar_failure("UNION_TAG requires a union argument");
  const Value* tag = find_field(*fields, "tag");
  if (tag == nullptr) return scalar_failure("Union has no tag field");
  if (tag->kind() != ValueKind::UInt16) return scalar_failure("Invalid tag field type");
  const size_t t = tag->as_uint16();
  // Members are counted from the field after position 0, so the tag field is expected to come
  // first. For {tag: 0, _val: x}, 0 + 1 < 2 holds and the answer is "_val"; a tag of 1 gives 2 < 2
  // and is out of range.
  if (t + 1 < fields->size()) return Value::string((*fields)[t + 1].first);
  return std::unexpected(fmt::format("Union tag index {} out of range", t));
}

// Builds a union with one member. The tag must stay the first field and 0 its value, since
// `union_tag` then finds "_val" at position 1.
ScalarResult union_value(Args args) {
  ValueStruct fields;
  fields.reserve(2);
  fields.emplace_back("tag", Value::uint16(0));
  fields.emplace_back("_val", args[0]);
  return Value::struct_value(std::move(fields));
}

using MapF = MapFunction;
using StructF = StructFunction;
using UnionF = UnionFunction;
using MapRow = BuiltinScalar<MapF>;
using StructRow = BuiltinScalar<StructF>;
using UnionRow = BuiltinScalar<UnionF>;

// A row's count is the arguments the function reads ("{name} requires 1
// argument"); the others check their own.
constexpr std::array kMapFunctions{
    MapRow{MapF::Creation, {"map_creation"}, 0, [](Args args) { return from_pairs(args, kMapTexts); }, kAnyArgumentCount},
    MapRow{MapF::Extract, {"map_extract", "element_at"}, 0,
           [](Args args) { return extract_field(args, "map_extract", kMapTexts); }, 2},
    MapRow{MapF::FromEntries, {"map_from_entries"}, 1, [](Args args) { return map_from_entries(args[0]); }, 1},
    MapRow{MapF::Keys, {"map_keys"}, 1, map_listing<true>, 1},
    MapRow{MapF::Values, {"map_values"}, 1, map_listing<false>, 1},
    MapRow{MapF::HasKey, {}, 0, has_key, 2},
};
// `run_row` uses the function number as a position, so a new row must go where its enumerator
// stands.
static_assert(in_number_order(kMapFunctions));

constexpr std::array kStructFunctions{
    StructRow{StructF::Creation, {"struct_creation"}, 0, [](Args args) { return from_pairs(args, kStructTexts); }, kAnyArgumentCount},
    StructRow{StructF::Extract, {"struct_extract"}, 0,
              [](Args args) { return extract_field(args, "struct_extract", kStructTexts); }, 2},
};
static_assert(in_number_order(kStructFunctions));

constexpr std::array kUnionFunctions{
    UnionRow{UnionF::Value, {"union_value"}, 1, union_value, 1},
    UnionRow{UnionF::Tag, {"union_tag"}, 1, union_tag, 1},
    UnionRow{UnionF::Extract, {"union_extract"}, 0,
             [](Args args) { return extract_field(args, "union_extract", kUnionTexts); }, 2},
};
static_assert(in_number_order(kUnionFunctions));

// Shared by the three categories. The index is checked before the row is read, and the count
// before the kernel runs, so a kernel may index args up to its row's minimum without a test of its
// own.
template <typename Id, std::size_t N>
ScalarResult run_row(const std::array<BuiltinScalar<Id>, N>& rows, std::string_view category, uint8_t index,
                     Args args) {
  if (index >= N) return std::unexpected(fmt::format("Unknown {} function index {}", category, index));
  const BuiltinScalar<Id>& row = rows[index];
  // The first name is read only when the count falls short, which cannot happen with a minimum of
  // 0. A row without names must therefore keep 0.
  if (args.size() < row.min_args) return std::unexpected(missing_arguments_text(row.names[0], row.min_args));
  return row.kernel(args);
}

}  // namespace

std::span<const BuiltinScalar<MapFunction>> map_functions() { return kMapFunctions; }
std::span<const BuiltinScalar<StructFunction>> struct_functions() { return kStructFunctions; }
std::span<const BuiltinScalar<UnionFunction>> union_functions() { return kUnionFunctions; }

// Unlike the Struct and Union versions there is no fallback: an index past the table is an error.
ScalarResult evaluate_map_function(uint8_t index, Args args) { return run_row(kMapFunctions, "Map", index, args); }

// A Struct or Union number past the table builds a value, as the
// creation row does.
ScalarResult evaluate_struct_function(uint8_t index, Args args) {
  // Index 7, for example, is replaced by the creation number before `run_row` sees it, so the
  // unknown-index error does not arise for this category.
  const bool known = index < kStructFunctions.size();
  return run_row(kStructFunctions, "Struct", known ? index : static_cast<uint8_t>(StructF::Creation), args);
}

ScalarResult evaluate_union_function(uint8_t index, Args args) {
  const bool known = index < kUnionFunctions.size();
  // The fallback still goes through the count check of the union_value row, so an unknown number
  // with no arguments fails with that row's missing-argument text.
  return run_row(kUnionFunctions, "Union", known ? index : static_cast<uint8_t>(UnionF::Value), args);
}

}  // namespace tolv
