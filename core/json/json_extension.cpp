/*
 * Registers the JSON functions by running one table of name, function pointer and argument count
 * through a single loop, so a further function takes one more row.
 */
#include "core/json/json_extension.h"

#include <tuple>

#include "core/json/json_functions.h"

namespace tolv {

std::expected<void, std::string> JsonExtension::load(const ExtensionContext& context) const {
  // Each with the most arguments it reads.
  const std::tuple<std::string_view, ScalarResult (*)(std::span<const Value>), uint8_t> functions[] = {
      {"json_extract", json_extract, 2},   {"json_array_length", json_array_length, 1},
      {"json_valid", json_valid, 1},       {"json_contains", json_contains, 2},
      {"json_keys", json_keys, 1},         {"json_structure", json_structure, 1},
      {"json_type", json_type, 1},
  };
  // Registration follows row order; the references borrow from the local table.
  for (const auto& [name, body, most] : functions) {
    register_shared_function(context.function_registry, name, ScalarFunction::custom(std::string(name), body, most));
  }
  // An empty expected means success; no step above yields an error to pass on.
  return {};
}

}  // namespace tolv
