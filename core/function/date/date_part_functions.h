// The part-driven date functions (date_part, date_trunc, date_diff,
// date_add) and the calendar builders (last_day, make_date), as the Date
// dispatch calls them once the argument count is checked. Internal to
// core/function/date; see date_functions.h for the contracts and texts.
#pragma once

#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult date_part(std::span<const Value> args);
ScalarResult date_trunc(std::span<const Value> args);
ScalarResult date_diff(std::span<const Value> args);
ScalarResult date_add(std::span<const Value> args);
ScalarResult last_day(const Value& value);
ScalarResult make_date(std::span<const Value> args);

}  // namespace tolv
