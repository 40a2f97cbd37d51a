// Reading a run of Arrow entries straight into a list of `Value`s, the bulk
// form of `array_value_at` (arrow_vector.h).
//
// `append_array_values` appends one value per entry of [offset, offset +
// length): exactly what `array_value_at` reads for it, Null where that gives
// none (a null entry, a type without a reader). The scalar types the
// column readers build (bool, the integers, float64/32, utf8, date32,
// timestamp) are read by type without a per-entry dispatch; every other
// type goes through `array_value_at`.
//
// Precondition: 0 <= offset and offset + length <= array.length() (checked:
// std::out_of_range otherwise, an internal fault). Thread safety: pure over
// an immutable array.
#pragma once

#include <cstdint>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/value.h"

namespace tolv {

void append_array_values(const arrow::Array& array, int64_t offset, int64_t length, std::vector<Value>& out);

}  // namespace tolv
