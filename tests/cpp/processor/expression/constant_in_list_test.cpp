// The constant-list lookup answers IN exactly as the item-by-item scan with
// `values_equal` does, across kinds, nulls, NaN and signed zeros.
#include "core/processor/expression/constant_in_list.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "core/function/evaluator/value_ops.h"

namespace tolv::processor {
namespace constant_in_list_test {

// NaN is unequal to itself under C++ `==`. The test assumes no answer for it and takes whatever
// `values_equal` decides in the scan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// From 2^53 on, a double cannot hold each integer: 2^53 + 1 converts to 2^53. The integer 2^53 + 1
// on the left, against 2^53 as integer and as double among the items, shows whether both ways
// compare such pairs alike.
constexpr int64_t kTwo53 = int64_t{1} << 53;

// x IN items by the scan: true when found, null when not found and an item
// is null, false otherwise; a Null x gives null.
std::optional<bool> scan(const Value& x, const Values& items) {
  // Comes before the loop, so a null x gives null even for an empty list.
  if (x.is_null()) return std::nullopt;
  bool saw_null = false;
  for (const Value& item : items) {
    if (item.is_null()) {
      // Only noted, not returned, because a later item may still match: 5 IN [1, NULL, 5] is true.
      saw_null = true;
    } else if (values_equal(x, item)) {
      return true;
    }
  }
  if (saw_null) return std::nullopt;
  return false;
}

// The set reports membership and the presence of a null separately; this joins them into the same
// three answers as `scan`. Membership must be asked first, or 2 IN [1, 2, NULL] would come out
// null instead of true.
std::optional<bool> lookup(const Value& x, const ConstantInList& set) {
  if (x.is_null()) return std::nullopt;
  if (set.contains(x)) return true;
  if (set.has_null()) return std::nullopt;
  return false;
}

// Holds more kinds than the item lists, such as narrow and unsigned integers, floats, a date, a
// list and a struct. Several share bits or rounding with an item: the largest uint64 has the bits
// of int64 -1, and uint64 2^63 those of the smallest int64.
Values left_values() {
  return {Value::null(),
          Value::boolean(true),
          Value::boolean(false),
          Value::int64(0),
          Value::int64(5),
          Value::int64(-1),
          Value::int64(std::numeric_limits<int64_t>::max()),
          Value::int64(std::numeric_limits<int64_t>::min()),
          Value::int64(kTwo53 + 1),
          Value::int32(5),
          Value::int32(0),
          Value::int16(5),
          Value::int8(-1),
          Value::uint64(5),
          Value::uint64(std::numeric_limits<uint64_t>::max()),
          Value::uint64(uint64_t{1} << 63),
          Value::uint32(0),
          Value::uint16(5),
          Value::uint8(5),
          Value::float64(5.0),
          Value::float64(0.0),
          Value::float64(-0.0),
          Value::float64(kNaN),
          Value::float64(static_cast<double>(kTwo53)),
          Value::float64(0.5),
          Value::float64(9.2233720368547758e18),
          Value::float32(5.0F),
          Value::float32(-0.0F),
          Value::float32(0.5F),
          Value::float32(std::numeric_limits<float>::quiet_NaN()),
          Value::string("a"),
          Value::string(""),
          Value::string("5"),
          Value::date(5),
          Value::list({Value::int64(5)}),
          Value::struct_value({{"k", Value::int64(5)}})};
}

// Every item kind a constant list holds, and lists made of them.
std::vector<Values> item_lists() {
  // The null must stay first, as the list without nulls below is made by skipping the first
  // element.
  const Values pool = {Value::null(),
                       Value::boolean(true),
                       Value::boolean(false),
                       Value::int64(0),
                       Value::int64(5),
                       Value::int64(-1),
                       Value::int64(std::numeric_limits<int64_t>::max()),
                       Value::int64(std::numeric_limits<int64_t>::min()),
                       Value::int64(kTwo53),
                       Value::float64(5.0),
                       Value::float64(0.0),
                       Value::float64(-0.0),
                       Value::float64(kNaN),
                       Value::float64(static_cast<double>(kTwo53)),
                       Value::float64(0.5),
                       Value::float64(9.2233720368547758e18),
                       Value::string("a"),
                       Value::string(""),
                       Value::string("5")};
  // The empty list, the whole pool, and the pool without its null, where a miss gives false
  // instead of null.
  std::vector<Values> lists = {{}, pool, Values(pool.begin() + 1, pool.end())};
  // Single-item lists keep one item from hiding another: in the whole pool, 5 and 5.0 are both
  // present, so a wrong comparison with one of them could go unnoticed.
  for (const Value& item : pool) lists.push_back({item});
  // The null stands before the match, so stopping at it would give the wrong answer for 5.
  lists.push_back({Value::int64(1), Value::null(), Value::int64(5)});
  lists.push_back({Value::float64(-0.0), Value::string("a"), Value::boolean(false)});
  lists.push_back({Value::int64(0), Value::float64(kNaN)});
  return lists;
}

// Runs each left value against each list, 36 by 25 pairs, with the plain scan as the reference.
TEST(ConstantInListTest, AgreesWithTheItemScan) {
  for (const Values& items : item_lists()) {
    const auto set = ConstantInList::from_values(items);
    ASSERT_TRUE(set.has_value());
    for (const Value& x : left_values()) {
      EXPECT_EQ(lookup(x, *set), scan(x, items))
          << x.to_debug_string() << " IN " << Value::list(items).to_debug_string();
    }
  }
}

// Fixes the answers by hand, independently of `scan`, so that an error shared by both helpers
// would still show.
TEST(ConstantInListTest, ThreeValuedResults) {
  const auto with_null = ConstantInList::from_values({Value::int64(1), Value::int64(2), Value::null()});
  ASSERT_TRUE(with_null.has_value());
  EXPECT_EQ(lookup(Value::int64(2), *with_null), std::optional<bool>(true));
  EXPECT_EQ(lookup(Value::int64(3), *with_null), std::nullopt);
  // An empty list still yields a set, which differs from the missing result for lists the lookup
  // does not take.
  const auto empty = ConstantInList::from_values({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(lookup(Value::int64(1), *empty), std::optional<bool>(false));
  EXPECT_EQ(lookup(Value::null(), *empty), std::nullopt);
}

// One item of another kind is enough to get no set, even beside an accepted int64. An int32 item
// is refused as well, although an int32 may be looked up on the left side.
TEST(ConstantInListTest, ItemsOfOtherKindsTakeTheGeneralPath) {
  EXPECT_FALSE(ConstantInList::from_values({Value::int64(1), Value::list({Value::int64(1)})}).has_value());
  EXPECT_FALSE(ConstantInList::from_values({Value::int32(1)}).has_value());
}

}  // namespace constant_in_list_test
}  // namespace tolv::processor
