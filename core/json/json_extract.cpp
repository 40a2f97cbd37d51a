// json_extract: a dotted path walked from the top-level value.
//
// Path syntax: an optional "$." or "$" prefix, then segments separated by
// "." (empty segments kept): "[i]" indexes an array, "name[i]" indexes the
// array member `name`, any other segment names an object member or, on an
// array, a decimal index. Names match exact bytes; keys holding "." are
// out of reach.
#include <charconv>
#include <optional>

#include "core/common/json/json_writer.h"
#include "core/json/json_args.h"
#include "core/json/json_functions.h"

namespace tolv {
namespace {

// A decimal index with an optional "+" that fits 64 bits.
std::optional<uint64_t> read_index(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t index = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return index;
}

const JsonValue* element_at(const JsonValue* array, uint64_t index) {
  if (array == nullptr || !array->is_array() || index >= array->as_array().size()) return nullptr;
  return &array->as_array()[index];
}

// One step of the walk: the value reached (nullptr: nothing found), or the
// "Invalid array index: {}" error.
std::expected<const JsonValue*, std::string> step(const JsonValue& current, std::string_view segment) {
  if (segment.size() >= 2 && segment.front() == '[' && segment.back() == ']') {
    const auto index = read_index(segment.substr(1, segment.size() - 2));
    if (!index) return std::unexpected("Invalid array index: " + std::string(segment));
    return element_at(&current, *index);
  }
  if (const size_t bracket = segment.find('['); bracket != std::string_view::npos) {
    const std::string_view name = segment.substr(0, bracket);
    std::string_view index_text = segment.substr(bracket + 1);
    while (!index_text.empty() && index_text.back() == ']') index_text.remove_suffix(1);
    const auto index = read_index(index_text);
    if (!index) return std::unexpected("Invalid array index: " + std::string(index_text));
    return element_at(current.is_object() ? current.find(name) : nullptr, *index);
  }
  if (current.is_object()) {
    if (const JsonValue* member = current.find(segment)) return member;
  }
  if (current.is_array()) {
    if (const auto index = read_index(segment)) return element_at(&current, *index);
  }
  return nullptr;
}

}  // namespace

ScalarResult json_extract(std::span<const Value> args) {
  auto texts = json_text_args<2>(args, "json_extract");
  if (!texts) return std::unexpected(std::move(texts.error()));
  const auto [text, full_path] = *texts;
  auto document = read_json_document(text);
  if (!document) return std::unexpected(std::move(document.error()));

  std::string_view path = full_path;
  if (path.starts_with("$.")) {
    path.remove_prefix(2);
  } else if (path.starts_with("$")) {
    path.remove_prefix(1);
  }
  if (path.empty()) return Value::string(std::string(text));

  const JsonValue* current = &*document;
  while (current != nullptr) {
    const size_t dot = path.find('.');
    auto next = step(*current, path.substr(0, dot));
    if (!next) return std::unexpected(std::move(next.error()));
    current = *next;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  if (current == nullptr || current->is_null()) return Value();
  return Value::string(to_json_string(*current));
}

}  // namespace tolv
