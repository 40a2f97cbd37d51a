/*
 * Reads one CALL argument as string text, checking in turn that it is present, constant and a
 * string, so the error names the first test that failed.
 */
#include "core/main/table_functions/builtin_table_function.h"

#include <fmt/format.h>

#include "core/parser/ast/literal_value.h"

namespace tolv {

std::expected<std::string, std::string> table_function_argument(std::span<const binder::BoundExprHandle> args,
                                                                 size_t index) {
  // Must come first, since indexing a span is unchecked. Index 1 with one argument gives "Missing
  // argument at index 1 (1 provided)".
  if (index >= args.size()) {
    return std::unexpected(fmt::format("Missing argument at index {} ({} provided)", index, args.size()));
  }
  const auto* constant = args[index]->as<binder::BoundExpr::Constant>();
  if (constant == nullptr) {
    return std::unexpected(
        fmt::format("Argument {} expected a constant expression, got: {}", index, args[index]->debug_string()));
  }
  if (constant->value.kind() != ValueKind::String) {
    // A written constant is a literal's value: it prints as that literal.
    std::string literal;
    // A value with no literal form leaves the text after "got" empty.
    if (const auto written = ast::value_literal(constant->value)) written->fmt_debug(literal);
    return std::unexpected(fmt::format("Argument {} expected a string literal, got {}", index, literal));
  }
  return constant->value.as_string();
}

}  // namespace tolv
