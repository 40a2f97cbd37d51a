// The operators an expression is written with, as every layer after the
// parser carries them: the binary and unary operators, the quantifier of a
// list predicate, and the built-in scalar function each binary operator
// computes with. The syntax tree, the bound tree and the evaluator share
// these, so no layer reads another's enum for them.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolv {

enum class BinaryOperator : std::uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Equal,
  NotEqual,
  LessThan,
  LessThanOrEqual,
  GreaterThan,
  GreaterThanOrEqual,
  And,
  Or,
  Xor,
  Concat,
  In,
  NotIn,
  StartsWith,
  EndsWith,
  Contains,
  Like,
};

enum class UnaryOperator : std::uint8_t { Not, Negate, IsNull, IsNotNull };

enum class Quantifier : std::uint8_t { Any, All, None, Single };

// The built-in scalar function computing a binary operator ("+", "<>",
// "AND", "starts_with", ...); empty for IN and NOT IN, which have their
// own evaluation.
std::string_view scalar_function_name(BinaryOperator op);

}  // namespace tolv
