// The JSON functions other than json_extract and json_structure.
#include "core/json/json_functions.h"

#include "core/common/json/json_reader.h"
#include "core/json/json_args.h"

namespace tolv {
namespace {

// Past this depth containment is not searched (documents nest at most 127
// levels, so the bound only guards the recursion).
constexpr size_t kMaxContainsDepth = 256;

std::string_view json_kind_name(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return "boolean";
    case JsonValue::Kind::Number: return "number";
    case JsonValue::Kind::String: return "string";
    case JsonValue::Kind::Array: return "array";
    case JsonValue::Kind::Object: return "object";
  }
  // Reached only if the kind holds none of the listed values, since each case above returns.
  return "null";
}

// Tries equality of the whole values first, then descends into the haystack. Object against object
// compares key by key, each value again by containment: {"a":[1,2]} contains {"a":2}, because the
// member [1,2] holds 2.
bool contains(const JsonValue& haystack, const JsonValue& needle, size_t depth) {
  if (depth > kMaxContainsDepth) return false;
  if (haystack == needle) return true;
  if (haystack.is_array()) {
    for (const JsonValue& element : haystack.as_array()) {
      if (contains(element, needle, depth + 1)) return true;
    }
    // An array needle must equal one value as a whole, not a subset of elements: [1,2,3] does not
    // contain [1,2], but [[1,2],3] does.
    return false;
  }
  if (!haystack.is_object()) return false;
  if (needle.is_object()) {
    // The needle's keys are matched at this level only.
    for (const auto& [key, value] : needle.as_object()) {
      const JsonValue* member = haystack.find(key);
      if (member == nullptr || !contains(*member, value, depth + 1)) return false;
    }
    // An empty object needle has no key to fail on, so every object contains it. A key found only
    // deeper does not count: {"x":{"a":1}} does not contain {"a":1}.
    return true;
  }
  // For a needle that is not an object, only member values are searched; a string equal to a key
  // is no match.
  for (const auto& [key, value] : haystack.as_object()) {
    if (contains(value, needle, depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::expected<JsonValue, std::string> read_json_document(std::string_view text, std::string_view prefix) {
  auto document = parse_json(text);
  if (!document) return std::unexpected(std::string(prefix) + document.error().to_string());
  return std::move(*document);
}

ScalarResult json_array_length(std::span<const Value> args) {
  auto texts = json_text_args<1>(args, "json_array_length");
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto document = read_json_document((*texts)[0]);
  if (!document) return std::unexpected(std::move(document.error()));
  // Must come before as_array, as the document may be any JSON value. Only top-level elements
  // count: [1,[2,3]] gives 2 and [] gives 0.
  if (!document->is_array()) return std::unexpected(std::string("Expected JSON array"));
  return Value::int64(static_cast<int64_t>(document->as_array().size()));
}

ScalarResult json_valid(std::span<const Value> args) {
  auto texts = json_text_args<1>(args, "json_valid");
  if (!texts) return std::unexpected(std::move(texts.error()));
  // Calls the parser directly because only success matters here, so no error message is built. A
  // missing or non-String argument has still failed above.
  return Value::boolean(parse_json((*texts)[0]).has_value());
}

ScalarResult json_contains(std::span<const Value> args) {
  auto texts = json_text_args<2>(args, "json_contains");
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto document = read_json_document((*texts)[0]);
  if (!document) return std::unexpected(std::move(document.error()));
  // Read after the document, so when both texts are malformed the document's error is the one
  // reported.
  auto needle = read_json_document((*texts)[1], "Invalid needle JSON: ");
  if (!needle) return std::unexpected(std::move(needle.error()));
  return Value::boolean(contains(*document, *needle, 0));
}

ScalarResult json_keys(std::span<const Value> args) {
  auto texts = json_text_args<1>(args, "json_keys");
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto document = read_json_document((*texts)[0]);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!document->is_object()) return std::unexpected(std::string("Expected JSON object"));
  ValueList keys;
  keys.reserve(document->as_object().size());
  // Top-level keys only, without descending: {"a":{"b":1}} lists just a, and {} gives an empty
  // list.
  for (const auto& member : document->as_object()) keys.push_back(Value::string(member.first));
  return Value::list(std::move(keys));
}

ScalarResult json_type(std::span<const Value> args) {
  auto texts = json_text_args<1>(args, "json_type");
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto document = read_json_document((*texts)[0]);
  if (!document) return std::unexpected(std::move(document.error()));
  return Value::string(std::string(json_kind_name(*document)));
}

}  // namespace tolv
