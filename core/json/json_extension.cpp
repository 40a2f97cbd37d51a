#include "core/json/json_extension.h"

#include "core/json/json_functions.h"

namespace tolv {

std::expected<void, std::string> JsonExtension::load(const ExtensionContext& context) const {
  const std::pair<std::string_view, ScalarResult (*)(std::span<const Value>)> functions[] = {
      {"json_extract", json_extract},   {"json_array_length", json_array_length},
      {"json_valid", json_valid},       {"json_contains", json_contains},
      {"json_keys", json_keys},         {"json_structure", json_structure},
      {"json_type", json_type},
  };
  for (const auto& [name, body] : functions) {
    register_shared_function(context.function_registry, name, ScalarFunction::custom(std::string(name), body));
  }
  return {};
}

}  // namespace tolv
