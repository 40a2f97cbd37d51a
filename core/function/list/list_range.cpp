// range: Int64 values from start to end by step, both ends included when
// the step reaches them.
#include <fmt/format.h>

#include "core/function/list/list_functions.h"
#include "core/function/list/list_parts.h"

namespace tolv::list_detail {

ScalarResult list_range(Args args) {
  // One argument is the end (from 0); two or more are start and end; a
  // third is the step. Each must be an Int64.
  const Value* start_arg = args.size() > 1 ? &args[0] : nullptr;
  const Value& end_arg = args.size() > 1 ? args[1] : args[0];
  if ((start_arg != nullptr && start_arg->kind() != ValueKind::Int64) || end_arg.kind() != ValueKind::Int64) {
    return std::unexpected(std::string("RANGE requires integer arguments"));
  }
  const int64_t start = start_arg != nullptr ? start_arg->as_int64() : 0;
  const int64_t end = end_arg.as_int64();
  if (args.size() > 2 && args[2].kind() != ValueKind::Int64) {
    return std::unexpected(std::string("RANGE requires integer arguments"));
  }
  const int64_t step = args.size() > 2 ? args[2].as_int64() : 1;
  if (step == 0) return std::unexpected(std::string("Step of range cannot be 0"));

  if (start != end && (end > start) != (step > 0)) return Value::list({});
  // Unsigned magnitudes: the distance between two Int64 values and the size
  // of the minimum Int64 step both fit in 64 unsigned bits.
  const uint64_t distance = end >= start ? static_cast<uint64_t>(end) - static_cast<uint64_t>(start)
                                         : static_cast<uint64_t>(start) - static_cast<uint64_t>(end);
  const uint64_t stride = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
  const uint64_t steps = distance / stride;  // values = steps + 1
  if (steps >= kMaxRangeValues) {
    return std::unexpected(fmt::format("RANGE from {} to {} by {} exceeds the limit of {} values", start, end,
                                       step, kMaxRangeValues));
  }
  ValueList out;
  out.reserve(steps + 1);
  // Every value lies between start and end, so the wrapping sum is exact.
  uint64_t v = static_cast<uint64_t>(start);
  for (uint64_t k = 0; k <= steps; ++k, v += static_cast<uint64_t>(step)) {
    out.push_back(Value::int64(static_cast<int64_t>(v)));
  }
  return Value::list(std::move(out));
}

}  // namespace tolv::list_detail
