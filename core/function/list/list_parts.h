// The List functions implemented outside list_functions.cpp, called by its
// dispatch once the argument count is checked (`args` holds at least the
// arguments each one reads). Contracts and texts: list_functions.h.
#pragma once

#include <span>

#include "core/common/value.h"
#include "core/function/list/list_functions.h"
#include "core/function/registry/scalar_function.h"

namespace tolv::list_detail {

using Args = std::span<const Value>;

// list_order.cpp
ScalarResult list_sort(const Value& list, bool descending);
ScalarResult list_extreme(const Value& list, bool maximum);

// list_reduce.cpp
ScalarResult list_distinct(const Value& list);
ScalarResult list_unique(const Value& list);
ScalarResult list_sum(const Value& list, bool product);
ScalarResult list_to_string(Args args);
// `test` is Any, All, None or Single.
ScalarResult list_truth_test(ListFunction test, const Value& list);

// list_range.cpp
ScalarResult list_range(Args args);

}  // namespace tolv::list_detail
