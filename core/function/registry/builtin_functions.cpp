// The built-in entries of a new registry. Every built-in scalar function is
// one row of its category's table (builtin_scalar.h): its number, names,
// fewest arguments and kernel. Names are written as the expression
// evaluator calls them (operators, "IS NULL", capitalised keywords);
// registration lower-cases them like every other key. Rows without a name
// (Arithmetic's Negate, Cast's ToInt32, ToFloat and ToInterval, Map's
// HasKey, Path's Length, Uuid's first five) are reached only through a
// ScalarFunction that carries their number.
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/array/array_functions.h"
#include "core/function/cast/cast_functions.h"
#include "core/function/date/date_functions.h"
#include "core/function/evaluator/scalar_evaluator.h"
#include "core/function/list/list_functions.h"
#include "core/function/logic/logic_functions.h"
#include "core/function/nested/nested_functions.h"
#include "core/function/registry/builtin_scalar.h"
#include "core/function/registry/function_registry.h"
#include "core/function/string/string_functions.h"

namespace tolv {
namespace {

// Turns each named slot of a row into its own registry entry, so aliases run the same kernel yet
// may bind to different result types. The entry carries only the category, the row's number and
// that slot's type; the argument limits and the kernel stay in the table and are found again
// through the number.
template <typename Id>
void register_rows(FunctionRegistry& registry, FunctionCategory category, std::span<const BuiltinScalar<Id>> rows) {
  for (const BuiltinScalar<Id>& row : rows) {
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      // Unused slots are skipped one by one rather than ending the loop. Registered, they would
      // all land under the same empty key, each replacing the one before.
      if (row.names[i].empty()) continue;
      // The number is narrowed to 8 bits to fit the entry's index, so a category's ids must stay
      // within 0..255.
      registry.register_scalar(row.names[i],
                               ScalarFunction::builtin(category, static_cast<uint8_t>(row.id), row.result_types[i]));
    }
  }
}

// Uses the function's number directly as a row position, which holds only while the table lists
// its rows in number order. The bounds test comes first, so the row is not read for a number past
// the end; such a number gives the same empty result as a row that takes any number of arguments.
template <typename Id>
std::optional<std::size_t> row_most(std::span<const BuiltinScalar<Id>> rows, uint8_t index) {
  if (index >= rows.size() || rows[index].max_args == kAnyArgumentCount) return std::nullopt;
  return rows[index].max_args;
}

}  // namespace

// Finds a built-in's limit in its category's table and not in the entry: `ScalarFunction::builtin`
// leaves the entry's own `max_args` at kAnyArgumentCount, so reading that field would lift the
// limit from every built-in. An empty result means there is no upper bound to enforce.
std::optional<std::size_t> most_arguments(const ScalarFunction& function) {
  using C = FunctionCategory;
  const uint8_t i = function.index;
  switch (function.category) {
    case C::Arithmetic: return row_most(arithmetic_functions(), i);
    case C::Comparison: return row_most(comparison_functions(), i);
    case C::String: return row_most(string_functions(), i);
    case C::Cast: return row_most(cast_functions(), i);
    case C::Date: return row_most(date_functions(), i);
    case C::List: return row_most(list_functions(), i);
    case C::Map: return row_most(map_functions(), i);
    case C::Struct: return row_most(struct_functions(), i);
    case C::Boolean: return row_most(boolean_functions(), i);
    case C::Misc: return row_most(misc_functions(), i);
    case C::Internal: return row_most(internal_functions(), i);
    case C::Array: return row_most(array_functions(), i);
    case C::Path: return row_most(path_functions(), i);
    case C::Uuid: return row_most(uuid_functions(), i);
    case C::Sequence: return row_most(sequence_functions(), i);
    case C::Hash: return row_most(hash_functions(), i);
    case C::Interval: return row_most(interval_functions(), i);
    case C::Blob: return row_most(blob_functions(), i);
    case C::Union: return row_most(union_functions(), i);
    // A Custom entry has no table row, and `ScalarFunction::custom` gives each one index 0, so the
    // limit travels in the entry itself.
    case C::Custom:
      if (function.max_args == kAnyArgumentCount) return std::nullopt;
      return function.max_args;
  }
  // Reached only when the category matches no case above. A category added to the enum without a
  // case here would therefore count as taking any number of arguments.
  return std::nullopt;
}

// Only words the message; comparing `given` with `most` is left to the caller. A limit of 1 with 3
// given ends in "takes at most 1 argument, got 3", while a limit of 0 has its own wording.
std::string too_many_arguments_text(std::string_view name, std::size_t most, std::size_t given) {
  if (most == 0) return fmt::format("Function '{}' takes no arguments, got {}", name, given);
  return fmt::format("Function '{}' takes at most {} argument{}, got {}", name, most, most == 1 ? "" : "s", given);
}

// Runs from the registry's constructor. Order matters only if two tables share a name within one
// map: the later registration then replaces the earlier one.
void FunctionRegistry::register_builtins() {
  register_rows(*this, FunctionCategory::Arithmetic, arithmetic_functions());
  register_rows(*this, FunctionCategory::String, string_functions());
  register_rows(*this, FunctionCategory::Comparison, comparison_functions());
  register_rows(*this, FunctionCategory::Boolean, boolean_functions());
  register_rows(*this, FunctionCategory::Misc, misc_functions());
  register_rows(*this, FunctionCategory::Array, array_functions());
  register_rows(*this, FunctionCategory::Hash, hash_functions());
  register_rows(*this, FunctionCategory::Uuid, uuid_functions());
  register_rows(*this, FunctionCategory::Blob, blob_functions());
  register_rows(*this, FunctionCategory::Cast, cast_functions());
  register_rows(*this, FunctionCategory::Interval, interval_functions());
  register_rows(*this, FunctionCategory::Date, date_functions());
  register_rows(*this, FunctionCategory::List, list_functions());
  register_rows(*this, FunctionCategory::Map, map_functions());
  register_rows(*this, FunctionCategory::Struct, struct_functions());
  register_rows(*this, FunctionCategory::Union, union_functions());
  register_rows(*this, FunctionCategory::Path, path_functions());
  register_rows(*this, FunctionCategory::Internal, internal_functions());
  register_rows(*this, FunctionCategory::Sequence, sequence_functions());

  using A = AggregateKind;
  register_aggregate("COUNT", AggregateFunction::of(A::Count, LogicalType::Int64));
  // The parentheses and the star belong to the key, so this entry is found only by the full text
  // "COUNT(*)" and stays apart from COUNT, which has another kind.
  register_aggregate("COUNT(*)", AggregateFunction::of(A::CountStar));
  register_aggregate("COUNT_IF", AggregateFunction::of(A::CountIf));
  register_aggregate("SUM", AggregateFunction::of(A::Sum, LogicalType::Int64));
  register_aggregate("AVG", AggregateFunction::of(A::Avg, LogicalType::Int64));
  register_aggregate("MIN", AggregateFunction::of(A::Min, LogicalType::Int64));
  register_aggregate("MAX", AggregateFunction::of(A::Max, LogicalType::Int64));
  register_aggregate("COLLECT", AggregateFunction::of(A::Collect));
  register_aggregate("STDDEV", AggregateFunction::of(A::Stddev));
  register_aggregate("VARIANCE", AggregateFunction::of(A::Variance));
  // Both names store equal entries with a comma as separator, so nothing in the entry tells which
  // name was used.
  register_aggregate("STRING_AGG", AggregateFunction::string_agg(","));
  register_aggregate("GROUP_CONCAT", AggregateFunction::string_agg(","));
  // A fraction of 0.5 stands for the median.
  register_aggregate("PERCENTILE_DISC", AggregateFunction::percentile_disc(0.5));
  register_aggregate("PERCENTILE_CONT", AggregateFunction::percentile_cont(0.5));

  register_table_function("list_tables", TableFunction::of(TableFunctionKind::ListTables));
}

}  // namespace tolv
