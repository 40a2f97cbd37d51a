// List columns built from typed list chunks are the arrays the same lists
// build as values, or are left to the value path.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/processor/scan/scan_column.h"
#include "core/processor/value_column.h"

namespace tolv::processor {
namespace typed_list_column_test {

Value doubles(std::initializer_list<double> numbers) {
  ValueList out;
  for (double d : numbers) out.push_back(Value::float64(d));
  return Value::list(std::move(out));
}

// The cells' values as a scan reads them (a missing cell is Null).
std::vector<Value> values_of(std::span<const ListCellRef> cells) {
  std::vector<Value> out;
  for (const ListCellRef& c : cells) out.push_back(c.chunk != nullptr ? c.chunk->value(c.pos) : Value());
  return out;
}

TEST(TypedListColumn, CellsFromSeveralChunksBuildTheArrayOfTheirValues) {
  const ColumnChunk lists = ColumnChunk::from_values({doubles({1.5, 2.0}), Value(), Value::list({})}, ValueKind::List);
  const ColumnChunk empty = ColumnChunk::from_values({Value::list({}), Value()}, ValueKind::List);
  const ColumnChunk more = ColumnChunk::from_values({doubles({-0.0, 1e300, 3.0})}, ValueKind::List);
  const ColumnChunk ints = ColumnChunk::from_values(
      {Value::list({Value::int32(-7)}), Value(), Value::list({Value::int32(1), Value::int32(2)})}, ValueKind::List);
  ASSERT_TRUE(lists.typed() && empty.typed() && more.typed() && ints.typed());
  const std::vector<std::vector<ListCellRef>> cases = {
      {{&lists, 0}, {&empty, 0}, {nullptr, 0}, {&lists, 1}, {&more, 0}, {&lists, 5}, {&lists, 2}, {&empty, 1}},
      {{&more, 0}},
      {{&ints, 2}, {&ints, 1}, {&ints, 0}},
  };
  for (const auto& cells : cases) {
    const std::vector<Value> values = values_of(cells);
    SCOPED_TRACE(values.front().to_debug_string());
    const auto built = build_typed_list_column(cells);
    ASSERT_TRUE(built.has_value());
    const Column want = values_to_column(values);
    EXPECT_TRUE(built->array->Equals(*want.array)) << built->array->ToString() << want.array->ToString();
    EXPECT_EQ(built->type, want.type);
  }
  // Left to the value path: a boxed chunk, two element kinds, and cells
  // with no element (the values then build no list of the element type).
  const ColumnChunk boxed = ColumnChunk::from_values({doubles({1.0})});
  const std::vector<std::vector<ListCellRef>> refused = {
      {{&lists, 0}, {&boxed, 0}},
      {{&lists, 0}, {&ints, 0}},
      {{&empty, 0}, {&lists, 1}, {nullptr, 0}},
  };
  for (const auto& cells : refused) EXPECT_FALSE(build_typed_list_column(cells).has_value());
}

// Lists of texts (offsets from their lengths), booleans (bits) and dates
// build the arrays of their values too, an empty text among them.
TEST(TypedListColumn, ListsOfTextsBooleansAndDatesBuildTheArrayOfTheirValues) {
  const auto texts = [](std::initializer_list<const char*> items) {
    ValueList out;
    for (const char* t : items) out.push_back(Value::string(t));
    return Value::list(std::move(out));
  };
  const ColumnChunk words =
      ColumnChunk::from_values({texts({"ab", "", "\xc3\xa9t\xc3\xa9"}), Value(), Value::list({}), texts({""})}, ValueKind::List);
  const ColumnChunk more = ColumnChunk::from_values({texts({"z"}), texts({"last", "one"})}, ValueKind::List);
  const ColumnChunk flags = ColumnChunk::from_values(
      {Value::list({Value::boolean(true), Value::boolean(false)}), Value(),
       Value::list({Value::boolean(false), Value::boolean(true), Value::boolean(true)})},
      ValueKind::List);
  const ColumnChunk days =
      ColumnChunk::from_values({Value::list({Value::date(-3), Value::date(20000)}), Value::list({})}, ValueKind::List);
  ASSERT_TRUE(words.typed() && more.typed() && flags.typed() && days.typed());
  const std::vector<std::vector<ListCellRef>> cases = {
      {{&words, 0}, {&more, 1}, {nullptr, 0}, {&words, 1}, {&words, 3}, {&more, 0}, {&words, 2}},
      {{&words, 3}},
      {{&flags, 2}, {&flags, 1}, {&flags, 0}, {&flags, 2}},
      {{&days, 1}, {&days, 0}},
  };
  for (const auto& cells : cases) {
    const std::vector<Value> values = values_of(cells);
    SCOPED_TRACE(values.front().to_debug_string());
    const auto built = build_typed_list_column(cells);
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE(built->array->ValidateFull().ok());
    const Column want = values_to_column(values);
    EXPECT_TRUE(built->array->Equals(*want.array)) << built->array->ToString() << want.array->ToString();
    EXPECT_EQ(built->type, want.type);
  }
  EXPECT_FALSE(build_typed_list_column(std::vector<ListCellRef>{{&words, 0}, {&days, 0}}).has_value());
}

}  // namespace typed_list_column_test
}  // namespace tolv::processor
