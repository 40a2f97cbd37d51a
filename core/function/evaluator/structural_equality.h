// Structural equality of values, the equality of rows, list elements and
// `nullif`: no conversion between kinds. It differs from `Value`'s
// `operator==` (identity of representation) only for floats, which compare
// by IEEE 754 here (NaN differs from NaN, 0.0 equals -0.0), also inside
// lists, maps, structs and unions.
//
// Pure, allocation-free, thread-safe. Recursion follows the value's nesting
// (bounded where values are built).
#pragma once

#include "core/common/value.h"

namespace tolv {

bool structurally_equal(const Value& a, const Value& b);

}  // namespace tolv
