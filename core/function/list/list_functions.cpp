/*
 * Implements the list functions as small kernels and dispatches to them through one table.
 * `evaluate_list_function` turns a function number into a row, checks the argument count and calls
 * the row's kernel. Most kernels sit behind `on_list`, which unpacks the first argument as a list,
 * so they can rely on having one. Sorting, ranges, sums, duplicates, extremes, truth tests and
 * text output are delegated to `list_detail`; the rest is done here on copies of the elements.
 */
#include "core/function/list/list_functions.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "core/function/arithmetic/arithmetic_operators.h"
#include "core/function/evaluator/structural_equality.h"
#include "core/function/list/argument_text.h"
#include "core/function/list/list_parts.h"
#include "core/function/list/structural_hash.h"

namespace tolv {
namespace {

using list_detail::Args;

// Gives a null pointer for any other kind, which callers turn into their own error text.
const ValueList* as_list_or_null(const Value& v) { return v.get_if<ValueKind::List>(); }

// Matching is structural, so an Int32 1 is not found among Int64 values, and a NaN is never found,
// even in a list that holds one.
bool contains(const ValueList& items, const Value& x) {
  return std::any_of(items.begin(), items.end(), [&](const Value& e) { return structurally_equal(e, x); });
}

// Lists are spliced in one level deep and any other value, a Null included, becomes one element:
// [1, 2], 3 and [[4]] give [1, 2, 3, [4]]. No arguments give an empty list.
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
  // Only Int64 passes here. A narrower integer works through `subscript`, whose addition widens it
  // first, but not through a direct call.
  if (position.kind() != ValueKind::Int64) return scalar_failure("Index must be integer");
  const int64_t i = position.as_int64();
  // A subscript l[k] reaches here as k + 1, which wraps to the least Int64
  // for the greatest k: that position lies past the end of every list, and
  // its message names k (i - 1 wraps back to it).
  if (i == std::numeric_limits<int64_t>::min()) {
    return std::unexpected(fmt::format("Index {} out of bounds", std::numeric_limits<int64_t>::max()));
  }
  // Rejecting values below 1 first keeps the unsigned cast in the next test from turning a
  // negative position into a huge one.
  if (i < 1) return scalar_failure("List index must be >= 1");
  // The text names the position minus one: position 4 of a three-element list reports "Index 3 out
  // of bounds".
  if (static_cast<uint64_t>(i) > items.size()) return std::unexpected(fmt::format("Index {} out of bounds", i - 1));
  return items[static_cast<size_t>(i - 1)];
}

// The subscript l[k] counts from 0: it reads position k + 1, computed as
// `+` computes it (a narrower integer widens, the greatest Int64 wraps),
// so list_extract's rules and texts apply. An index that `+` cannot add 1
// to is no position at all.
ScalarResult subscript(const ValueList& items, const Value& index) {
  // Index 0 becomes position 1, the first element. Index -1 becomes position 0 and fails in
  // `extract`; it does not count from the end.
  auto position = add_values(index, Value::int64(1));
  if (!position) return scalar_failure("Index must be integer");
  return extract(items, *position);
}

// Both ends are 1-based and inclusive: [10, 20, 30, 40] from 2 to 3 gives [20, 30]. Without an end
// argument the slice runs to the last element.
ScalarResult slice(const ValueList& items, Args args) {
  const Value& start_arg = args[1];
  if (start_arg.kind() != ValueKind::Int64) return scalar_failure("Slice start must be integer");
  const int64_t start = start_arg.as_int64();
  if (start < 1) return scalar_failure("Slice start index must be >= 1");
  // An empty list always fails here, since the least start allowed is 1 and its size is 0.
  if (static_cast<uint64_t>(start) > items.size()) return scalar_failure("Slice start index out of bounds");
  uint64_t end = items.size();
  if (args.size() > 2) {
    const Value& end_arg = args[2];
    if (end_arg.kind() != ValueKind::Int64) return scalar_failure("Slice end must be integer");
    const int64_t e = end_arg.as_int64();
    if (e < 1) return scalar_failure("Slice end index must be >= 1");
    // Ends are not clamped to the list, and an end before the start is an error, so a successful
    // slice holds at least one element.
    if (static_cast<uint64_t>(e) > items.size() || e < start) return scalar_failure("Slice end index out of bounds");
    end = static_cast<uint64_t>(e);
  }
  // The start drops by one to become an offset, while the inclusive end already equals the
  // exclusive offset: 2 to 3 copies offsets 1 and 2. The checks above keep both iterators inside
  // the list.
  return Value::list(ValueList(items.begin() + (start - 1), items.begin() + static_cast<ptrdiff_t>(end)));
}

// `append` picks the side on which `x` goes. A list given as `x` is added as a single nested
// element, unlike in `concat`.
ScalarResult with_element(const ValueList& items, const Value& x, bool append) {
  ValueList out;
  out.reserve(items.size() + 1);
  if (!append) out.push_back(x);
  out.insert(out.end(), items.begin(), items.end());
  if (append) out.push_back(x);
  return Value::list(std::move(out));
}

// Returns the first match, counted from 1, which leaves 0 free to mean that nothing matched: 20 in
// [10, 20, 20] gives 2.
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
  // The limit is on pairs, not on elements: 16 by 16 is 256 and stays pairwise, 17 by 16 is 272
  // and builds the index. The choice must not change the answer, so the index has to agree with
  // `structurally_equal`.
  constexpr size_t kPairwiseUpTo = 256;
  auto test = [&](auto&& occurs) {
    for (const Value& w : wanted) {
      // With `all` set, a Null in `wanted` demands nothing: [1] has all of [1, NULL].
      if (all && w.is_null()) continue;
      // One test serves both questions. With `all` true, the first missing element ends the walk
      // with false; with `all` false, the first element found ends it with true.
      if (occurs(w) != all) return !all;
    }
    // Reached when no element decided the matter. An empty `wanted` therefore gives true for
    // `has_all` and false for `has_any`.
    return all;
  };
  if (items.size() * wanted.size() <= kPairwiseUpTo) {
    return test([&](const Value& w) { return contains(items, w); });
  }
  // Built once over `items` and then shared by all lookups, so its cost is paid even when the
  // first lookup decides the answer.
  const StructuralIndex index(items);
  return test([&](const Value& w) { return index.contains(w); });
}

ScalarResult has_all(const ValueList& items, const Value& other) {
  const ValueList* wanted = as_list_or_null(other);
  if (wanted == nullptr) return scalar_failure("Expected list");
  return Value::boolean(membership(items, *wanted, true));
}

// Differs from `has_all` in the error text as well as in the flag; callers see "Expected list for
// second argument" only from here.
ScalarResult has_any(const ValueList& items, const Value& other) {
  const ValueList* wanted = as_list_or_null(other);
  if (wanted == nullptr) return scalar_failure("Expected list for second argument");
  return Value::boolean(membership(items, *wanted, false));
}

// Picks the first non-Null element in list order. An empty list, or one holding only Nulls, gives
// Null rather than an error.
ScalarResult any_value(const ValueList& items) {
  for (const Value& v : items) {
    if (!v.is_null()) return v;
  }
  return Value::null();
}

// The rows using this ask for 0 arguments, so a call without any gets this text too, not the one
// about missing arguments.
ScalarResult needs_lambda(std::string_view name) {
  // The dash is U+2014.
  return std::unexpected(fmt::format("{} requires a lambda expression \u2014 use in a query context", name));
}

// A function whose first argument must be a List: its items, the list
// value itself and every argument.
template <ScalarResult (*F)(const ValueList& items, const Value& list, Args args)>
ScalarResult on_list(Args args) {
  // Reading `args[0]` relies on the count check in `evaluate_list_function`: every row wrapped in
  // `on_list` must ask for at least 1 argument, and for 2 when its kernel reads `args[1]`
  // unconditionally.
  const ValueList* items = as_list_or_null(args[0]);
  if (items == nullptr) return scalar_failure("Expected list");
  return F(*items, args[0], args);
}

using LF = ListFunction;
using ListRow = BuiltinScalar<LF>;
using Items = const ValueList&;
using List = const Value&;

// The test is a template argument, not a parameter, so that each instance has the signature
// `on_list` expects and can stand in the table as a plain function.
template <LF Test>
ScalarResult truth_test(Items, List list, Args) {
  return list_detail::list_truth_test(Test, list);
}

// A row's count is the arguments the function reads ("{name} requires N
// argument(s)"); list_to_string checks its own count (it has a fixed text).
// The lambda functions run in the expression evaluator when given a lambda.
constexpr std::array kListFunctions{
    ListRow{LF::Creation, {"list_creation", "array_value"}, 0,
            [](Args args) -> ScalarResult { return Value::list(ValueList(args.begin(), args.end())); }, kAnyArgumentCount},
    ListRow{LF::Extract, {"list_extract"}, 2, on_list<[](Items items, List, Args args) { return extract(items, args[1]); }>, 2},
    ListRow{LF::Concat, {"list_concat", "list_cat", "array_concat", "array_cat"}, 0, concat, kAnyArgumentCount},
    ListRow{LF::Length, {"list_len"}, 1,
            on_list<[](Items items, List, Args) -> ScalarResult { return Value::int64(static_cast<int64_t>(items.size())); }>, 1},
    ListRow{LF::Sort, {"list_sort"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_sort(list, false); }>, 1},
    ListRow{LF::Reverse, {"list_reverse"}, 1,
            on_list<[](Items items, List, Args) -> ScalarResult { return Value::list(ValueList(items.rbegin(), items.rend())); }>, 1},
    ListRow{LF::Contains, {"list_contains", "array_contains", "array_has"}, 2,
            on_list<[](Items items, List, Args args) -> ScalarResult { return Value::boolean(contains(items, args[1])); }>, 2},
    ListRow{LF::Append, {"list_append", "array_append", "array_push_back"}, 2,
            on_list<[](Items items, List, Args args) { return with_element(items, args[1], true); }>, 2},
    ListRow{LF::Prepend, {"list_prepend", "array_prepend", "array_push_front"}, 2,
            on_list<[](Items items, List, Args args) { return with_element(items, args[1], false); }>, 2},
    ListRow{LF::Slice, {"list_slice", "array_slice"}, 2, on_list<[](Items items, List, Args args) { return slice(items, args); }>, 3},
    ListRow{LF::Range, {"range"}, 1, list_detail::list_range, 3},
    ListRow{LF::Distinct, {"list_distinct"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_distinct(list); }>, 1},
    ListRow{LF::Unique, {"list_unique"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_unique(list); }>, 1},
    ListRow{LF::Sum, {"list_sum"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_sum(list, false); }>, 1},
    ListRow{LF::Product, {"list_product"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_sum(list, true); }>, 1},
    ListRow{LF::AnyValue, {"list_any_value"}, 1, on_list<[](Items items, List, Args) { return any_value(items); }>, 1},
    ListRow{LF::ToString, {"list_to_string"}, 0, list_detail::list_to_string, 2},
    ListRow{LF::Position, {"list_position", "list_indexof"}, 2,
            on_list<[](Items items, List, Args args) { return position_of(items, args[1]); }>, 2},
    ListRow{LF::HasAll, {"list_has_all"}, 2, on_list<[](Items items, List, Args args) { return has_all(items, args[1]); }>, 2},
    ListRow{LF::ReverseSort, {"list_reverse_sort"}, 1,
            on_list<[](Items, List list, Args) { return list_detail::list_sort(list, true); }>, 1},
    ListRow{LF::Any, {"any"}, 1, on_list<truth_test<LF::Any>>, 1},
    ListRow{LF::All, {"all"}, 1, on_list<truth_test<LF::All>>, 1},
    ListRow{LF::None, {"none"}, 1, on_list<truth_test<LF::None>>, 1},
    ListRow{LF::Single, {"single"}, 1, on_list<truth_test<LF::Single>>, 1},
    ListRow{LF::Count, {"list_count"}, 2, on_list<[](Items items, List, Args args) { return count_of(items, args[1]); }>, 2},
    ListRow{LF::Min, {"list_min"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_extreme(list, false); }>, 1},
    ListRow{LF::Max, {"list_max"}, 1, on_list<[](Items, List list, Args) { return list_detail::list_extreme(list, true); }>, 1},
    ListRow{LF::HasAny, {"list_has_any"}, 2, on_list<[](Items items, List, Args args) { return has_any(items, args[1]); }>, 2},
    ListRow{LF::Transform, {"list_transform"}, 0, [](Args) { return needs_lambda("list_transform"); }, 2},
    ListRow{LF::Filter, {"list_filter"}, 0, [](Args) { return needs_lambda("list_filter"); }, 2},
    ListRow{LF::Reduce, {"list_reduce"}, 0, [](Args) { return needs_lambda("list_reduce"); }, 3},
    // The parser's form of `l[k]`; no statement can call it by this name.
    ListRow{LF::Subscript, {"[]"}, 2, on_list<[](Items items, List, Args args) { return subscript(items, args[1]); }>, 2},
};
// Rows are found by position, so a row out of place would run under another function's number. A
// new function needs its enumerator and its row at the same place.
static_assert(in_number_order(kListFunctions));

}  // namespace

// The span views the static table, so it stays valid for the whole run and callers need not copy
// the rows.
std::span<const BuiltinScalar<ListFunction>> list_functions() { return kListFunctions; }

ScalarResult evaluate_list_function(uint8_t index, Args args) {
  // Must come before the row lookup, because `index` is a raw number that may lie past the table.
  if (index >= kListFunctions.size()) return std::unexpected(fmt::format("Unknown List function index {}", index));
  const ListRow& row = kListFunctions[index];
  // Only the lower bound is enforced here; surplus arguments reach the kernel. The text uses the
  // row's first name whatever alias was called: `array_has` with one argument reports
  // "list_contains requires 2 arguments".
  if (args.size() < row.min_args) return std::unexpected(missing_arguments_text(row.names[0], row.min_args));
  return row.kernel(args);
}

}  // namespace tolv
