/*
 * Pins down the comparison, Boolean and miscellaneous scalar functions, including which of them
 * reject null or mixed kinds and with what text. The tests pass tables to expect_cases, which runs
 * the rows one after another and compares the exact value or error. They share only constants and
 * keep no state between them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace logic_functions_test {

using namespace tolv::testing;

// Indexes 0 to 5 are =, <>, <, <=, > and >=, and 6 and 7 are the null tests.
constexpr auto C = FunctionCategory::Comparison;
constexpr auto B = FunctionCategory::Boolean;
constexpr auto M = FunctionCategory::Misc;
const Value kTrue = Value::boolean(true);
const Value kFalse = Value::boolean(false);

// Equality between unlike kinds answers false, while ordering them is an error: 'a' = 1 is false
// but 1 < 'a' fails. NaN equals itself here and ranks above numbers, unlike in list membership,
// and null = null is true and not null.
TEST(LogicFunctionsTest, Comparison) {
  expect_cases({
      {"int32 = int64", C, 0, {Value::int32(5), i64(5)}, kTrue},
      {"int = double", C, 0, {i64(1), f64(1.0)}, kTrue},
      {"text = int", C, 0, {str("a"), i64(1)}, kFalse},
      {"NaN = NaN", C, 0, {f64(NAN), f64(NAN)}, kTrue},
      {"null = null", C, 0, {Value(), Value()}, kTrue},
      {"text <> int", C, 1, {str("a"), i64(1)}, kTrue},
      {"2 < 10", C, 2, {i64(2), i64(10)}, kTrue},
      {"2 <= 2", C, 3, {i64(2), i64(2)}, kTrue},
      {"'b' > 'abc'", C, 4, {str("b"), str("abc")}, kTrue},
      {"1 >= 2", C, 5, {i64(1), i64(2)}, kFalse},
      {"1 < NaN", C, 2, {i64(1), f64(NAN)}, kTrue},
      {"1 < 'a'", C, 2, {i64(1), str("a")}, err("Cannot compare types")},
      {"int32 < double", C, 2, {Value::int32(1), f64(2.0)}, Value::boolean(true)},
      {"null < 1", C, 2, {Value(), i64(1)}, err("Cannot compare types")},
      {"one argument", C, 0, {i64(1)}, err("Comparison requires 2 arguments")},
      {"is null of 0", C, 6, {i64(0)}, kFalse},
      {"is null of null", C, 6, {Value()}, kTrue},
      {"is not null of empty list", C, 7, {list({})}, kTrue},
      {"is not null of NaN", C, 7, {f64(NAN)}, kTrue},
  });
}

// There is no three-valued logic at this level: a null operand is an error, and so is the number 0
// where a Boolean is expected.
TEST(LogicFunctionsTest, Boolean) {
  expect_cases({
      {"and", B, 0, {kTrue, kFalse}, kFalse},
      {"or", B, 1, {kTrue, kFalse}, kTrue},
      {"xor", B, 2, {kTrue, kTrue}, kFalse},
      {"not", B, 3, {kFalse}, kTrue},
      {"not of 0", B, 3, {i64(0)}, err("Expected boolean")},
      {"and with null", B, 0, {kTrue, Value()}, err("Expected boolean")},
      {"or one argument", B, 1, {kTrue}, err("Boolean op requires 2 arguments")},
  });
}

// Coalesce and ifnull both take any number of arguments and return the first that is not null.
// Nullif compares structurally, so 1 and 1.0 do not cancel out although = calls them equal, and it
// ignores a third argument.
TEST(LogicFunctionsTest, Misc) {
  const Value a_struct = Value::struct_value({{"a", i64(1)}});
  // Size of text counts UTF-8 bytes: the five-letter word here has one letter of two bytes, hence
  // 6. Greatest passes over nulls and keeps the first of equal values, so Int64 2 wins over Double
  // 2.0.
  expect_cases({
      {"coalesce", M, 0, {Value(), Value(), i64(3), i64(4)}, i64(3)},
      {"coalesce of nothing", M, 0, {}, Value()},
      {"ifnull of three nulls", M, 1, {Value(), Value(), Value()}, Value()},
      {"ifnull beyond two", M, 1, {Value(), Value(), str("x")}, str("x")},
      {"typeof double", M, 2, {f64(1.5)}, str("Double")},
      {"typeof time", M, 2, {Value::dtime(1)}, str("Time")},
      {"typeof nothing", M, 2, {}, str("NULL")},
      {"nullif equal", M, 3, {i64(1), i64(1), i64(2)}, Value()},
      {"nullif is structural", M, 3, {i64(1), f64(1.0)}, i64(1)},
      {"nullif one argument", M, 3, {i64(1)}, err("NULLIF requires 2 arguments")},
      {"size of text counts bytes", M, 4, {str("h\xC3\xA9llo")}, i64(6)},
      {"size of empty text", M, 4, {str("")}, i64(0)},
      {"size of list", M, 4, {list({i64(1), Value()})}, i64(2)},
      {"size of map", M, 4, {Value::map({{i64(1), i64(2)}})}, i64(1)},
      {"size of null", M, 4, {Value()}, Value()},
      {"size of struct", M, 4, {a_struct}, err("SIZE does not support type Struct")},
      {"size of nothing", M, 4, {}, err("SIZE requires 1 argument")},
      {"error of text", M, 5, {str("boom")}, err("boom")},
      {"error of int", M, 5, {i64(5)}, err("Int64(5)")},
      {"error of null", M, 5, {Value()}, err("user-triggered error")},
      {"error of nothing", M, 5, {}, err("ERROR requires 1 argument")},
      {"pg_isready", M, 6, {i64(1)}, kTrue},
      {"greatest", M, 7, {i64(1), Value(), i64(3), i64(2)}, i64(3)},
      {"greatest tie keeps first", M, 7, {i64(2), f64(2.0)}, i64(2)},
      {"greatest of nulls", M, 7, {Value(), Value()}, Value()},
      {"greatest mixed", M, 7, {i64(1), str("a")}, err("Cannot compare types")},
      {"greatest of nothing", M, 7, {}, err("GREATEST requires at least one argument")},
      {"least", M, 8, {str("b"), str("a")}, str("a")},
      {"least of nothing", M, 8, {}, err("LEAST requires at least one argument")},
      {"constant_or_null", M, 9, {i64(1), i64(2)}, i64(1)},
      {"constant_or_null with null", M, 9, {i64(1), Value()}, Value()},
      {"constant_or_null one argument", M, 9, {i64(1)}, err("CONSTANT_OR_NULL requires 2 arguments")},
  });
}

}  // namespace logic_functions_test
}  // namespace tolv
