/*
 * Checks the maths, integer, bitwise, gamma and random functions of the arithmetic category,
 * selected by numeric id. Functions with exact answers go through expect_cases tables, while gamma
 * results are compared within a tolerance. The random generator keeps state per thread, so its
 * scenarios run on fresh threads that are joined before their results are compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "core/function/arithmetic/gamma.h"
#include "core/function/arithmetic/integer_math.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace math_functions_test {

using namespace tolv::testing;

constexpr auto A = FunctionCategory::Arithmetic;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();

// Int64 minimum has no positive counterpart: abs saturates it to kMax, while negate wraps it back
// to kMin. Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The accepted kinds
// differ by function: negate, sign and pow take an Int32, but ceil refuses it.
TEST(MathFunctionsTest, NumericFunctions) {
  // The even rows fit rounding up to an integer and adding 1 if that is odd: 2.1 goes to 3 and
  // then 4, and -3 goes to -2. Sign returns an Int64 and gives 0 for both -0.0 and NaN.
  expect_cases({
      {"abs min", A, 5, {i64(kMin)}, i64(kMax)},
      {"abs uint", A, 5, {u64(3)}, u64(3)},
      {"abs -0.0", A, 5, {f64(-0.0)}, f64(0.0)},
      {"abs text", A, 5, {str("1")}, err("Abs requires numeric")},
      {"ceil int", A, 6, {i64(3)}, f64(3.0)},
      {"ceil", A, 6, {f64(-1.5)}, f64(-1.0)},
      {"ceil int32", A, 6, {Value::int32(3)}, err("Ceil requires numeric")},
      {"floor", A, 7, {f64(-1.5)}, f64(-2.0)},
      {"floor null", A, 7, {Value()}, err("Floor requires numeric")},
      {"round half up", A, 8, {f64(2.5)}, f64(3.0)},
      {"round half down", A, 8, {f64(-2.5)}, f64(-3.0)},
      {"round int", A, 8, {i64(3)}, err("Round requires numeric")},
      {"negate min", A, 9, {i64(kMin)}, i64(kMin)},
      {"negate double", A, 9, {f64(0.0)}, f64(-0.0)},
      {"negate text", A, 9, {str("x")}, err("Cannot negate non-numeric")},
      {"negate int32", A, 9, {Value::int32(-5)}, i64(5)},
      {"negate float", A, 9, {f32(1.5f)}, f64(-1.5)},
      {"pow", A, 10, {i64(2), Value::int32(10)}, f64(1024.0)},
      {"pow one argument", A, 10, {i64(2)}, err("Power requires 2 arguments")},
      {"pow int16", A, 10, {Value::int16(2), i64(2)}, f64(4.0)},
      {"pow int128", A, 10, {Value::int128(Int128{}), i64(2)}, err("Expected numeric value")},
      {"sqrt", A, 11, {u64(16)}, f64(4.0)},
      {"log natural", A, 12, {f64(1.0)}, f64(0.0)},
      {"log 0", A, 12, {i64(0)}, f64(-kInf)},
      {"log10 of 100", A, 44, {i64(100)}, f64(2.0)},
      {"log10 of 1000", A, 44, {f64(1000.0)}, f64(3.0)},
      {"log2", A, 31, {i64(8)}, f64(3.0)},
      {"atan2 first is y", A, 20, {i64(1), i64(0)}, f64(std::atan2(1.0, 0.0))},
      {"atan2 one argument", A, 20, {i64(1)}, err("Atan2 requires 2 arguments")},
      {"degrees", A, 24, {f64(1.0)}, f64(57.29577951308232)},
      {"radians", A, 25, {i64(180)}, f64(180 * 0.017453292519943295)},
      {"sign -0.0", A, 26, {f64(-0.0)}, i64(0)},
      {"sign NaN", A, 26, {f64(std::nan(""))}, i64(0)},
      {"sign negative", A, 26, {Value::int32(-4)}, i64(-1)},
      {"pi without arguments", A, 27, {}, f64(3.141592653589793)},
      {"cbrt", A, 29, {i64(-8)}, f64(std::cbrt(-8.0))},
      {"cot", A, 30, {f64(1.0)}, f64(1.0 / std::tan(1.0))},
      {"even of 2.1", A, 32, {f64(2.1)}, i64(4)},
      {"even of -3", A, 32, {i64(-3)}, i64(-2)},
      {"even of 3", A, 32, {i64(3)}, i64(4)},
      {"even of huge double", A, 32, {f64(1e300)}, i64(kMin)},  // saturated maximum, wrapped by +1
      {"even of NaN", A, 32, {f64(std::nan(""))}, i64(0)},
      {"even of text", A, 32, {str("2")}, err("Even requires numeric argument")},
  });
}

// Factorials wrap modulo 2^64. 66! contains 33 + 16 + 8 + 4 + 2 + 1 = 64 factors of two, so it and
// every larger factorial are 0 in 64 bits. That lets the kMax row finish at once.
TEST(MathFunctionsTest, IntegerFunctions) {
  // The magnitude of kMin, 2^63, does not fit in Int64. gcd(kMin, 0) hands kMin back unchanged,
  // but pairing it with -1 is an overflow error in either order. Otherwise signs are dropped:
  // gcd(12, -18) is 6 and lcm(4, -6) is 12.
  expect_cases({
      {"factorial 0", A, 35, {i64(0)}, i64(1)},
      {"factorial 20", A, 35, {i64(20)}, i64(2432902008176640000)},
      {"factorial 21 wraps", A, 35, {i64(21)}, i64(-4249290049419214848)},
      {"factorial 66", A, 35, {i64(66)}, i64(0)},
      {"factorial max", A, 35, {i64(kMax)}, i64(0)},  // no loop up to n
      {"factorial negative", A, 35, {i64(-1)}, err("Factorial requires non-negative integer")},
      {"factorial double", A, 35, {f64(3.0)}, err("Factorial requires integer argument")},
      {"gcd", A, 33, {i64(12), i64(-18)}, i64(6)},
      {"gcd 0 5", A, 33, {i64(0), i64(5)}, i64(5)},
      {"gcd 0 0", A, 33, {i64(0), i64(0)}, i64(0)},
      {"gcd min 0 stays negative", A, 33, {i64(kMin), i64(0)}, i64(kMin)},
      {"gcd min -1", A, 33, {i64(kMin), i64(-1)}, err("Gcd overflow")},
      {"gcd -1 min", A, 33, {i64(-1), i64(kMin)}, err("Gcd overflow")},
      {"gcd int32", A, 33, {Value::int32(1), i64(1)}, err("Gcd requires integer arguments")},
      {"gcd one argument", A, 33, {i64(1)}, err("Gcd requires 2 arguments")},
      {"lcm", A, 34, {i64(4), i64(-6)}, i64(12)},
      {"lcm 0 5", A, 34, {i64(0), i64(5)}, i64(0)},
      {"lcm min -1", A, 34, {i64(kMin), i64(-1)}, err("Lcm overflow")},
      {"lcm one argument", A, 34, {i64(1)}, err("Lcm requires 2 arguments")},
      {"lcm double", A, 34, {i64(1), f64(1.0)}, err("Lcm requires integer arguments")},
  });
  // factorial 65 still holds fewer than 64 factors of two.
  EXPECT_NE(factorial_i64(65), 0);
}

// Shift counts use only their low six bits: 64 acts as 0, 65 as 1 and -1 as 63, which moves a 1
// into the sign bit and gives kMin. The right shift copies the sign, so -8 >> 1 is -4. A UInt64
// operand is refused, not converted.
TEST(MathFunctionsTest, BitOperations) {
  expect_cases({
      {"and", A, 39, {i64(12), i64(10)}, i64(8)},
      {"or", A, 40, {i64(12), i64(10)}, i64(14)},
      {"xor", A, 41, {i64(12), i64(10)}, i64(6)},
      {"shift by 64 is by 0", A, 42, {i64(1), i64(64)}, i64(1)},
      {"shift by 65 is by 1", A, 42, {i64(1), i64(65)}, i64(2)},
      {"shift into the sign", A, 42, {i64(1), i64(63)}, i64(kMin)},
      {"negative count uses low bits", A, 42, {i64(1), i64(-1)}, i64(kMin)},
      {"arithmetic right shift", A, 43, {i64(-8), i64(1)}, i64(-4)},
      {"and one argument", A, 39, {i64(1)}, err("Bitwise AND requires 2 arguments")},
      {"or double", A, 40, {i64(1), f64(1.0)}, err("Bitwise OR requires integer arguments")},
      {"xor one argument", A, 41, {i64(1)}, err("Bitwise XOR requires 2 arguments")},
      {"left uint", A, 42, {u64(1), i64(1)}, err("Bit shift left requires integer arguments")},
      {"right one argument", A, 43, {i64(1)}, err("Bit shift right requires 2 arguments")},
  });
}

// Id 36 is gamma and id 37 its natural logarithm. Gamma(5) is 4! = 24, and the sign alternates
// between the negative poles: about -3.545 at -0.5 and about +2.363 at -1.5.
TEST(MathFunctionsTest, Gamma) {
  EXPECT_NEAR(call(A, 36, {i64(5)})->as_double(), 24.0, 1e-9);
  EXPECT_NEAR(call(A, 36, {f64(-0.5)})->as_double(), -2.0 * std::sqrt(M_PI), 1e-9);  // Γ(-0.5) < 0
  EXPECT_NEAR(call(A, 36, {f64(-1.5)})->as_double(), 4.0 / 3.0 * std::sqrt(M_PI), 1e-9);
  // Zero and the negative integers are poles; both functions report them as positive infinity, not
  // as an error.
  EXPECT_EQ(call(A, 36, {i64(0)})->as_double(), kInf);
  EXPECT_EQ(call(A, 36, {i64(-2)})->as_double(), kInf);
  EXPECT_EQ(call(A, 37, {f64(-3.0)})->as_double(), kInf);
  EXPECT_NEAR(call(A, 37, {i64(1)})->as_double(), 0.0, 1e-15);
  // Despite its name, lanczos_gamma returns the logarithm: for 10 it must match ln(9!), about
  // 12.80, not 362880.
  EXPECT_NEAR(lanczos_gamma(10.0), std::lgamma(10.0), 1e-12);
  EXPECT_EQ(call(A, 36, {str("x")}).error(), "Expected numeric value");
}

// The random state is per thread: run each scenario on a fresh thread.
template <typename F>
void on_new_thread(F f) {
  std::thread t(f);
  // Joining before returning keeps the caller's captured references alive while f runs, and makes
  // its writes visible to the caller.
  t.join();
}

TEST(MathFunctionsTest, RandomStateIsPerThreadAndSeedable) {
  std::vector<double> a, b, c;
  double unseeded1 = 0, unseeded2 = 0;
  on_new_thread([&] {
    // Both draws come from one thread, so they must differ because the first draw advanced the
    // state.
    unseeded1 = call(A, 28, {})->as_double();
    unseeded2 = call(A, 28, {})->as_double();
  });
  EXPECT_NE(unseeded1, unseeded2);
  EXPECT_GE(unseeded1, 0.0);
  // Draws lie in the half-open range from 0 up to, but not including, 1.
  EXPECT_LT(unseeded1, 1.0);

  // Seeds and draws on the same new thread, since a seed set elsewhere would not affect these
  // draws. Function 38 returns Int32 0 on success, and the three draws are appended to out.
  auto seeded_sequence = [](Value seed, std::vector<double>& out) {
    on_new_thread([&] {
      EXPECT_EQ(call(A, 38, {seed}).value(), Value::int32(0));
      for (int i = 0; i < 3; ++i) out.push_back(call(A, 28, {})->as_double());
    });
  };
  seeded_sequence(f64(0.5), a);
  seeded_sequence(f64(0.5), b);
  // Equal seeds must reproduce the sequence bit for bit, so no tolerance is used.
  EXPECT_EQ(a, b);
  // Every seed of 1 or more saturates to the same state.
  std::vector<double> one, forty_two;
  seeded_sequence(i64(1), one);
  seeded_sequence(i64(42), forty_two);
  EXPECT_EQ(one, forty_two);

  // The order matters here: seed, record the first draw, seed again, then make a failing seed
  // call. The next draw equals the first only if reseeding restarts the sequence and the failed
  // call leaves the state untouched.
  on_new_thread([&] {
    EXPECT_EQ(call(A, 38, {f64(0.25)}).value(), Value::int32(0));
    const double first = call(A, 28, {})->as_double();
    EXPECT_EQ(call(A, 38, {f64(0.25)}).value(), Value::int32(0));
    EXPECT_EQ(call(A, 38, {str("x")}).error(), "SetSeed requires numeric argument");  // changes nothing
    EXPECT_EQ(call(A, 28, {})->as_double(), first);
    // A seed on another thread leaves this thread's sequence alone.
    EXPECT_EQ(call(A, 38, {f64(0.25)}).value(), Value::int32(0));
    // The inner thread has finished before the next draw, so a state shared between threads would
    // already hold the 0.75 seed and the comparison below would fail.
    on_new_thread([] { (void)call(A, 38, {f64(0.75)}); });
    EXPECT_EQ(call(A, 28, {})->as_double(), first);
  });
}

}  // namespace math_functions_test
}  // namespace tolv
