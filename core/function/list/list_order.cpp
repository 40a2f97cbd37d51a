// list_sort, list_reverse_sort, list_min and list_max.
//
// `compare_values_for_sort` is not a strict weak order over mixed lists (a
// String and an Int64 cannot be compared, yet both compare with a Null), so
// std::stable_sort with it would be undefined. A merge sort needs nothing
// of its comparator: it takes the right element only when the comparator
// says it goes first, which keeps equal and incomparable neighbours in
// their order and always ends with a permutation of the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/function/list/list_parts.h"

namespace tolv::list_detail {
namespace {

// True when `a` must move before `b`: the comparison gives `wanted`. A
// failed comparison answers false.
bool goes_before(const Value& a, const Value& b, SortOrder wanted) {
  const auto order = compare_values_for_sort(a, b);
  return order.has_value() && *order == wanted;
}

// Bottom-up stable merge sort of positions into `items`.
std::vector<size_t> sorted_positions(const ValueList& items, SortOrder wanted) {
  const size_t n = items.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::vector<size_t> scratch(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t hi = std::min(lo + 2 * width, n);
      size_t l = lo, r = mid, out = lo;
      while (l < mid && r < hi) {
        scratch[out++] = goes_before(items[order[r]], items[order[l]], wanted) ? order[r++] : order[l++];
      }
      while (l < mid) scratch[out++] = order[l++];
      while (r < hi) scratch[out++] = order[r++];
    }
    order.swap(scratch);
  }
  return order;
}

}  // namespace

ScalarResult list_sort(const Value& list, bool descending) {
  const ValueList& items = list.as_list();
  const std::vector<size_t> order = sorted_positions(items, descending ? SortOrder::Greater : SortOrder::Less);
  ValueList out;
  out.reserve(items.size());
  for (size_t i : order) out.push_back(items[i]);
  return Value::list(std::move(out));
}

ScalarResult list_extreme(const Value& list, bool maximum) {
  const ValueList& items = list.as_list();
  if (items.empty()) return Value::null();
  const SortOrder wanted = maximum ? SortOrder::Greater : SortOrder::Less;
  const Value* current = &items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    if (goes_before(items[i], *current, wanted)) current = &items[i];
  }
  return *current;
}

}  // namespace tolv::list_detail
