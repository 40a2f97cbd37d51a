/*
 * Routes a resolved scalar function to the evaluator of its category, handing over the function's
 * number and the arguments and returning the result unchanged. Two categories are dealt with here:
 * custom functions run the callable they carry, and sequence functions refuse with a fixed error.
 * The sequence table published from here uses that same refusal as its kernel, so both ways in
 * give one answer.
 */
#include "core/function/evaluator/scalar_evaluator.h"

#include <array>

#include <fmt/format.h>

#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/array/array_functions.h"
#include "core/function/cast/cast_functions.h"
#include "core/function/date/date_functions.h"
#include "core/function/list/list_functions.h"
#include "core/function/logic/logic_functions.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/string/string_functions.h"

namespace tolv {
namespace {

// 101 bytes: the dash is U+2014.
constexpr std::string_view kSequenceText =
    "Sequence operations (nextval/currval) require catalog access \u2014 handle at connection/processor level";

// Has the signature of a table kernel so that the rows below can name it. It ignores its
// arguments, so the refusal is the same whatever is passed.
ScalarResult sequence_outside_a_statement(std::span<const Value> /*args*/) {
  return std::unexpected(std::string(kSequenceText));
}

using SequenceRow = BuiltinScalar<SequenceFunction>;

// The expression evaluator runs these by name with the statement's sequence
// resolver; alone they only refuse.
constexpr std::array kSequenceFunctions{
    SequenceRow{SequenceFunction::Currval, {"currval"}, 0, sequence_outside_a_statement, 1, {LogicalType::Int64}},
    SequenceRow{SequenceFunction::Nextval, {"nextval"}, 0, sequence_outside_a_statement, 1, {LogicalType::Int64}},
};
// Evaluated at compile time, so a misplaced row stops the build instead of surfacing in a query.
static_assert(in_number_order(kSequenceFunctions));

ScalarResult run_custom(const ScalarFunction& function, std::span<const Value> args) {
  // Two cases are caught: no callable attached at all, and one attached but empty. The pointer
  // test must come first, because the second test dereferences it.
  if (!function.implementation || !*function.implementation) {
    return std::unexpected(fmt::format("Custom function '{}' has no implementation", function.name));
  }
  return (*function.implementation)(args);
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and
// callers own nothing.
std::span<const BuiltinScalar<SequenceFunction>> sequence_functions() { return kSequenceFunctions; }

ScalarResult evaluate_scalar_function(const ScalarFunction& function, std::span<const Value> args) {
  // `index` has meaning only together with `category`: 0 is date_part under Date, but another
  // function elsewhere. It is passed on without a check here, so the pair must come from the same
  // function entry. Custom ignores the index and uses the attached callable.
  switch (function.category) {
    case FunctionCategory::Custom: return run_custom(function, args);
    case FunctionCategory::String: return evaluate_string_function(function.index, args);
    // The index is not consulted, as currval and nextval both refuse.
    case FunctionCategory::Sequence: return sequence_outside_a_statement(args);
    case FunctionCategory::Arithmetic: return evaluate_arithmetic(function.index, args);
    case FunctionCategory::Comparison: return evaluate_comparison(function.index, args);
    case FunctionCategory::Boolean: return evaluate_boolean(function.index, args);
    case FunctionCategory::Misc: return evaluate_misc(function.index, args);
    case FunctionCategory::Cast: return evaluate_cast(function.index, args);
    case FunctionCategory::Interval: return evaluate_interval(function.index, args);
    case FunctionCategory::List: return evaluate_list_function(function.index, args);
    case FunctionCategory::Map: return evaluate_map_function(function.index, args);
    case FunctionCategory::Struct: return evaluate_struct_function(function.index, args);
    case FunctionCategory::Union: return evaluate_union_function(function.index, args);
    case FunctionCategory::Path: return evaluate_path_function(function.index, args);
    case FunctionCategory::Internal: return evaluate_internal_function(function.index, args);
    case FunctionCategory::Array: return evaluate_array_function(function.index, args);
    case FunctionCategory::Hash: return evaluate_hash_function(function.index, args);
    case FunctionCategory::Uuid: return evaluate_uuid_function(function.index, args);
    case FunctionCategory::Blob: return evaluate_blob_function(function.index, args);
    case FunctionCategory::Date: return evaluate_date_function(function.index, args);
    // A category without a case above falls through to the error below, which names it. Because of
    // this default, a newly added category may compile without a warning and then fail at run time
    // until it gets its own case.
    default: break;
  }
  return std::unexpected(
      fmt::format("{} functions are not available in this build", function_category_name(function.category)));
}

}  // namespace tolv
