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

}  // namespace typed_list_column_test
}  // namespace tolv::processor
