// Field lookup in Struct values, shared by the Map, Struct, Union, Path and
// Internal functions. Header-only, pure.
#pragma once

#include <string_view>

#include "core/common/value.h"

namespace tolv {

// The value of the first field named `name` (bytes compared), or nullptr.
inline const Value* find_field(const ValueStruct& fields, std::string_view name) {
  for (const auto& [field_name, value] : fields) {
    if (field_name == name) return &value;
  }
  return nullptr;
}

}  // namespace tolv
