/*
 * Checks three text layouts for floating-point numbers, all built on the shortest digits that read
 * back to the same value. The display form is positional at any magnitude, while the debug and
 * JSON forms switch to an exponent outside a range and keep ".0" on whole numbers. Tables pin the
 * edges of those ranges for both widths, and a random test then parses every form back.
 */
#include "core/common/text/float_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tolv {
namespace float_format_test {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FloatFormat, DisplayIsPositionalShortest) {
  // Whole numbers carry no ".0" here, and negative zero keeps its sign. The sum 0.1 + 0.2 needs 17
  // digits because it is a different double from 0.3.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1"},       {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}, {-0.0, "-0"},
      {0.0, "0"},       {1.5e-4, "0.00015"},              {2.5, "2.5"},        {-123.25, "-123.25"},
      {kNaN, "NaN"},    {kInf, "inf"},                    {-kInf, "-inf"},     {0.1 + 0.2, "0.30000000000000004"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(float_display(v), want);
  // The smallest subnormal has its only digit at the 324th decimal place, hence 323 zeros before
  // the 5.
  EXPECT_EQ(float_display(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(float_display(0.1f), "0.1");  // binary32 digits, not binary64's
  EXPECT_EQ(float_display(16777216.0f), "16777216");
}

TEST(FloatFormat, DebugSwitchesToExponentOutsideRange) {
  // Positional from 1e-4 inclusive up to 1e16 exclusive: 9999999999999998.0 is still written out,
  // 1e16 is not.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},        {1e16, "1e16"},        {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},  {0.00001, "1e-5"},     {-0.0, "-0.0"},
      {1.5e-7, "1.5e-7"},  {0.5, "0.5"},          {100.0, "100.0"},
      {1.2345678901234567e19, "1.2345678901234567e19"},
      {9999999999999998.0, "9999999999999998.0"}, {kNaN, "NaN"}, {-kInf, "-inf"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(float_debug(v), want);
  // One representable step below 1e-4 already takes the exponent form, so the lower bound is
  // exact.
  EXPECT_EQ(float_debug(std::nextafter(1e-4, 0.0)), "9.999999999999999e-5");
  // binary32 compares its thresholds as binary32 values.
  const std::pair<float, const char*> floats[] = {
      {1e-7f, "1e-7"},
      {0.1f, "0.1"},
      {1e16f, "1e16"},
      {std::nextafter(1e16f, 0.0f), "9999999000000000.0"},
      {1e-4f, "0.0001"},
      {std::nextafter(1e-4f, 0.0f), "9.999999e-5"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
  };
  for (auto [v, want] : floats) EXPECT_EQ(float_debug(v), want);
}

TEST(FloatFormat, JsonFormUsesPrecisionSpecificRanges) {
  // For doubles the positional range runs from 1e-5 up to, but not including, 1e16. NaN has no
  // JSON number and becomes null.
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1.0"},       {100.0, "100.0"}, {0.001, "0.001"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e-7, "1.5e-7"}, {0.0, "0.0"}, {-0.0, "-0.0"},
      {-2.5, "-2.5"},     {kNaN, "null"},
      {1.5e-5, "0.000015"}, {9.99e-6, "9.99e-6"}, {1234567890123456.7, "1234567890123456.8"},
      {123456789012345680.0, "1.2345678901234568e17"}, {-1e300, "-1e300"},
  };
  for (auto [v, want] : doubles) EXPECT_EQ(float_json(v), want);
  // The range for floats is 1e-6 up to, but not including, 1e13, so 1e-6f stays positional where
  // the double 1e-6 does not.
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"}, {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {1.5e-6f, "0.0000015"}, {9.99e-7f, "9.99e-7"}, {-0.0f, "-0.0"},
  };
  for (auto [v, want] : floats) EXPECT_EQ(float_json(v), want);
}

}  // namespace float_format_test
}  // namespace tolv

namespace tolv {
namespace float_format_test {

// The display and debug forms must read back to the same value (they are
// shortest round-trip digits, only laid out differently).
TEST(FloatFormat, RandomValuesReadBackFromEveryForm) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, rather than random numbers in a range, reach every exponent, both signs and the
    // subnormals. NaN and infinity are skipped because they have no round trip through the JSON
    // form.
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    for (const std::string& text : {float_display(v), float_debug(v), float_json(v)}) {
      double back = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
      ASSERT_EQ(ec, std::errc()) << text;
      // The parse must use up the whole text; otherwise a stray tail after a good prefix would
      // pass.
      ASSERT_EQ(ptr, text.data() + text.size()) << text;
      // Comparing bits tells -0.0 from 0.0, which == would not.
      ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(v)) << text;
    }
  }
}

}  // namespace float_format_test
}  // namespace tolv
