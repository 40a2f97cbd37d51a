// append_array_values reads every entry as array_value_at does.
#include "core/common/columnar/array_values.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/common/columnar/arrow_vector.h"

namespace tolv {
namespace array_values_test {

// Each row of the table becomes one Arrow array, and every run that ends at the end of that array
// is read twice, in one call and entry by entry. Nulls sit at the front, middle or end of the
// columns, and the last column holds nothing else.
TEST(AppendArrayValues, ReadsEachEntryAsArrayValueAt) {
  const std::vector<std::vector<Value>> columns = {
      {Value::boolean(true), Value(), Value::boolean(false)},
      {Value::int64(-3), Value(), Value::int64(INT64_MAX)},
      {Value::int32(7), Value::int32(-1), Value()},
      {Value::int16(7), Value()},
      {Value::int8(-7), Value()},
      {Value::uint64(UINT64_MAX), Value()},
      {Value::uint32(7), Value()},
      {Value::uint16(7), Value()},
      {Value::uint8(7), Value()},
      {Value::float64(1.5), Value(), Value::float64(-0.0)},
      {Value::float32(2.5f), Value()},
      {Value::string(""), Value(), Value::string("a longer text than fits inline")},
      {Value::date(-1), Value()},
      {Value::timestamp(5), Value::timestamp(-5)},
      {Value::timestamp_tz(5), Value()},
      {Value::timestamp_ns(5), Value()},
      {Value::timestamp_ms(5), Value()},
      {Value::timestamp_sec(5), Value()},
      {Value::interval(1, 2, 3), Value()},
      {Value::blob({1, 2}), Value()},
      {Value::list({Value::int64(1), Value()}), Value()},
      {Value::int128(Int128{5}), Value()},
      {Value(), Value()},
  };
  for (const auto& values : columns) {
    const auto array = values_to_arrow(values);
    // Whole arrays, a slice, and a run that starts inside the array.
    for (const auto& source : {array, array->Slice(1)}) {
      // The bound is inclusive, so the last pass asks for zero entries at offset == length, which
      // must append nothing and not throw. The slice has a non-zero offset of its own: entry 0 of
      // Slice(1) is entry 1 of the array.
      for (int64_t offset = 0; offset <= source->length(); ++offset) {
        // The entry already in the output shows that the call appends after existing contents
        // instead of replacing them.
        std::vector<Value> got = {Value::string("kept")};
        append_array_values(*source, offset, source->length() - offset, got);
        std::vector<Value> want = {Value::string("kept")};
        // array_value_at gives no value for a null entry, while the appended run holds a null
        // Value there, so value_or makes the two comparable.
        for (int64_t r = offset; r < source->length(); ++r) want.push_back(array_value_at(*source, r).value_or(Value()));
        EXPECT_EQ(got, want) << array->type()->ToString() << " from " << offset;
      }
    }
  }
  std::vector<Value> out;
  // columns[1] has three entries, so offset 2 with count 2 would end at 4 and must throw.
  EXPECT_THROW(append_array_values(*values_to_arrow(columns[1]), 2, 2, out), std::out_of_range);
}

}  // namespace array_values_test
}  // namespace tolv
