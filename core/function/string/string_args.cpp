/*
 * Shared argument checks that report failure as text in the returned `std::expected`, leaving the
 * caller to pass it on.
 */
#include "core/function/string/string_args.h"

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"

namespace tolv {

std::expected<std::string_view, std::string> expect_string(const Value& value) {
  switch (value.kind()) {
    case ValueKind::String: return std::string_view(value.as_string());
    // The literal has static storage, so this view does not depend on `value`.
    case ValueKind::Null: return std::string_view("NULL");
    default: return std::unexpected(fmt::format("Expected string, got {}", value_type_name(value)));
  }
}

std::expected<void, std::string> require_args(std::span<const Value> args, size_t count, std::string_view name) {
  // `count` is a minimum; extra arguments pass.
  if (args.size() >= count) return {};
  return std::unexpected(fmt::format("{} requires {} argument{}", name, count, count == 1 ? "" : "s"));
}

}  // namespace tolv
