#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"
#include "core/function/logic/logic_functions.h"

namespace tolv {
namespace {


}  // namespace

ScalarResult evaluate_comparison(uint8_t index, std::span<const Value> args) {
  if (index == 6 || index == 7) {
    if (args.empty()) return scalar_failure(index == 6 ? "IS NULL requires 1 argument" : "IS NOT NULL requires 1 argument");
    return Value::boolean(args[0].is_null() == (index == 6));
  }
  if (index > 7) return std::unexpected(fmt::format("Unknown Comparison function index {}", index));
  if (args.size() < 2) return scalar_failure("Comparison requires 2 arguments");
  const Value& a = args[0];
  const Value& b = args[1];
  if (index == 0) return Value::boolean(values_equal(a, b));
  if (index == 1) return Value::boolean(!values_equal(a, b));
  const auto order = compare_values(a, b);
  if (!order) return std::unexpected(order.error());
  switch (index) {
    case 2: return Value::boolean(*order == SortOrder::Less);
    case 3: return Value::boolean(*order != SortOrder::Greater);
    case 4: return Value::boolean(*order == SortOrder::Greater);
    default: return Value::boolean(*order != SortOrder::Less);
  }
}

ScalarResult evaluate_boolean(uint8_t index, std::span<const Value> args) {
  if (index > 3) return std::unexpected(fmt::format("Unknown Boolean function index {}", index));
  if (index == 3) {
    if (args.empty()) return scalar_failure("NOT requires 1 argument");
    if (args[0].kind() != ValueKind::Bool) return scalar_failure("Expected boolean");
    return Value::boolean(!args[0].as_bool());
  }
  if (args.size() < 2) return scalar_failure("Boolean op requires 2 arguments");
  if (args[0].kind() != ValueKind::Bool || args[1].kind() != ValueKind::Bool) return scalar_failure("Expected boolean");
  const bool a = args[0].as_bool();
  const bool b = args[1].as_bool();
  switch (index) {
    case 0: return Value::boolean(a && b);
    case 1: return Value::boolean(a || b);
    default: return Value::boolean(a != b);
  }
}

}  // namespace tolv
