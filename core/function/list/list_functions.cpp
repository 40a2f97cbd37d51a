#include "core/function/list/list_functions.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/argument_text.h"
#include "core/function/list/list_parts.h"
#include "core/function/list/structural_hash.h"

namespace tolv {
namespace {

using list_detail::Args;


struct ListEntry {
  std::string_view name;  // the first registered name, used in messages
  uint8_t reads;          // arguments the function reads
};

// Indexes 0..30. list_to_string checks its own count (it has a fixed text).
constexpr std::array<ListEntry, 31> kEntries = {{
    {"list_creation", 0}, {"list_extract", 2}, {"list_concat", 0}, {"list_len", 1},
    {"list_sort", 1}, {"list_reverse", 1}, {"list_contains", 2}, {"list_append", 2},
    {"list_prepend", 2}, {"list_slice", 2}, {"range", 1}, {"list_distinct", 1},
    {"list_unique", 1}, {"list_sum", 1}, {"list_product", 1}, {"list_any_value", 1},
    {"list_to_string", 0}, {"list_position", 2}, {"list_has_all", 2}, {"list_reverse_sort", 1},
    {"any", 1}, {"all", 1}, {"none", 1}, {"single", 1},
    {"list_count", 2}, {"list_min", 1}, {"list_max", 1}, {"list_has_any", 2},
    {"list_transform", 0}, {"list_filter", 0}, {"list_reduce", 0},
}};

const ValueList* as_list_or_null(const Value& v) { return v.get_if<ValueKind::List>(); }

bool contains(const ValueList& items, const Value& x) {
  return std::any_of(items.begin(), items.end(), [&](const Value& e) { return structurally_equal(e, x); });
}

ScalarResult concat(Args args) {
  size_t total = 0;
  for (const Value& a : args) total += a.kind() == ValueKind::List ? a.as_list().size() : 1;
  ValueList out;
  out.reserve(total);
  for (const Value& a : args) {
    if (a.kind() == ValueKind::List) {
      out.insert(out.end(), a.as_list().begin(), a.as_list().end());
    } else {
      out.push_back(a);
    }
  }
  return Value::list(std::move(out));
}

ScalarResult extract(const ValueList& items, const Value& position) {
  if (position.kind() != ValueKind::Int64) return scalar_failure("Index must be integer");
  const int64_t i = position.as_int64();
  if (i < 1) return scalar_failure("List index must be >= 1");
  if (static_cast<uint64_t>(i) > items.size()) return std::unexpected(fmt::format("Index {} out of bounds", i - 1));
  return items[static_cast<size_t>(i - 1)];
}

ScalarResult slice(const ValueList& items, Args args) {
  const Value& start_arg = args[1];
  if (start_arg.kind() != ValueKind::Int64) return scalar_failure("Slice start must be integer");
  const int64_t start = start_arg.as_int64();
  if (start < 1) return scalar_failure("Slice start index must be >= 1");
  if (static_cast<uint64_t>(start) > items.size()) return scalar_failure("Slice start index out of bounds");
  uint64_t end = items.size();
  if (args.size() > 2) {
    const Value& end_arg = args[2];
    if (end_arg.kind() != ValueKind::Int64) return scalar_failure("Slice end must be integer");
    const int64_t e = end_arg.as_int64();
    if (e < 1) return scalar_failure("Slice end index must be >= 1");
    if (static_cast<uint64_t>(e) > items.size() || e < start) return scalar_failure("Slice end index out of bounds");
    end = static_cast<uint64_t>(e);
  }
  return Value::list(ValueList(items.begin() + (start - 1), items.begin() + static_cast<ptrdiff_t>(end)));
}

ScalarResult with_element(const ValueList& items, const Value& x, bool append) {
  ValueList out;
  out.reserve(items.size() + 1);
  if (!append) out.push_back(x);
  out.insert(out.end(), items.begin(), items.end());
  if (append) out.push_back(x);
  return Value::list(std::move(out));
}

ScalarResult position_of(const ValueList& items, const Value& x) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (structurally_equal(items[i], x)) return Value::int64(static_cast<int64_t>(i + 1));
  }
  return Value::int64(0);
}

ScalarResult count_of(const ValueList& items, const Value& x) {
  const auto n = std::count_if(items.begin(), items.end(), [&](const Value& e) { return structurally_equal(e, x); });
  return Value::int64(static_cast<int64_t>(n));
}

// Membership tests of every element of `wanted` in `items`: element by
// element for short lists, through a structural-hash index once the pairs
// to compare grow many. `all` asks whether every non-Null element occurs,
// otherwise whether any element (a Null included) does.
bool membership(const ValueList& items, const ValueList& wanted, bool all) {
  constexpr size_t kPairwiseUpTo = 256;
  auto test = [&](auto&& occurs) {
    for (const Value& w : wanted) {
      if (all && w.is_null()) continue;
      if (occurs(w) != all) return !all;
    }
    return all;
  };
  if (items.size() * wanted.size() <= kPairwiseUpTo) {
    return test([&](const Value& w) { return contains(items, w); });
  }
  const StructuralIndex index(items);
  return test([&](const Value& w) { return index.contains(w); });
}

ScalarResult has_all(const ValueList& items, const Value& other) {
  const ValueList* wanted = as_list_or_null(other);
  if (wanted == nullptr) return scalar_failure("Expected list");
  return Value::boolean(membership(items, *wanted, true));
}

ScalarResult has_any(const ValueList& items, const Value& other) {
  const ValueList* wanted = as_list_or_null(other);
  if (wanted == nullptr) return scalar_failure("Expected list for second argument");
  return Value::boolean(membership(items, *wanted, false));
}

ScalarResult any_value(const ValueList& items) {
  for (const Value& v : items) {
    if (!v.is_null()) return v;
  }
  return Value::null();
}

ScalarResult needs_lambda(std::string_view name) {
  // The dash is U+2014.
  return std::unexpected(fmt::format("{} requires a lambda expression \u2014 use in a query context", name));
}

// The functions whose first argument must be a List.
ScalarResult on_list(uint8_t index, const ValueList& items, const Value& list, Args args) {
  switch (index) {
    case 1: return extract(items, args[1]);
    case 3: return Value::int64(static_cast<int64_t>(items.size()));
    case 4: return list_detail::list_sort(list, false);
    case 5: return Value::list(ValueList(items.rbegin(), items.rend()));
    case 6: return Value::boolean(contains(items, args[1]));
    case 7: return with_element(items, args[1], true);
    case 8: return with_element(items, args[1], false);
    case 9: return slice(items, args);
    case 11: return list_detail::list_distinct(list);
    case 12: return list_detail::list_unique(list);
    case 13: return list_detail::list_sum(list, false);
    case 14: return list_detail::list_sum(list, true);
    case 15: return any_value(items);
    case 17: return position_of(items, args[1]);
    case 18: return has_all(items, args[1]);
    case 19: return list_detail::list_sort(list, true);
    case 20: case 21: case 22: case 23: return list_detail::list_truth_test(index, list);
    case 24: return count_of(items, args[1]);
    case 25: return list_detail::list_extreme(list, false);
    case 26: return list_detail::list_extreme(list, true);
    case 27: return has_any(items, args[1]);
    default: return std::unexpected(fmt::format("Unknown List function index {}", index));
  }
}

}  // namespace

ScalarResult evaluate_list_function(uint8_t index, Args args) {
  if (index >= kEntries.size()) return std::unexpected(fmt::format("Unknown List function index {}", index));
  const ListEntry& entry = kEntries[index];
  if (args.size() < entry.reads) return std::unexpected(missing_arguments_text(entry.name, entry.reads));
  switch (index) {
    case 0: return Value::list(ValueList(args.begin(), args.end()));
    case 2: return concat(args);
    case 10: return list_detail::list_range(args);
    case 16: return list_detail::list_to_string(args);
    case 28: case 29: case 30: return needs_lambda(entry.name);
    default: break;
  }
  const ValueList* items = as_list_or_null(args[0]);
  if (items == nullptr) return scalar_failure("Expected list");
  return on_list(index, *items, args[0], args);
}

}  // namespace tolv
