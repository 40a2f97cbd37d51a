// Reading stored properties and fields of values.
#include <gtest/gtest.h>

#include "core/processor/expression/value_access.h"

namespace tolv::processor {
namespace value_access_test {

// Fills small tables and reads single cells back by position, then looks fields up by name; a
// position outside a table gives nullopt, while a field that is not found gives a null Value.
StorageColumn column(std::string name, LogicalType type, bool key = false) {
  return StorageColumn{std::move(name), key, 0, static_cast<uint8_t>(type)};
}

TEST(ValueAccess, NodeValuesAcrossGroupsAndBeyondTheTable) {
  NodeTable t(3, "Person", {column("id", LogicalType::Int64, true), column("name", LogicalType::String)});
  // Ids equal their row numbers, so a read from the wrong group or offset shows up as a wrong id.
  for (int64_t i = 0; i < 4097; ++i) ASSERT_TRUE(t.insert_row({Value::int64(i), Value::string("p")}, false, 0));
  // Row 4096 is offset 0 of the second node group.
  EXPECT_EQ(read_node_value(t, 4096, 0), Value::int64(4096));
  EXPECT_EQ(read_node_value(t, 0, 1), Value::string("p"));
  // Rows run from 0 to 4096, so 4097 is the first past the end, as column 2 is below.
  EXPECT_EQ(read_node_value(t, 4097, 0), std::nullopt);
  EXPECT_EQ(read_node_value(t, 0, 2), std::nullopt);
}

TEST(ValueAccess, RelValuesByColumn) {
  RelTable t(4, "KNOWS", 3, 3, {column("since", LogicalType::Int64)});
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(2020)}));
  EXPECT_EQ(read_rel_value(t, 0, 0), Value::int64(2020));
  EXPECT_EQ(read_rel_value(t, 0, 1), std::nullopt);
}

TEST(ValueAccess, FieldByName) {
  const Value s = Value::struct_value({{"a", Value::int64(1)}});
  // The keys are of mixed kinds: the lookup has to pass the integer key 5 to reach the string key.
  const Value m = Value::map({{Value::int64(5), Value::int64(0)}, {Value::string("a"), Value::int64(2)}});
  EXPECT_EQ(field_by_name(s, "a"), Value::int64(1));
  EXPECT_EQ(field_by_name(m, "a"), Value::int64(2));
  EXPECT_TRUE(field_by_name(s, "b").is_null());
  EXPECT_TRUE(field_by_name(Value::int64(1), "a").is_null());
}

}  // namespace value_access_test
}  // namespace tolv::processor
