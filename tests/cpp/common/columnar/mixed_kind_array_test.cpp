// Columns whose rows hold values of different kinds.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/data_chunk.h"
#include "core/common/columnar/mixed_kind_array.h"

namespace tolv {
namespace mixed_kind_array_test {

TEST(MixedKindArray, EveryRowReadsBackAsItself) {
  const std::vector<Value> values{Value::int64(1), Value(), Value::string(std::string(300, 'a')), Value::uint64(7),
                                  Value::date(3), Value::int64(2)};
  auto array = mixed_kind_array(values);
  ASSERT_EQ(array->length(), 6);
  EXPECT_TRUE(is_mixed_kind_type(*array->type()));
  for (size_t i = 0; i < values.size(); ++i) {
    auto got = array_value_at(*array, static_cast<int64_t>(i));
    if (values[i].is_null()) {
      EXPECT_FALSE(got.has_value()) << i;
    } else {
      EXPECT_EQ(got, values[i]) << i;
    }
  }
  // A chunk reads it only as a column of type Any.
  DataChunk any({array}, {PhysicalType::Any});
  EXPECT_EQ(any.get_value(0, 3), Value::uint64(7));
  DataChunk typed({array}, {PhysicalType::Int64});
  EXPECT_EQ(typed.get_value(0, 0), std::nullopt);
}

// Structs of different field names (a node beside a relationship) are
// children of their own, so each keeps its fields.
TEST(MixedKindArray, StructsKeepTheirOwnFields) {
  const Value node = Value::struct_value({{"_label", Value::string("P")}, {"id", Value::int64(1)}});
  const Value rel = Value::struct_value({{"_label", Value::string("K")}, {"since", Value::int64(5)}});
  const Value other = Value::struct_value({{"_label", Value::string("P")}, {"id", Value::int64(2)}});
  const std::vector<Value> values{node, rel, Value(), other};
  auto array = mixed_kind_array(values);
  for (size_t i = 0; i < values.size(); ++i) {
    auto got = array_value_at(*array, static_cast<int64_t>(i));
    EXPECT_EQ(got.value_or(Value()), values[i]) << i;
  }
  EXPECT_TRUE(same_struct_fields(node.as_struct(), other.as_struct()));
  EXPECT_FALSE(same_struct_fields(node.as_struct(), rel.as_struct()));
}

TEST(DataChunk, ColumnlessChunkCountsItsRows) {
  DataChunk chunk = DataChunk::without_columns(3);
  EXPECT_EQ(chunk.num_rows(), 3u);
  EXPECT_EQ(chunk.num_columns(), 0u);
}

}  // namespace mixed_kind_array_test
}  // namespace tolv
