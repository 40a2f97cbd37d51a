// `BuiltinScalar`: one built-in scalar function, defined in one row of its
// category's table. The row holds everything the function is: its number
// within the category (fixed: plans, tests and messages name it, so a
// table lists its rows in number order), the names statements call it by,
// the fewest and the most arguments it takes, its kernel and each name's
// result type. The registry registers the
// names and the category's evaluator runs the kernel; nothing else lists
// the function.
//
// Thread safety: constant data; kernels are pure unless their category's
// header says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/common/types.h"
#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

// A built-in function's body: the argument values in call order in, one
// value or an error text out.
using ScalarKernel = ScalarResult (*)(std::span<const Value>);

template <typename Id>
struct BuiltinScalar {
  Id id;
  // Its own name first, then its aliases; unused slots stay empty. A row
  // without names is reached only through a ScalarFunction that carries
  // its number (the evaluator's own calls, such as unary minus).
  std::array<std::string_view, 4> names;
  // Fewer arguments fail with the category's text before the kernel runs.
  std::uint8_t min_args = 0;
  ScalarKernel kernel = nullptr;
  // The most arguments the kernel reads (kAnyArgumentCount: any number);
  // a call with more is refused before it runs, so no argument is ever
  // silently ignored. Every row states it (no default).
  std::uint8_t max_args;
  // The type the binder gives a call, name by name (slot i types names[i]);
  // Any where the result is not known before the call runs.
  std::array<LogicalType, 4> result_types = {LogicalType::Any, LogicalType::Any, LogicalType::Any, LogicalType::Any};
};

// Whether row i of `rows` has number i, for each table's static_assert.
template <typename Id, std::size_t N>
constexpr bool in_number_order(const std::array<BuiltinScalar<Id>, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].id) != i) return false;
  }
  return true;
}

}  // namespace tolv
