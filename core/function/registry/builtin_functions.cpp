// The built-in entries of a new registry. Names are written as the
// expression evaluator calls them (operators, "IS NULL", capitalised
// keywords); registration lower-cases them like every other key.
#include <array>
#include <string_view>

#include "core/function/registry/function_registry.h"

namespace tolv {
namespace {

struct BuiltinName {
  std::string_view name;
  FunctionCategory category;
  uint8_t index;
};

using C = FunctionCategory;

// Names sharing a category and index are aliases of one function. Indexes
// without a name (Arithmetic 9, Cast 2, 4 and 8, Map 5, Path 2, Uuid 0..4)
// are reached only through a ScalarFunction that carries them.
constexpr BuiltinName kScalarBuiltins[] = {
    // Arithmetic. `log10` has its own index (44): the base-10 logarithm,
    // while `log` and `ln` keep index 12, the natural logarithm.
    {"+", C::Arithmetic, 0}, {"-", C::Arithmetic, 1}, {"*", C::Arithmetic, 2},
    {"/", C::Arithmetic, 3}, {"%", C::Arithmetic, 4}, {"abs", C::Arithmetic, 5},
    {"ceil", C::Arithmetic, 6}, {"ceiling", C::Arithmetic, 6}, {"floor", C::Arithmetic, 7},
    {"round", C::Arithmetic, 8}, {"^", C::Arithmetic, 10}, {"pow", C::Arithmetic, 10},
    {"sqrt", C::Arithmetic, 11}, {"log10", C::Arithmetic, 44}, {"log", C::Arithmetic, 12},
    {"ln", C::Arithmetic, 12}, {"exp", C::Arithmetic, 13}, {"sin", C::Arithmetic, 14},
    {"cos", C::Arithmetic, 15}, {"tan", C::Arithmetic, 16}, {"asin", C::Arithmetic, 17},
    {"acos", C::Arithmetic, 18}, {"atan", C::Arithmetic, 19}, {"atan2", C::Arithmetic, 20},
    {"sinh", C::Arithmetic, 21}, {"cosh", C::Arithmetic, 22}, {"tanh", C::Arithmetic, 23},
    {"degrees", C::Arithmetic, 24}, {"radians", C::Arithmetic, 25}, {"sign", C::Arithmetic, 26},
    {"pi", C::Arithmetic, 27}, {"rand", C::Arithmetic, 28}, {"cbrt", C::Arithmetic, 29},
    {"cot", C::Arithmetic, 30}, {"log2", C::Arithmetic, 31}, {"even", C::Arithmetic, 32},
    {"gcd", C::Arithmetic, 33}, {"lcm", C::Arithmetic, 34}, {"factorial", C::Arithmetic, 35},
    {"gamma", C::Arithmetic, 36}, {"lgamma", C::Arithmetic, 37}, {"set_seed", C::Arithmetic, 38},
    {"bitwise_and", C::Arithmetic, 39}, {"&", C::Arithmetic, 39},
    {"bitwise_or", C::Arithmetic, 40}, {"|", C::Arithmetic, 40},
    {"bitwise_xor", C::Arithmetic, 41}, {"#", C::Arithmetic, 41},
    {"bit_shift_left", C::Arithmetic, 42}, {"<<", C::Arithmetic, 42},
    {"bit_shift_right", C::Arithmetic, 43}, {">>", C::Arithmetic, 43},
    // Comparison
    {"=", C::Comparison, 0}, {"<>", C::Comparison, 1}, {"<", C::Comparison, 2},
    {"<=", C::Comparison, 3}, {">", C::Comparison, 4}, {">=", C::Comparison, 5},
    {"IS NULL", C::Comparison, 6}, {"IS NOT NULL", C::Comparison, 7},
    // String
    {"concat", C::String, 0}, {"contains", C::String, 1}, {"starts_with", C::String, 2},
    {"prefix", C::String, 2}, {"ends_with", C::String, 3}, {"suffix", C::String, 3},
    {"to_upper", C::String, 4}, {"upper", C::String, 4}, {"ucase", C::String, 4},
    {"to_lower", C::String, 5}, {"lower", C::String, 5}, {"lcase", C::String, 5},
    {"trim", C::String, 6}, {"ltrim", C::String, 7}, {"rtrim", C::String, 8},
    {"length", C::String, 9}, {"reverse", C::String, 10}, {"repeat", C::String, 11},
    {"replace", C::String, 12}, {"substring", C::String, 13}, {"regex_matches", C::String, 14},
    {"regex_replace", C::String, 15}, {"split", C::String, 16}, {"head", C::String, 17},
    {"tail", C::String, 18}, {"left", C::String, 19}, {"right", C::String, 20},
    {"lpad", C::String, 21}, {"rpad", C::String, 22}, {"initcap", C::String, 23},
    {"soundex", C::String, 24}, {"concat_ws", C::String, 25}, {"split_part", C::String, 26},
    {"array_extract", C::String, 27}, {"regexp_full_match", C::String, 28},
    {"regexp_extract", C::String, 29}, {"regexp_extract_all", C::String, 30},
    {"regexp_split_to_array", C::String, 31}, {"levenshtein", C::String, 32},
    {"like", C::String, 33},
    // Cast
    {"CAST", C::Cast, 0}, {"cast_string", C::Cast, 0}, {"string", C::Cast, 0},
    {"blob", C::Cast, 0}, {"cast_int64", C::Cast, 1}, {"int64", C::Cast, 1},
    {"int", C::Cast, 1}, {"cast_double", C::Cast, 3}, {"float", C::Cast, 3},
    {"double", C::Cast, 3}, {"cast_bool", C::Cast, 5}, {"bool", C::Cast, 5},
    {"boolean", C::Cast, 5}, {"date", C::Cast, 6}, {"timestamp", C::Cast, 7},
    // Date
    {"date_part", C::Date, 0}, {"date_trunc", C::Date, 1}, {"date_diff", C::Date, 2},
    {"date_add", C::Date, 3}, {"current_date", C::Date, 4}, {"current_timestamp", C::Date, 5},
    {"year", C::Date, 6}, {"month", C::Date, 7}, {"day", C::Date, 8}, {"hour", C::Date, 9},
    {"minute", C::Date, 10}, {"second", C::Date, 11}, {"dayname", C::Date, 12},
    {"monthname", C::Date, 13}, {"last_day", C::Date, 14}, {"make_date", C::Date, 15},
    {"century", C::Date, 16}, {"epoch_ms", C::Date, 17}, {"to_timestamp", C::Date, 18},
    {"to_epoch_ms", C::Date, 19},
    // List
    {"list_creation", C::List, 0}, {"array_value", C::List, 0}, {"list_extract", C::List, 1},
    {"list_concat", C::List, 2}, {"list_cat", C::List, 2}, {"array_concat", C::List, 2},
    {"array_cat", C::List, 2}, {"list_len", C::List, 3}, {"list_sort", C::List, 4},
    {"list_reverse", C::List, 5}, {"list_contains", C::List, 6}, {"array_contains", C::List, 6},
    {"array_has", C::List, 6}, {"list_append", C::List, 7}, {"array_append", C::List, 7},
    {"array_push_back", C::List, 7}, {"list_prepend", C::List, 8}, {"array_prepend", C::List, 8},
    {"array_push_front", C::List, 8}, {"list_slice", C::List, 9}, {"array_slice", C::List, 9},
    {"range", C::List, 10}, {"list_distinct", C::List, 11}, {"list_unique", C::List, 12},
    {"list_sum", C::List, 13}, {"list_product", C::List, 14}, {"list_any_value", C::List, 15},
    {"list_to_string", C::List, 16}, {"list_position", C::List, 17}, {"list_indexof", C::List, 17},
    {"list_has_all", C::List, 18}, {"list_reverse_sort", C::List, 19}, {"any", C::List, 20},
    {"all", C::List, 21}, {"none", C::List, 22}, {"single", C::List, 23},
    {"list_count", C::List, 24}, {"list_min", C::List, 25}, {"list_max", C::List, 26},
    {"list_has_any", C::List, 27}, {"list_transform", C::List, 28}, {"list_filter", C::List, 29},
    {"list_reduce", C::List, 30},
    // Map, Struct
    {"map_creation", C::Map, 0}, {"map_extract", C::Map, 1}, {"element_at", C::Map, 1},
    {"map_from_entries", C::Map, 2}, {"map_keys", C::Map, 3}, {"map_values", C::Map, 4},
    {"struct_creation", C::Struct, 0}, {"struct_extract", C::Struct, 1},
    // Boolean
    {"AND", C::Boolean, 0}, {"OR", C::Boolean, 1}, {"XOR", C::Boolean, 2}, {"NOT", C::Boolean, 3},
    // Misc
    {"coalesce", C::Misc, 0}, {"ifnull", C::Misc, 1}, {"typeof", C::Misc, 2},
    {"nullif", C::Misc, 3}, {"size", C::Misc, 4}, {"cardinality", C::Misc, 4},
    {"error", C::Misc, 5}, {"pg_isready", C::Misc, 6}, {"greatest", C::Misc, 7},
    {"least", C::Misc, 8}, {"constant_or_null", C::Misc, 9},
    // Internal
    {"OFFSET", C::Internal, 0}, {"ID", C::Internal, 1}, {"START_NODE", C::Internal, 2},
    {"END_NODE", C::Internal, 3}, {"LABEL", C::Internal, 4}, {"COST", C::Internal, 5},
    {"ROWID", C::Internal, 6},
    // Array
    {"array_cosine_similarity", C::Array, 0}, {"array_distance", C::Array, 1},
    {"array_inner_product", C::Array, 2}, {"array_dot_product", C::Array, 3},
    {"array_cross_product", C::Array, 4}, {"array_squared_distance", C::Array, 5},
    {"array_intersect", C::Array, 6},
    // Path, Uuid, Sequence, Hash
    {"nodes", C::Path, 0}, {"rels", C::Path, 1}, {"relationships", C::Path, 1},
    {"properties", C::Path, 3}, {"is_trail", C::Path, 4}, {"is_acyclic", C::Path, 5},
    {"gen_random_uuid", C::Uuid, 5}, {"currval", C::Sequence, 0}, {"nextval", C::Sequence, 1},
    {"md5", C::Hash, 0}, {"sha256", C::Hash, 1}, {"hash", C::Hash, 2},
    // Interval
    {"to_years", C::Interval, 0}, {"to_months", C::Interval, 1}, {"to_days", C::Interval, 2},
    {"to_hours", C::Interval, 3}, {"to_minutes", C::Interval, 4}, {"to_seconds", C::Interval, 5},
    {"to_milliseconds", C::Interval, 6}, {"to_microseconds", C::Interval, 7},
    // Blob, Union
    {"encode", C::Blob, 0}, {"decode", C::Blob, 1}, {"octet_length", C::Blob, 2},
    {"to_base64", C::Blob, 3}, {"from_base64", C::Blob, 4}, {"blob_from_bytes", C::Blob, 5},
    {"union_value", C::Union, 0}, {"union_tag", C::Union, 1}, {"union_extract", C::Union, 2},
};

}  // namespace

void FunctionRegistry::register_builtins() {
  for (const BuiltinName& b : kScalarBuiltins) {
    register_scalar(b.name, ScalarFunction::builtin(b.category, b.index));
  }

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
