// The compiled-in "JSON" extension: seven scalar functions over JSON text
// (json_functions.h), registered as Custom functions.
//
// Stateless and thread-safe.
#pragma once

#include "core/function/extension/extension.h"

namespace tolv {

class JsonExtension final : public Extension {
 public:
  std::string name() const override { return "JSON"; }
  // Registers json_extract, json_array_length, json_valid, json_contains,
  // json_keys, json_structure and json_type, in that order. Never fails.
  std::expected<void, std::string> load(const ExtensionContext& context) const override;
};

}  // namespace tolv
