// `evaluate_scalar_function`: runs one scalar function on one row's
// argument values. Picks the category's evaluator, which checks the
// argument count of the function's row and runs its kernel
// (builtin_scalar.h):
//   Custom    the function's callable, arguments and result unchanged
//   String    `evaluate_string_function`
//   Sequence  always the error "Sequence operations (nextval/currval)
//             require catalog access — handle at connection/processor
//             level" (the working sequence functions are Custom entries
//             the database registers at open)
//   others    the category's own evaluator.
// Arguments are read, never changed; results are fresh values. Every
// failure is an error text, including an index the category does not have
// and a category whose functions this build does not provide.
//
// No lock is taken and no state kept, apart from the per-thread random
// state of `rand` and `set_seed`. Thread-safe.
#pragma once

#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The Sequence category: currval reads a sequence, nextval advances it.
enum class SequenceFunction : uint8_t { Currval, Nextval };

std::span<const BuiltinScalar<SequenceFunction>> sequence_functions();

ScalarResult evaluate_scalar_function(const ScalarFunction& function, std::span<const Value> args);

}  // namespace tolv
