// `FunctionRegistry`: every function a statement can call by name. Three
// maps, scalar, aggregate and table functions, each keyed by the registered
// name lower-cased with the full Unicode mapping; every lookup lower-cases
// the asked name the same way, so names are case-insensitive. One name is
// one function: there are no overloads.
//
// A default-constructed registry holds every built-in: 244 scalar names
// (206 distinct functions in 19 categories), 14 aggregate names and the
// table function "list_tables".
//
// Thread safety: none of its own. A database shares its registry as a
// `SharedFunctionRegistry` (below); callers hold its mutex for each
// registration and for each lookup together with the copy of the entry.
#pragma once

#include <memory>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "core/function/registry/aggregate_function.h"
#include "core/function/registry/scalar_function.h"
#include "core/function/registry/table_function.h"

namespace tolv {

// The registry key of a name: its full Unicode lower-case form (ASCII names
// take a byte-wise fast path).
std::string function_key(std::string_view name);

class FunctionRegistry {
 public:
  template <typename T>
  using Map = absl::flat_hash_map<std::string, T>;

  // Every built-in registered.
  FunctionRegistry();

  // Insert under the lower-cased name; an entry already under that key is
  // replaced (and dropped: a Custom callable loses this hold). Never fails.
  void register_scalar(std::string_view name, ScalarFunction function);
  void register_aggregate(std::string_view name, AggregateFunction function);
  void register_table_function(std::string_view name, TableFunction function);

  // The entry under the lower-cased name, or nullptr. The pointer is valid
  // until the next registration; callers copy the entry under the mutex.
  const ScalarFunction* get_scalar(std::string_view name) const;
  const TableFunction* get_table_function(std::string_view name) const;

  // The type a call under `name` binds to: the aggregate's result type, else
  // the scalar function's; Any when no function has the name. The name is
  // upper-cased before it is keyed, so every spelling that upper-cases alike
  // types alike ("\u017Fum" as "sum").
  LogicalType call_result_type(std::string_view name) const;

  // Read-only views for listings. Iteration order is unspecified: callers
  // that produce output sort by name.
  const Map<ScalarFunction>& scalar_functions() const { return scalar_functions_; }
  const Map<AggregateFunction>& aggregate_functions() const { return aggregate_functions_; }
  const Map<TableFunction>& table_functions() const { return table_functions_; }

 private:
  void register_builtins();

  Map<ScalarFunction> scalar_functions_;
  Map<AggregateFunction> aggregate_functions_;
  Map<TableFunction> table_functions_;
};

// How a database shares its registry: one mutex guarding one registry, held
// through std::shared_ptr by the database, the extensions' context and every
// execution context. The mutex is held only to register, or to look up and
// copy an entry, never while a function runs.
struct SharedFunctionRegistry {
  std::mutex mutex;
  FunctionRegistry registry;
};

using FunctionRegistryHandle = std::shared_ptr<SharedFunctionRegistry>;

// The most arguments a function reads (a built-in's row `max_args`, an
// extension function's `max_args`); none for one that takes any number. A call with
// more is refused: "Function '{}' takes at most {} argument(s), got {}"
// (`too_many_arguments_text`; "takes no arguments" for none).
std::optional<std::size_t> most_arguments(const ScalarFunction& function);
std::string too_many_arguments_text(std::string_view name, std::size_t most, std::size_t given);

// A new handle holding a registry with every built-in.
FunctionRegistryHandle make_function_registry();

// One process-wide registry of the built-ins, made at first use: what an
// evaluator given no registry of its own calls, so expressions always have
// the functions. Nothing registers into it.
const FunctionRegistryHandle& builtin_function_registry();

// Takes the registry mutex and registers `function` under `name`. Never
// fails. Extensions register their scalar functions through it.
void register_shared_function(const FunctionRegistryHandle& registry, std::string_view name,
                              ScalarFunction function);

}  // namespace tolv
