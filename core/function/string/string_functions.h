// The String category of the scalar functions: `evaluate_string_function`
// picks the function by its index (0..33) and returns one value or an
// error text. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult evaluate_string_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
