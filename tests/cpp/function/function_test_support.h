// Table-driven checks of scalar functions through `evaluate_scalar_function`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "core/common/value.h"
#include "core/function/evaluator/scalar_evaluator.h"

namespace tolv::testing {

inline ScalarResult call(FunctionCategory category, uint8_t index, const std::vector<Value>& args) {
  return evaluate_scalar_function(ScalarFunction::builtin(category, index), args);
}

// One row of a function table: the call and either the exact result value
// (compared by representation, so -0.0, NaN and the kind all count) or the
// exact error text.
struct Case {
  std::string label;
  FunctionCategory category;
  uint8_t index;
  std::vector<Value> args;
  std::variant<Value, std::string> expected;
};

inline void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ScalarResult result = call(c.category, c.index, c.args);
    if (const auto* value = std::get_if<Value>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << "error: " << result.error();
      EXPECT_EQ(*result, *value) << "got " << result->to_debug_string() << ", want " << value->to_debug_string();
    } else {
      ASSERT_FALSE(result.has_value()) << "value: " << result->to_debug_string();
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

inline Value i64(int64_t v) { return Value::int64(v); }
inline Value u64(uint64_t v) { return Value::uint64(v); }
inline Value f64(double v) { return Value::float64(v); }
inline Value f32(float v) { return Value::float32(v); }
inline Value str(std::string v) { return Value::string(std::move(v)); }
inline Value list(std::vector<Value> v) { return Value::list(std::move(v)); }
inline std::string err(std::string v) { return v; }

}  // namespace tolv::testing
