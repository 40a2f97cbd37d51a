/*
 * Pins how type, compression and index names turn into enum values. A table of texts drives the
 * column types, while the other two parsers are checked call by call. They differ in how they
 * refuse an unknown name: the column and compression parsers return an error that quotes the text,
 * the index parser returns an empty optional.
 */
#include "core/binder/schema/type_names.h"

#include <gtest/gtest.h>

namespace tolv::binder {
namespace type_names_test {

TEST(TypeNames, ColumnTypes) {
  struct Case {
    const char* text;
    std::optional<LogicalType> type;  // nullopt: unknown
  };
  // Case is ignored, but spaces are not trimmed. A trailing [] wins over a prefix, so MAP(STRING,
  // INT64)[] is a List, and "map(" is already a Map although its parenthesis never closes. STRUCT
  // without a parenthesis is unknown.
  const Case cases[] = {
      {"int64", LogicalType::Int64},
      {"Int64", LogicalType::Int64},
      {"INTEGER", std::nullopt},
      {"INT", std::nullopt},
      {"VARCHAR", std::nullopt},
      {"string", LogicalType::String},
      {"TIMESTAMP_MS", LogicalType::Timestamp},
      {"timestamp_ns", LogicalType::TimestampNs},
      {"DTIME", LogicalType::Time},
      {"TIME", LogicalType::Time},
      {"SERIAL", LogicalType::Serial},
      {"UINT128", LogicalType::UInt128},
      {"[]", LogicalType::List},
      {"INT64[]", LogicalType::List},
      {"MAP(STRING, INT64)[]", LogicalType::List},
      {"map(", LogicalType::Map},
      {"STRUCT(a INT64)", LogicalType::Struct},
      {"STRUCT", std::nullopt},
      {"UNION(a INT64", LogicalType::Union},
      {" INT64", std::nullopt},
      {"UUID", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto type = parse_type_name(c.text);
    if (c.type) {
      ASSERT_TRUE(type.has_value());
      EXPECT_EQ(*type, *c.type);
    } else {
      ASSERT_FALSE(type.has_value());
      EXPECT_EQ(type.error().to_string(), std::string("Unknown type: ") + c.text);
    }
  }
}

TEST(TypeNames, CompressionAndIndexKinds) {
  // An absent compression setting is no error: it means Uncompressed.
  EXPECT_EQ(parse_compression_type(std::nullopt), CompressionType::Uncompressed);
  EXPECT_EQ(parse_compression_type("integer_bitpacking"), CompressionType::IntegerBitpacking);
  EXPECT_EQ(parse_compression_type("Float"), CompressionType::Float);
  EXPECT_EQ(parse_compression_type("").error().to_string(), "Unknown compression type: ");
  EXPECT_EQ(parse_compression_type("zstd").error().to_string(), "Unknown compression type: zstd");
  EXPECT_EQ(parse_index_type("art"), IndexType::Art);
  EXPECT_EQ(parse_index_type("Hash"), IndexType::Hash);
  EXPECT_EQ(parse_index_type("btree"), std::nullopt);
}

}  // namespace type_names_test
}  // namespace tolv::binder
