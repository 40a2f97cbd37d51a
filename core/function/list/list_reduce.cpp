// The List functions that reduce a list: distinct elements, sums and
// products, joining to text, and the truth tests.
#include <cstdint>
#include <string>

#include <absl/container/flat_hash_set.h>

#include "core/function/list/argument_text.h"
#include "core/function/list/list_parts.h"

namespace tolv::list_detail {
namespace {

// A Bool true, an Int64 other than 0, a Double other than 0.0 (NaN
// included); nothing else.
bool truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return v.as_bool();
    case ValueKind::Int64: return v.as_int64() != 0;
    case ValueKind::Double: return v.as_double() != 0.0;
    default: return false;
  }
}

// Calls `keep(element)` for the first non-Null element of each distinct
// debug text, in list order.
template <typename F>
void for_each_distinct(const ValueList& items, F&& keep) {
  absl::flat_hash_set<std::string> seen;
  std::string key;
  for (const Value& v : items) {
    if (v.is_null()) continue;
    key.clear();
    v.fmt_debug(key);
    if (seen.insert(key).second) keep(v);
  }
}

}  // namespace

ScalarResult list_distinct(const Value& list) {
  ValueList out;
  for_each_distinct(list.as_list(), [&](const Value& v) { out.push_back(v); });
  return Value::list(std::move(out));
}

ScalarResult list_unique(const Value& list) {
  int64_t count = 0;
  for_each_distinct(list.as_list(), [&](const Value&) { ++count; });
  return Value::int64(count);
}

// A list of Int64 elements adds (multiplies) them exactly, wrapping around
// on overflow as Int64 + and * and the sum aggregate do. Once a Double is
// met the result is the Double of every element added as a float.
ScalarResult list_sum(const Value& list, bool product) {
  double acc = product ? 1.0 : 0.0;
  uint64_t exact = product ? 1 : 0;  // two's complement: wraps like Int64
  bool integers_only = true;
  for (const Value& v : list.as_list()) {
    double x;
    switch (v.kind()) {
      case ValueKind::Null: continue;
      case ValueKind::Int64: {
        const auto n = static_cast<uint64_t>(v.as_int64());
        exact = product ? exact * n : exact + n;
        x = static_cast<double>(v.as_int64());
        break;
      }
      case ValueKind::Double:
        x = v.as_double();
        integers_only = false;
        break;
      default:
        return std::unexpected(std::string(product ? "LIST_PRODUCT requires numeric list" : "LIST_SUM requires numeric list"));
    }
    acc = product ? acc * x : acc + x;
  }
  if (integers_only) return Value::int64(static_cast<int64_t>(exact));
  return Value::float64(acc);
}

// Elements are joined by their display text, as the cast to text writes
// them (1, not Int64(1)); Nulls are skipped.
ScalarResult list_to_string(Args args) {
  if (args.size() < 2) return std::unexpected(std::string("list_to_string requires delimiter and list arguments"));
  const auto delimiter = read_text_argument(args[0]);
  if (!delimiter) return std::unexpected(delimiter.error());
  if (args[1].kind() != ValueKind::List) return std::unexpected(std::string("Expected list"));
  std::string out;
  bool first = true;
  for (const Value& v : args[1].as_list()) {
    if (v.is_null()) continue;
    if (!first) out += *delimiter;
    first = false;
    if (v.kind() == ValueKind::String) {
      out += v.as_string();
    } else {
      out += v.to_display_string();
    }
  }
  return Value::string(std::move(out));
}

ScalarResult list_truth_test(ListFunction test, const Value& list) {
  const ValueList& items = list.as_list();
  size_t truthy_count = 0;
  for (const Value& v : items) truthy_count += truthy(v) ? 1 : 0;
  switch (test) {
    case ListFunction::Any: return Value::boolean(truthy_count > 0);
    case ListFunction::All: return Value::boolean(!items.empty() && truthy_count == items.size());
    case ListFunction::None: return Value::boolean(truthy_count == 0);
    default: return Value::boolean(truthy_count == 1);
  }
}

}  // namespace tolv::list_detail
