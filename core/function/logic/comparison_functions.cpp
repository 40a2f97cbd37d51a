/*
 * Evaluates comparison, null-test and boolean operators through two constant tables. A function
 * number is used directly as a row position: the evaluate function checks it against the table
 * size, checks the argument count against the row's minimum, then calls the row's kernel. Most
 * kernels are templates whose variant (a flag or a small lambda) is fixed at compile time, so one
 * body serves several operators. Kernels that index args without a check rely on the row's minimum
 * having been enforced first.
 */
#include <array>

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"
#include "core/function/logic/logic_functions.h"

namespace tolv {
namespace {

using Args = std::span<const Value>;
using CF = ComparisonFunction;
using BF = BooleanFunction;

// With Equal false the result is inverted: two different values give false == false, which is true
// for "<>".
template <bool Equal>
ScalarResult equality(Args args) {
  return Value::boolean(values_equal(args[0], args[1]) == Equal);
}

// An order test; "Cannot compare types" passes on from `compare_values`.
template <bool (*Holds)(SortOrder)>
ScalarResult ordering(Args args) {
  const auto order = compare_values(args[0], args[1]);
  if (!order) return std::unexpected(order.error());
  return Value::boolean(Holds(*order));
}

// The rows for these two have a minimum of 0, so an empty call gets through the shared count check
// and is answered here with the operator's own text.
template <bool Null>
ScalarResult null_test(Args args) {
  if (args.empty()) return scalar_failure(Null ? "IS NULL requires 1 argument" : "IS NOT NULL requires 1 argument");
  return Value::boolean(args[0].is_null() == Null);
}

using ComparisonRow = BuiltinScalar<CF>;

// The order tests take two arguments ("Comparison requires 2 arguments");
// the null tests check their one themselves.
constexpr std::array kComparisonFunctions{
    ComparisonRow{CF::Equal, {"="}, 2, equality<true>, 2},
    ComparisonRow{CF::NotEqual, {"<>"}, 2, equality<false>, 2},
    ComparisonRow{CF::Less, {"<"}, 2, ordering<[](SortOrder o) { return o == SortOrder::Less; }>, 2},
    ComparisonRow{CF::LessOrEqual, {"<="}, 2, ordering<[](SortOrder o) { return o != SortOrder::Greater; }>, 2},
    ComparisonRow{CF::Greater, {">"}, 2, ordering<[](SortOrder o) { return o == SortOrder::Greater; }>, 2},
    ComparisonRow{CF::GreaterOrEqual, {">="}, 2, ordering<[](SortOrder o) { return o != SortOrder::Less; }>, 2},
    ComparisonRow{CF::IsNull, {"IS NULL"}, 0, null_test<true>, 1},
    ComparisonRow{CF::IsNotNull, {"IS NOT NULL"}, 0, null_test<false>, 1},
};
// Rows are picked by position, so a row out of enumeration order would run another operator's
// kernel.
static_assert(in_number_order(kComparisonFunctions));

// Bool operands only: no three-valued logic here.
template <bool (*Combine)(bool, bool)>
ScalarResult connective(Args args) {
  // Both operands are checked before combining, so nothing short-circuits: false AND Null fails
  // instead of giving false.
  if (args[0].kind() != ValueKind::Bool || args[1].kind() != ValueKind::Bool) return scalar_failure("Expected boolean");
  return Value::boolean(Combine(args[0].as_bool(), args[1].as_bool()));
}

ScalarResult negation(Args args) {
  if (args.empty()) return scalar_failure("NOT requires 1 argument");
  if (args[0].kind() != ValueKind::Bool) return scalar_failure("Expected boolean");
  return Value::boolean(!args[0].as_bool());
}

using BooleanRow = BuiltinScalar<BF>;

// AND, OR and XOR take two arguments ("Boolean op requires 2 arguments");
// NOT checks its one itself.
constexpr std::array kBooleanFunctions{
    BooleanRow{BF::And, {"AND"}, 2, connective<[](bool a, bool b) { return a && b; }>, 2},
    BooleanRow{BF::Or, {"OR"}, 2, connective<[](bool a, bool b) { return a || b; }>, 2},
    BooleanRow{BF::Xor, {"XOR"}, 2, connective<[](bool a, bool b) { return a != b; }>, 2},
    BooleanRow{BF::Not, {"NOT"}, 0, negation, 1},
};
static_assert(in_number_order(kBooleanFunctions));

}  // namespace

std::span<const BuiltinScalar<ComparisonFunction>> comparison_functions() { return kComparisonFunctions; }
std::span<const BuiltinScalar<BooleanFunction>> boolean_functions() { return kBooleanFunctions; }

ScalarResult evaluate_comparison(uint8_t index, std::span<const Value> args) {
  if (index >= kComparisonFunctions.size()) {
    return std::unexpected(fmt::format("Unknown Comparison function index {}", index));
  }
  const ComparisonRow& row = kComparisonFunctions[index];
  // Past this point args[0] and args[1] exist for each row with a minimum of 2, which `equality`
  // and `ordering` need.
  if (args.size() < row.min_args) return scalar_failure("Comparison requires 2 arguments");
  return row.kernel(args);
}

ScalarResult evaluate_boolean(uint8_t index, std::span<const Value> args) {
  if (index >= kBooleanFunctions.size()) return std::unexpected(fmt::format("Unknown Boolean function index {}", index));
  const BooleanRow& row = kBooleanFunctions[index];
  // NOT has a minimum of 0, so this text is for the two-operand rows only; `negation` reports its
  // own missing argument.
  if (args.size() < row.min_args) return scalar_failure("Boolean op requires 2 arguments");
  return row.kernel(args);
}

}  // namespace tolv
