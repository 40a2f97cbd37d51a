// The spill-line form of rows feeds Arrow builders: rows written as JSON,
// read back, and their cells appended column by column.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/common/json/value_json.h"

namespace tolv {
namespace value_arrow_test {

// Each column has a null in a different row or next to a value that is easily confused with one,
// such as the empty string. The numbers test the JSON text form: the smallest int64 must not pass
// through a double, and -1e16 must come back as a double although it is a whole number.
TEST(ValueArrow, RowsReadFromJsonFillArrowColumns) {
  std::vector<std::vector<Value>> rows = {
      {Value::int64(1), Value::string("a\xC3\xA9"), Value::float64(0.5)},
      {Value::null(), Value::string(""), Value::float64(-1e16)},
      {Value::int64(std::numeric_limits<int64_t>::min()), Value::null(), Value::null()},
  };
  std::string lines;
  for (const auto& row : rows) {
    serialize_value_row(row, lines);
    lines += '\n';
  }

  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  arrow::DoubleBuilder scores;
  size_t start = 0;
  while (start < lines.size()) {
    // Every row was written with a newline after it, so find always succeeds here. This depends on
    // a serialized row never containing a raw newline.
    size_t end = lines.find('\n', start);
    auto row = parse_value_row(std::string_view(lines).substr(start, end - start));
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // parsed row.
    ASSERT_TRUE(row.has_value()) << row.error().to_string();
    ASSERT_EQ(row->size(), 3u);
    const auto& r = *row;
    // The accessors fit only their own kind, so null is tested first and goes to the builder as a
    // null entry.
    ASSERT_TRUE((r[0].is_null() ? ids.AppendNull() : ids.Append(r[0].as_int64())).ok());
    ASSERT_TRUE((r[1].is_null() ? names.AppendNull() : names.Append(r[1].as_string())).ok());
    ASSERT_TRUE((r[2].is_null() ? scores.AppendNull() : scores.Append(r[2].as_double())).ok());
    start = end + 1;
  }
  auto id_array = std::static_pointer_cast<arrow::Int64Array>(ids.Finish().ValueOrDie());
  auto name_array = std::static_pointer_cast<arrow::StringArray>(names.Finish().ValueOrDie());
  auto score_array = std::static_pointer_cast<arrow::DoubleArray>(scores.Finish().ValueOrDie());
  ASSERT_TRUE(id_array->ValidateFull().ok());
  ASSERT_TRUE(name_array->ValidateFull().ok());  // includes UTF-8 validation
  EXPECT_EQ(id_array->length(), 3);
  EXPECT_EQ(id_array->null_count(), 1);
  EXPECT_EQ(id_array->Value(0), 1);
  EXPECT_EQ(id_array->Value(2), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(name_array->GetString(0), "a\xC3\xA9");
  EXPECT_TRUE(name_array->IsValid(1));
  EXPECT_EQ(name_array->GetString(1), "");
  EXPECT_TRUE(name_array->IsNull(2));
  EXPECT_EQ(score_array->Value(1), -1e16);
  EXPECT_EQ(score_array->null_count(), 1);
}

}  // namespace value_arrow_test
}  // namespace tolv
