/*
 * Pins the numeric codes and names of the type enums and checks the lookups in both directions.
 * The expected codes are written as literals, so renumbering a listed enumerator fails here even
 * if the lookups still agree with each other.
 */
#include "core/common/types.h"

#include <gtest/gtest.h>

namespace tolv {
namespace types_test {

TEST(Types, LogicalTypeCodesAndNamesRoundTrip) {
  struct Case {
    LogicalType type;
    uint8_t code;
    std::string_view name;
  };
  const Case cases[] = {{LogicalType::Any, 0, "Any"},           {LogicalType::Serial, 13, "Serial"},
                        {LogicalType::Int64, 23, "Int64"},       {LogicalType::UInt64, 27, "UInt64"},
                        {LogicalType::TimestampTz, 39, "TimestampTz"}, {LogicalType::Time, 45, "Time"},
                        {LogicalType::String, 50, "String"},     {LogicalType::Uuid, 59, "Uuid"}};
  // Each row is checked four ways: the enumerator's own value, its name, and the way back from
  // name and from code.
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.type), c.code);
    EXPECT_EQ(logical_type_name(c.type), c.name);
    EXPECT_EQ(logical_type_from_name(c.name), c.type);
    EXPECT_EQ(logical_type_from_code(c.code), c.type);
  }
  // Names match exactly; codes in the gaps name no type.
  EXPECT_FALSE(logical_type_from_name("int64").has_value());
  // 14 comes right after Serial's 13, and 57 lies between String at 50 and Uuid at 59; both must
  // give an empty result.
  EXPECT_FALSE(logical_type_from_code(14).has_value());
  EXPECT_FALSE(logical_type_from_code(57).has_value());
}

TEST(Types, CompressionAndIndexNames) {
  EXPECT_EQ(compression_type_name(CompressionType::ListDelta), "ListDelta");
  EXPECT_EQ(compression_type_from_name("StringDictionary"), CompressionType::StringDictionary);
  EXPECT_FALSE(compression_type_from_code(8).has_value());
  EXPECT_EQ(index_type_from_name("Art"), IndexType::Art);
  // Index names are case-sensitive too.
  EXPECT_FALSE(index_type_from_name("ART").has_value());
}

TEST(Types, KindsMapToTheirLogicalType) {
  // Kind and logical type names need not match: Null maps to Any and DTime to Time.
  EXPECT_EQ(logical_type_of(ValueKind::Null), LogicalType::Any);
  EXPECT_EQ(logical_type_of(ValueKind::DTime), LogicalType::Time);
  EXPECT_EQ(logical_type_of(ValueKind::TimestampSec), LogicalType::TimestampSec);
  EXPECT_EQ(logical_type_of(ValueKind::Struct), LogicalType::Struct);
}

}  // namespace types_test
}  // namespace tolv
