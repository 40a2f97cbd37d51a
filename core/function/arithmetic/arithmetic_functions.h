// The Arithmetic category of the scalar functions (indexes 0..44): the
// operators, numeric and trigonometric functions, rand/set_seed and the bit
// operations. Index 44 is the base-10 logarithm (`log10`); index 12 is the
// natural logarithm (`log`, `ln`).
//
// Argument rules: with no arguments every index but 27 (pi) and 28 (rand)
// fails with "Arithmetic requires at least one argument"; the two-argument
// functions fail with their own "... requires 2 arguments" text; further
// arguments are ignored. The other error texts are listed with each
// function in arithmetic_functions.cpp and arithmetic_operators.h.
//
// Pure and thread-safe, except that rand and set_seed touch the calling
// thread's random state.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult evaluate_arithmetic(uint8_t index, std::span<const Value> args);

}  // namespace tolv
