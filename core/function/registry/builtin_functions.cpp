// The built-in entries of a new registry. Names are written as the
// expression evaluator calls them (operators, "IS NULL", capitalised
// keywords); registration lower-cases them like every other key.
#include <array>
#include <span>
#include <string_view>

#include "core/function/arithmetic/arithmetic_functions.h"
#include "core/function/array/array_functions.h"
#include "core/function/cast/cast_functions.h"
#include "core/function/date/date_functions.h"
#include "core/function/list/list_functions.h"
#include "core/function/logic/logic_functions.h"
#include "core/function/registry/builtin_scalar.h"
#include "core/function/registry/function_registry.h"
#include "core/function/string/string_functions.h"

namespace tolv {
namespace {

struct BuiltinName {
  std::string_view name;
  FunctionCategory category;
  uint8_t index;
};

using C = FunctionCategory;

// Names sharing a category and index are aliases of one function. Indexes
// without a name (Map 5, Path 2) are reached
// only through a ScalarFunction that carries them. Categories whose
// functions are rows of their own table (name, fewest arguments, kernel;
// builtin_scalar.h) are registered from it and are not listed here.
constexpr BuiltinName kScalarBuiltins[] = {
    // Map, Struct
    {"map_creation", C::Map, 0}, {"map_extract", C::Map, 1}, {"element_at", C::Map, 1},
    {"map_from_entries", C::Map, 2}, {"map_keys", C::Map, 3}, {"map_values", C::Map, 4},
    {"struct_creation", C::Struct, 0}, {"struct_extract", C::Struct, 1},
    // Internal
    {"OFFSET", C::Internal, 0}, {"ID", C::Internal, 1}, {"START_NODE", C::Internal, 2},
    {"END_NODE", C::Internal, 3}, {"LABEL", C::Internal, 4}, {"COST", C::Internal, 5},
    {"ROWID", C::Internal, 6},
    // Path, Sequence
    {"nodes", C::Path, 0}, {"rels", C::Path, 1}, {"relationships", C::Path, 1},
    {"properties", C::Path, 3}, {"is_trail", C::Path, 4}, {"is_acyclic", C::Path, 5},
    {"currval", C::Sequence, 0}, {"nextval", C::Sequence, 1},
    // Union
    {"union_value", C::Union, 0}, {"union_tag", C::Union, 1}, {"union_extract", C::Union, 2},
};

template <typename Id>
void register_rows(FunctionRegistry& registry, FunctionCategory category, std::span<const BuiltinScalar<Id>> rows) {
  for (const BuiltinScalar<Id>& row : rows) {
    for (std::string_view name : row.names) {
      if (!name.empty()) registry.register_scalar(name, ScalarFunction::builtin(category, static_cast<uint8_t>(row.id)));
    }
  }
}

}  // namespace

void FunctionRegistry::register_builtins() {
  for (const BuiltinName& b : kScalarBuiltins) {
    register_scalar(b.name, ScalarFunction::builtin(b.category, b.index));
  }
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

  using A = AggregateKind;
  register_aggregate("COUNT", AggregateFunction::of(A::Count));
  register_aggregate("COUNT(*)", AggregateFunction::of(A::CountStar));
  register_aggregate("COUNT_IF", AggregateFunction::of(A::CountIf));
  register_aggregate("SUM", AggregateFunction::of(A::Sum));
  register_aggregate("AVG", AggregateFunction::of(A::Avg));
  register_aggregate("MIN", AggregateFunction::of(A::Min));
  register_aggregate("MAX", AggregateFunction::of(A::Max));
  register_aggregate("COLLECT", AggregateFunction::of(A::Collect));
  register_aggregate("STDDEV", AggregateFunction::of(A::Stddev));
  register_aggregate("VARIANCE", AggregateFunction::of(A::Variance));
  register_aggregate("STRING_AGG", AggregateFunction::string_agg(","));
  register_aggregate("GROUP_CONCAT", AggregateFunction::string_agg(","));
  register_aggregate("PERCENTILE_DISC", AggregateFunction::percentile_disc(0.5));
  register_aggregate("PERCENTILE_CONT", AggregateFunction::percentile_cont(0.5));

  register_table_function("list_tables", TableFunction::of(TableFunctionKind::ListTables));
}

}  // namespace tolv
