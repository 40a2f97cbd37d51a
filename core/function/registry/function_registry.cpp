/*
 * Keeps scalar, aggregate and table functions in three separate hash maps, with registration and
 * lookup both passing names through `function_key` so that they meet on the same key. The
 * constructor fills the maps with the built-ins before any caller can look one up. The class takes
 * no lock; `register_shared_function` holds the handle's mutex around its insert.
 */
#include "core/function/registry/function_registry.h"

#include <utility>

#include "core/common/text/unicode.h"

namespace tolv {

std::string function_key(std::string_view name) {
  for (const char c : name) {
    // One byte outside ASCII sends the whole name to the Unicode mapping, since a byte-wise change
    // could not fold multi-byte characters.
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower_full(name);
  }
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

FunctionRegistry::FunctionRegistry() { register_builtins(); }

void FunctionRegistry::register_scalar(std::string_view name, ScalarFunction function) {
  scalar_functions_.insert_or_assign(function_key(name), std::move(function));
}

void FunctionRegistry::register_aggregate(std::string_view name, AggregateFunction function) {
  aggregate_functions_.insert_or_assign(function_key(name), std::move(function));
}

void FunctionRegistry::register_table_function(std::string_view name, TableFunction function) {
  table_functions_.insert_or_assign(function_key(name), std::move(function));
}

const ScalarFunction* FunctionRegistry::get_scalar(std::string_view name) const {
  const auto it = scalar_functions_.find(function_key(name));
  return it == scalar_functions_.end() ? nullptr : &it->second;
}

const TableFunction* FunctionRegistry::get_table_function(std::string_view name) const {
  const auto it = table_functions_.find(function_key(name));
  return it == table_functions_.end() ? nullptr : &it->second;
}

LogicalType FunctionRegistry::call_result_type(std::string_view name) const {
  const std::string key = function_key(to_upper_full(name));
  // Aggregates are asked first, so a name present in both maps gets the aggregate's type.
  if (const auto it = aggregate_functions_.find(key); it != aggregate_functions_.end()) return it->second.result_type;
  if (const auto it = scalar_functions_.find(key); it != scalar_functions_.end()) return it->second.result_type;
  return LogicalType::Any;
}

FunctionRegistryHandle make_function_registry() { return std::make_shared<SharedFunctionRegistry>(); }

const FunctionRegistryHandle& builtin_function_registry() {
  // Initialised once even when several threads make the first call together.
  static const FunctionRegistryHandle builtins = make_function_registry();
  return builtins;
}

void register_shared_function(const FunctionRegistryHandle& registry, std::string_view name,
                              ScalarFunction function) {
  // A null handle makes the call a silent no-op.
  if (!registry) return;
  std::lock_guard lock(registry->mutex);
  registry->registry.register_scalar(name, std::move(function));
}

}  // namespace tolv
