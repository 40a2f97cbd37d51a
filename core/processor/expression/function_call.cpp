/*
 * Runs a scalar function over the rows of a chunk, either as value lists (`call_scalar`) or as
 * Arrow columns (`call_function`). Both paths keep one order: calls with a lambda branch off
 * first, then the arguments are evaluated left to right, the function is resolved, its argument
 * count is checked, and the rows are computed. Sequence functions go to the evaluator's callback.
 * Other functions go through `apply_rows`, which holds the Null rule, the AND/OR logic and the
 * error policy for both paths. The column path first offers the call to a column kernel and falls
 * back to rows when the kernel declines.
 */
#include "core/processor/expression/function_call.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/function/evaluator/scalar_evaluator.h"
#include "core/function/list/list_functions.h"
#include "core/function/registry/function_registry.h"
#include "core/processor/expression/kernels/functions.h"
#include "core/processor/expression/lambda.h"

namespace tolv::processor {

namespace {

using Bound = binder::BoundExpr;

// The name alone is not enough: one of these functions called without a lambda argument takes the
// ordinary path, where its arguments are evaluated as values. The lambda may stand at any
// position.
bool is_lambda_call(std::string_view name, std::span<const Bound> args) {
  if (!name_is(name, "list_transform") && !name_is(name, "list_filter") && !name_is(name, "list_reduce")) {
    return false;
  }
  for (const auto& a : args) {
    if (a.is<Bound::Lambda>()) return true;
  }
  return false;
}

// A call with more arguments than its function reads is refused, so no
// argument is silently ignored.
ExecResult<void> check_argument_count(const ScalarFunction& function, std::string_view name, size_t given) {
  // An empty `most` means no upper bound, so the check passes for any count. Too few arguments are
  // not refused here.
  const std::optional<size_t> most = most_arguments(function);
  if (most && given > *most) return std::unexpected(execution_error(too_many_arguments_text(name, *most, given)));
  return {};
}

// list_transform and list_filter take a list and a lambda, list_reduce an
// initial value too.
ExecResult<void> check_lambda_argument_count(std::string_view name, size_t given) {
  // Only the upper bound is tested: `list_filter` with 3 arguments is refused, while `list_reduce`
  // accepts 3 and is refused at 4.
  const size_t most = name_is(name, "list_reduce") ? 3 : 2;
  if (given > most) return std::unexpected(execution_error(too_many_arguments_text(name, most, given)));
  return {};
}

// These two must see their Null arguments to choose among them, so `apply_rows` does not skip
// their rows with a Null.
bool calls_with_nulls(std::string_view name) { return name_is(name, "coalesce") || name_is(name, "ifnull"); }

// Three-valued AND / OR; none when the function must decide.
std::optional<Value> kleene(std::string_view name, const Value& a, const Value& b) {
  // The kind is tested before `as_bool`, so a Null or a value that is not a Bool counts as neither
  // true nor false.
  const bool a_true = a.kind() == ValueKind::Bool && a.as_bool();
  const bool b_true = b.kind() == ValueKind::Bool && b.as_bool();
  const bool a_false = a.kind() == ValueKind::Bool && !a.as_bool();
  const bool b_false = b.kind() == ValueKind::Bool && !b.as_bool();
  // The caller passes only the exact names "AND" and "OR", so the other branch is AND.
  if (name == "OR") {
    if (a_true || b_true) return Value::boolean(true);
  } else {
    if (a_false || b_false) return Value::boolean(false);
  }
  // Reached when no operand settles the result alone. Null OR false gives Null here, while false
  // OR false has no Null and returns none, so the function itself computes it.
  if (a.is_null() || b.is_null()) return Value();
  return std::nullopt;
}

ExecResult<Values> sequence_call(const ExpressionEvaluator& evaluator, const ScalarFunction& function,
                                 std::string_view name, std::span<const Values> args, uint64_t n) {
  if (!evaluator.sequence_resolver) {
    return std::unexpected(execution_error(fmt::format("No sequence callback configured for '{}'", name)));
  }
  Values out(n);
  for (uint64_t r = 0; r < n; ++r) {
    // A row without an argument or with a Null one stays Null and never reaches the callback.
    if (args.empty() || r >= args[0].size() || args[0][r].is_null()) continue;
    const Value& v = args[0][r];
    if (v.kind() != ValueKind::String) {
      return std::unexpected(execution_error("nextval/currval requires a string argument (sequence name)"));
    }
    // The callback's second argument is 1 for Nextval and 0 for any other function of the
    // category.
    const bool advance = function.index == static_cast<uint8_t>(SequenceFunction::Nextval);
    auto got = (*evaluator.sequence_resolver)(v.as_string(), advance ? 1 : 0);
    if (!got) {
      if (r == 0) return std::unexpected(got.error());
      continue;
    }
    out[r] = std::move(*got);
  }
  return out;
}

}  // namespace

// `lower` must already be in lower case, since only `name` is folded: ("IfNull", "ifnull")
// matches, ("ifnull", "IfNull") does not. Bytes outside A-Z are compared as they are.
bool name_is(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

ExecResult<ScalarFunction> lookup_scalar(const ExpressionEvaluator& evaluator, std::string_view name) {
  const FunctionRegistryHandle& registry =
      evaluator.function_registry ? evaluator.function_registry : builtin_function_registry();
  // The entry is returned by value because `found` points into the registry, which the mutex
  // guards only until this function returns.
  std::lock_guard lock(registry->mutex);
  const ScalarFunction* found = registry->registry.get_scalar(name);
  if (found == nullptr) return std::unexpected(execution_error(fmt::format("Unknown function: '{}'", name)));
  return *found;
}

namespace {

// Whether a failing row fails the call whatever the other rows give: a
// subscript (`l[k]`, `list_extract`) past the end or before the first
// element fails the statement on every row it meets, so its answer does
// not depend on which rows share a chunk with it.
bool row_failure_fails_call(const ScalarFunction& function) {
  // An index identifies a function only within its category, so both are compared.
  return function.category == FunctionCategory::List &&
         (function.index == static_cast<uint8_t>(ListFunction::Extract) ||
          function.index == static_cast<uint8_t>(ListFunction::Subscript));
}

// The row rule over `n` rows whose arguments `fill` writes into one reused
// list.
template <typename Fill>
ExecResult<Values> apply_rows(const ScalarFunction& function, std::string_view name, size_t arity, uint64_t n,
                              Fill fill) {
  // Every row starts as Null, so a `continue` below is enough to leave a row Null.
  Values out(n);
  // One list serves all rows, so `fill` must write each slot every time; a slot left alone would
  // keep the previous row's value.
  std::vector<Value> row(arity);
  const bool with_nulls = calls_with_nulls(name);
  const bool strict = row_failure_fails_call(function);
  const bool logic = name == "AND" || name == "OR";
  std::optional<std::string> first_error;
  bool any_value = false;
  for (uint64_t r = 0; r < n; ++r) {
    fill(r, row);
    bool has_null = false;
    for (const Value& v : row) has_null = has_null || v.is_null();
    // This must come before the Null skip below: true OR Null is decided as true here, but the
    // skip would make it Null.
    if (logic && row.size() >= 2) {
      if (auto decided = kleene(name, row[0], row[1])) {
        out[r] = std::move(*decided);
        // A row decided as Null does not count as a value, so it cannot hide a failure of another
        // row.
        any_value = any_value || !out[r].is_null();
        continue;
      }
    }
    if (has_null && !with_nulls) continue;
    auto result = evaluate_scalar_function(function, row);
    // Outside the strict functions a failure only leaves its row Null, and the first text is kept.
    // Rows giving failure, Null, 5 yield Null, Null, 5; if the last row were Null too, the call
    // would fail with the first row's text.
    if (!result) {
      if (strict) return std::unexpected(execution_error(std::move(result.error())));
      if (!first_error) first_error = std::move(result.error());
      continue;
    }
    any_value = any_value || !result->is_null();
    out[r] = std::move(*result);
  }
  if (!any_value && first_error) return std::unexpected(execution_error(std::move(*first_error)));
  return out;
}

}  // namespace

ExecResult<Values> apply_scalar(const ScalarFunction& function, std::string_view name, std::span<const Values> args,
                                uint64_t n) {
  return apply_rows(function, name, args.size(), n, [&](uint64_t r, std::vector<Value>& row) {
    // A list shorter than `n` reads as Null past its end. Without arguments `row` is empty, so the
    // Null rule never applies and the function runs for each of the `n` rows.
    for (size_t a = 0; a < args.size(); ++a) row[a] = r < args[a].size() ? args[a][r] : Value();
  });
}

namespace {

// The function a call runs: its bound entry, else the registry's entry of
// its name (looked up after the arguments, so their errors come first).
struct CallTarget {
  const ScalarFunction* entry = nullptr;
  std::string_view name;
};

// The result may point into `storage`, so the caller must keep `storage` alive and unchanged for
// as long as it uses the pointer. A bound entry is returned directly and leaves `storage` empty.
ExecResult<const ScalarFunction*> resolve(const ExpressionEvaluator& evaluator, const CallTarget& target,
                                          std::optional<ScalarFunction>& storage) {
  if (target.entry != nullptr) return target.entry;
  auto found = lookup_scalar(evaluator, target.name);
  if (!found) return std::unexpected(std::move(found.error()));
  storage = std::move(*found);
  return &*storage;
}

ExecResult<Values> call_rows(const ExpressionEvaluator& evaluator, const CallTarget& target, std::span<const Bound> args,
                             const DataChunk& chunk) {
  const std::string_view name = target.name;
  // A lambda call leaves before any argument is evaluated here and before the lookup, so
  // `target.entry` plays no part in it.
  if (is_lambda_call(name, args)) {
    if (auto counted = check_lambda_argument_count(name, args.size()); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    return call_lambda_function(evaluator, name, args, chunk);
  }
  std::vector<Values> values;
  values.reserve(args.size());
  for (const auto& a : args) {
    auto v = evaluate_row(evaluator, a, chunk);
    if (!v) return std::unexpected(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  std::optional<ScalarFunction> storage;
  auto function = resolve(evaluator, target, storage);
  if (!function) return std::unexpected(std::move(function.error()));
  if (auto counted = check_argument_count(**function, name, args.size()); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  // The first argument sets the row count; a call without arguments takes it from the chunk,
  // giving one result per row.
  const uint64_t n = values.empty() ? chunk.num_rows() : values.front().size();
  if ((*function)->category == FunctionCategory::Sequence) return sequence_call(evaluator, **function, name, values, n);
  return apply_scalar(**function, name, values, n);
}

ExecResult<Column> call_columns(const ExpressionEvaluator& evaluator, const CallTarget& target,
                                std::span<const Bound> args, const DataChunk& chunk) {
  const std::string_view name = target.name;
  if (is_lambda_call(name, args)) {
    if (auto counted = check_lambda_argument_count(name, args.size()); !counted) {
      return std::unexpected(std::move(counted.error()));
    }
    auto v = call_lambda_function(evaluator, name, args, chunk);
    if (!v) return std::unexpected(std::move(v.error()));
    return values_to_column(*v);
  }
  std::vector<Column> columns;
  columns.reserve(args.size());
  for (const auto& a : args) {
    auto c = evaluate_expression(evaluator, a, chunk);
    if (!c) return std::unexpected(std::move(c.error()));
    columns.push_back(std::move(*c));
  }
  std::optional<ScalarFunction> storage;
  auto resolved = resolve(evaluator, target, storage);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const ScalarFunction& function = **resolved;
  if (auto counted = check_argument_count(function, name, args.size()); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  const uint64_t n = columns.empty() ? chunk.num_rows() : static_cast<uint64_t>(columns.front().array->length());
  ExecResult<Values> results;
  // `sequence_call` reads value lists, so the columns are unpacked first. This branch comes before
  // the kernel attempt, so a sequence call is never offered to a kernel.
  if (function.category == FunctionCategory::Sequence) {
    std::vector<Values> values;
    for (const auto& c : columns) values.push_back(column_values(*c.array));
    results = sequence_call(evaluator, function, name, values, n);
  } else {
    // A built-in with a column kernel for these arguments computes the
    // whole column at once; every other call goes row by row.
    if (auto done = function_kernel(function, columns, n)) return std::move(*done);
    // Typed cells read straight into one reused argument list.
    results = apply_rows(function, name, columns.size(), n, [&](uint64_t r, std::vector<Value>& row) {
      for (size_t a = 0; a < columns.size(); ++a) {
        const arrow::Array& array = *columns[a].array;
        const auto i = static_cast<int64_t>(r);
        // The bound check comes before the cell read; a column shorter than the first one gives
        // Null for its missing rows, as in `apply_scalar`.
        row[a] = i < array.length() ? cell_value(array, i) : Value();
      }
    });
  }
  if (!results) return std::unexpected(std::move(results.error()));
  return values_to_column(*results);
}

}  // namespace

// A null `function` means the entry is looked up by `name`. This path does not try the column
// kernels.
ExecResult<Values> call_scalar(const ExpressionEvaluator& evaluator, const ScalarFunction* function,
                               std::string_view name, std::span<const binder::BoundExpr> args,
                               const DataChunk& chunk) {
  return call_rows(evaluator, CallTarget{function, name}, args, chunk);
}

ExecResult<Column> call_function(const ExpressionEvaluator& evaluator, const ScalarFunction* function,
                                 std::string_view name, std::span<const binder::BoundExpr> args,
                                 const DataChunk& chunk) {
  return call_columns(evaluator, CallTarget{function, name}, args, chunk);
}

}  // namespace tolv::processor
