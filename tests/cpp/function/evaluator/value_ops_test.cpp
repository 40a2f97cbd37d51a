/*
 * Pins three related but different comparisons of values: equality by value, ordering, and
 * structural equality. Numeric kinds are compared by value across widths at the top level, whereas
 * elements inside a list follow the stricter structural rules. NaN shows the difference best,
 * since it equals itself by value and sorts above numbers, yet is never structurally equal to
 * itself. Conversion to double and the type names used in messages are checked as well.
 */
#include "core/function/evaluator/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/function/evaluator/structural_equality.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace value_ops_test {

using namespace tolv::testing;

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ValueOpsTest, ValuesEqual) {
  struct Row {
    Value a, b;
    bool equal;
  };
  // Casting -1 to unsigned would make it equal the largest UInt64, so that row guards mixed-sign
  // equality. An integer meets a float as a double: 9007199254740993 is 2^53 + 1 and rounds to
  // 2^53, hence equal. Inside lists that leniency ends, so [1] differs from [1.0] and a list
  // holding NaN differs from its twin.
  const Row rows[] = {
      {Value::int32(7), Value::uint16(7), true},
      {i64(1), f64(1.0), true},
      {f64(kNan), f64(kNan), true},
      {f32(NAN), f32(NAN), true},
      {f64(kNan), f32(NAN), true},
      {str("a"), i64(1), false},
      {Value(), Value(), true},
      {i64(-1), u64(std::numeric_limits<uint64_t>::max()), false},
      {i64(0), f64(-0.0), true},  // by value, as 0.0 = -0.0
      {f64(0.0), f64(-0.0), true},  // structurally equal
      {Value::int16(3), f64(3.0), true},  // every integer width by value
      {i64(9007199254740993), f64(9007199254740992.0), true},  // as binary64
      {u64(uint64_t{1} << 63), f64(9223372036854775808.0), true},
      {list({i64(1), f64(kNan)}), list({i64(1), f64(kNan)}), false},
      {list({i64(1)}), list({f64(1.0)}), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(values_equal(r.a, r.b), r.equal) << r.a.to_debug_string() << " = " << r.b.to_debug_string();
  }
}

TEST(ValueOpsTest, CompareValues) {
  using O = SortOrder;
  struct Row {
    Value a, b;
    std::optional<O> order;  // nullopt: "Cannot compare types"
  };
  // Sorting needs a place for NaN, so it ranks above numbers and equal to another NaN. Sharing a
  // kind is not enough to be ordered: two nulls, two lists or two millisecond timestamps are
  // refused, although two nulls count as equal in values_equal.
  const Row rows[] = {
      {Value::boolean(false), Value::boolean(true), O::Less},
      {i64(2), i64(10), O::Less},
      {i64(-1), u64(std::numeric_limits<uint64_t>::max()), O::Less},
      {Value::int8(5), Value::uint32(5), O::Equal},
      {f64(kNan), i64(1), O::Greater},
      {i64(1), f64(kNan), O::Less},
      {f64(kNan), f32(NAN), O::Equal},
      {f32(1.5f), f64(1.0), O::Greater},
      {str("ab"), str("abc"), O::Less},
      {str("b"), str("abc"), O::Greater},
      {str("\xC3\xA9"), str("z"), O::Greater},  // byte order: 0xC3 above 'z'
      {Value::date(3), Value::date(2), O::Greater},
      {Value::timestamp(5), Value::timestamp(5), O::Equal},
      {Value::int32(1), f64(2.0), O::Less},
      {Value::uint8(3), f32(2.5f), O::Greater},
      {Value(), Value(), std::nullopt},
      {str("a"), i64(1), std::nullopt},
      {Value::date(1), Value::timestamp(1), std::nullopt},
      {Value::timestamp_ms(1), Value::timestamp_ms(2), std::nullopt},
      {list({}), list({}), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a.to_debug_string() + " vs " + r.b.to_debug_string());
    const auto got = compare_values(r.a, r.b);
    if (r.order) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *r.order);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), "Cannot compare types");
    }
  }
}

TEST(ValueOpsTest, ValueToF64AndTypeNames) {
  // 2^64 - 1 has no exact double and rounds up to 2^64, which is the literal expected here.
  EXPECT_EQ(value_to_f64(u64(std::numeric_limits<uint64_t>::max())).value(), 18446744073709551616.0);
  EXPECT_EQ(value_to_f64(f32(0.5f)).value(), 0.5);
  EXPECT_EQ(value_to_f64(Value::int16(-3)).value(), -3.0);
  EXPECT_EQ(value_to_f64(Value::int8(1)).value(), 1.0);
  // Int128 is refused even though it is an integer, and a numeric string is not parsed.
  for (const Value& v : {Value::int128(Int128{}), Value(), str("1")}) {
    ASSERT_FALSE(value_to_f64(v).has_value()) << v.to_debug_string();
    EXPECT_EQ(value_to_f64(v).error(), "Expected numeric value") << v.to_debug_string();
  }
  EXPECT_EQ(value_type_name(Value()), "Any");
  EXPECT_EQ(value_type_name(Value::dtime(1)), "Time");
  EXPECT_EQ(value_type_name(Value::timestamp_tz(1)), "TimestampTz");
  EXPECT_EQ(value_type_name(list({})), "List");
}

TEST(StructuralEqualityTest, FloatsByIeeeAndOrderMatters) {
  // Callers that need NaN to match itself must use values_equal instead.
  EXPECT_FALSE(structurally_equal(f64(kNan), f64(kNan)));
  EXPECT_TRUE(structurally_equal(f64(0.0), f64(-0.0)));
  EXPECT_TRUE(structurally_equal(list({f64(-0.0)}), list({f64(0.0)})));
  EXPECT_FALSE(structurally_equal(i64(1), Value::int32(1)));
  // Maps compare entry by entry in stored order, so the same pairs in another order are unequal.
  const Value ab = Value::map({{str("a"), i64(1)}, {str("b"), i64(2)}});
  const Value ba = Value::map({{str("b"), i64(2)}, {str("a"), i64(1)}});
  EXPECT_FALSE(structurally_equal(ab, ba));
  // Both the tag and the payload count, and the payload follows the same float rule, so the two
  // zeros match.
  EXPECT_TRUE(structurally_equal(Value::union_value("t", f64(0.0)), Value::union_value("t", f64(-0.0))));
  EXPECT_FALSE(structurally_equal(Value::union_value("t", i64(1)), Value::union_value("u", i64(1))));
}

}  // namespace value_ops_test
}  // namespace tolv
