// json_structure: the type skeleton of a document, one member or distinct
// element shape per line, nested shapes indented by two more spaces.
#include <string>

#include <absl/container/flat_hash_set.h>

#include "core/json/json_args.h"
#include "core/json/json_functions.h"

namespace tolv {
namespace {

// Documents nest at most 127 levels; the bound only guards the recursion.
constexpr size_t kMaxStructureDepth = 256;

std::expected<std::string, std::string> skeleton(const JsonValue& value, size_t indent, size_t depth) {
  if (depth > kMaxStructureDepth) return std::unexpected(std::string("JSON nesting too deep"));
  const std::string pad(indent, ' ');
  switch (value.kind()) {
    case JsonValue::Kind::Null: return pad + "null";
    case JsonValue::Kind::Bool: return pad + "boolean";
    case JsonValue::Kind::Number: return pad + "number";
    case JsonValue::Kind::String: return pad + "string";
    case JsonValue::Kind::Array: {
      if (value.as_array().empty()) return pad + "[]";
      std::string out = pad + "[";
      // Each distinct element shape once, in first-seen order.
      absl::flat_hash_set<std::string> seen;
      for (const JsonValue& element : value.as_array()) {
        auto shape = skeleton(element, indent + 2, depth + 1);
        if (!shape) return shape;
        if (!seen.insert(*shape).second) continue;
        out.append("\n").append(pad).append("  ").append(*shape);
      }
      return out.append("\n").append(pad).append("]");
    }
    case JsonValue::Kind::Object: {
      std::string out = pad + "{";
      for (const auto& [key, member] : value.as_object()) {
        auto shape = skeleton(member, indent + 2, depth + 1);
        if (!shape) return shape;
        out.append("\n").append(pad).append("  ").append(key).append(": ").append(*shape);
      }
      return out.append("\n").append(pad).append("}");
    }
  }
  return pad + "null";
}

}  // namespace

ScalarResult json_structure(std::span<const Value> args) {
  auto texts = json_text_args<1>(args, "json_structure");
  if (!texts) return std::unexpected(std::move(texts.error()));
  auto document = read_json_document((*texts)[0]);
  if (!document) return std::unexpected(std::move(document.error()));
  auto shape = skeleton(*document, 0, 0);
  if (!shape) return std::unexpected(std::move(shape.error()));
  return Value::string(std::move(*shape));
}

}  // namespace tolv
