// The Misc category. Error texts, exactly:
//   "NULLIF requires 2 arguments", "SIZE requires 1 argument",
//   "SIZE does not support type {}", "ERROR requires 1 argument",
//   "user-triggered error" (error of Null; a String's own text, any other
//   value's debug text), "GREATEST requires at least one argument",
//   "LEAST requires at least one argument", "Cannot compare types",
//   "CONSTANT_OR_NULL requires 2 arguments".
#include <array>

#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/evaluator/value_ops.h"
#include "core/function/logic/logic_functions.h"

namespace tolv {
namespace {

using K = ValueKind;
using Args = std::span<const Value>;

// Shared by coalesce and ifnull, so ifnull also accepts more than two values: (Null, 3, 4) gives
// 3. No arguments, or only Nulls, give Null and not an error.
ScalarResult first_non_null(Args args) {
  for (const Value& v : args) {
    if (!v.is_null()) return v;
  }
  return Value::null();
}

// An empty call answers with the text "NULL" instead of failing.
ScalarResult type_of(Args args) {
  if (args.empty()) return Value::string("NULL");
  return Value::string(std::string(value_type_name(args[0])));
}

// Equality here is a plain yes or no from `structurally_equal`, so unlike greatest and least there
// is no comparison error to pass on. Arguments after the second are ignored.
ScalarResult null_if(Args args) {
  if (args.size() < 2) return scalar_failure("NULLIF requires 2 arguments");
  if (structurally_equal(args[0], args[1])) return Value::null();
  return args[0];
}

ScalarResult size_of(Args args) {
  if (args.empty()) return scalar_failure("SIZE requires 1 argument");
  const Value& v = args[0];
  switch (v.kind()) {
    case K::Null: return Value::null();
    // A two-byte UTF-8 character such as é counts as 2.
    case K::String: return Value::int64(static_cast<int64_t>(v.as_string().size()));  // bytes
    case K::List: return Value::int64(static_cast<int64_t>(v.as_list().size()));
    case K::Map: return Value::int64(static_cast<int64_t>(v.as_map().size()));
    default: return std::unexpected(fmt::format("SIZE does not support type {}", value_type_name(v)));
  }
}

// Each path returns an error; the argument only selects its text.
ScalarResult user_error(Args args) {
  if (args.empty()) return scalar_failure("ERROR requires 1 argument");
  const Value& v = args[0];
  if (v.is_null()) return scalar_failure("user-triggered error");
  if (v.kind() == K::String) return std::unexpected(v.as_string());
  return std::unexpected(v.to_debug_string());
}

// Ties keep the earlier argument; Nulls are skipped.
ScalarResult extreme(Args args, bool greatest) {
  if (args.empty()) {
    return scalar_failure(greatest ? "GREATEST requires at least one argument" : "LEAST requires at least one argument");
  }
  // Points at the best argument so far and stays null until a non-Null one is met, so a value is
  // copied only on return.
  const Value* current = nullptr;
  for (const Value& v : args) {
    if (v.is_null()) continue;
    if (current == nullptr) {
      current = &v;
      continue;
    }
    const auto order = compare_values(v, *current);
    // One pair that cannot be ordered fails the whole call, even when a best value was already
    // found.
    if (!order) return std::unexpected(order.error());
    // Only a strict win replaces the current value. For greatest(3, Null, 7, 7) the first 7
    // replaces 3, and the second compares Equal and is passed over.
    if (*order == (greatest ? SortOrder::Greater : SortOrder::Less)) current = &v;
  }
  // Still null here means that there were arguments but each was Null.
  return current == nullptr ? Value::null() : *current;
}

// The second argument only decides whether the first is returned: (5, 1) gives 5, (5, Null) gives
// Null.
ScalarResult constant_or_null(Args args) {
  if (args.size() < 2) return scalar_failure("CONSTANT_OR_NULL requires 2 arguments");
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  return args[0];
}

using MF = MiscFunction;
using MiscRow = BuiltinScalar<MF>;

// Each function checks its own arguments.
constexpr std::array kMiscFunctions{
    MiscRow{MF::Coalesce, {"coalesce"}, 0, first_non_null, kAnyArgumentCount},
    MiscRow{MF::IfNull, {"ifnull"}, 0, first_non_null, kAnyArgumentCount},
    MiscRow{MF::TypeOf, {"typeof"}, 0, type_of, 1},
    MiscRow{MF::NullIf, {"nullif"}, 0, null_if, 2},
    MiscRow{MF::Size, {"size", "cardinality"}, 0, size_of, 1},
    MiscRow{MF::Error, {"error"}, 0, user_error, 1},
    MiscRow{MF::PgIsReady, {"pg_isready"}, 0, [](Args) -> ScalarResult { return Value::boolean(true); }, 0},
    MiscRow{MF::Greatest, {"greatest"}, 0, [](Args args) { return extreme(args, true); }, kAnyArgumentCount},
    MiscRow{MF::Least, {"least"}, 0, [](Args args) { return extreme(args, false); }, kAnyArgumentCount},
    MiscRow{MF::ConstantOrNull, {"constant_or_null"}, 0, constant_or_null, 2},
};
static_assert(in_number_order(kMiscFunctions));

}  // namespace

std::span<const BuiltinScalar<MiscFunction>> misc_functions() { return kMiscFunctions; }

ScalarResult evaluate_misc(uint8_t index, Args args) {
  if (index >= kMiscFunctions.size()) return std::unexpected(fmt::format("Unknown Misc function index {}", index));
  // No count check comes before this call, so a kernel added to the table must test args.size()
  // before it indexes args.
  return kMiscFunctions[index].kernel(args);
}

}  // namespace tolv
