// Small argument readers shared by the List, Map/Struct/Union/Path/Internal
// and Array/Hash/Uuid/Blob families. Header-only, pure, thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/common/value.h"
#include "core/function/evaluator/value_ops.h"

namespace tolv {

// A text argument: a String gives its text, a Null the four letters NULL;
// any other kind fails with "Expected string, got {}" (`value_type_name`).
// The view borrows from `value` (or a literal) and lives as long as it.
inline std::expected<std::string_view, std::string> read_text_argument(const Value& value) {
  if (value.kind() == ValueKind::String) return std::string_view(value.as_string());
  if (value.is_null()) return std::string_view("NULL");
  return std::unexpected(fmt::format("Expected string, got {}", value_type_name(value)));
}

// The error of a call with fewer arguments than the function reads:
// "{name} requires 1 argument" / "{name} requires {n} arguments".
inline std::string missing_arguments_text(std::string_view name, size_t needed) {
  return needed == 1 ? fmt::format("{} requires 1 argument", name)
                     : fmt::format("{} requires {} arguments", name, needed);
}

}  // namespace tolv
