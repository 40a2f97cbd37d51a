#include "core/main/table_functions/builtin_table_function.h"

#include <fmt/format.h>

namespace tolv {

std::expected<std::string, std::string> table_function_argument(std::span<const ast::Expression> args, size_t index) {
  if (index >= args.size()) {
    return std::unexpected(fmt::format("Missing argument at index {} ({} provided)", index, args.size()));
  }
  const auto* constant = args[index].as<ast::Expression::Constant>();
  if (constant == nullptr) {
    return std::unexpected(
        fmt::format("Argument {} expected a constant expression, got: {}", index, args[index].debug_string()));
  }
  const auto* text = constant->literal.as<ast::Literal::String>();
  if (text == nullptr) {
    std::string literal;
    constant->literal.fmt_debug(literal);
    return std::unexpected(fmt::format("Argument {} expected a string literal, got {}", index, literal));
  }
  return text->value;
}

}  // namespace tolv
