/*
 * Pins down the exact CSV text that format_csv_result returns for a list of DataChunk: quoting,
 * the header record, unreadable cells and records of unequal width. Most inputs come from
 * chunk_of, which turns columns of values into one chunk; the unreadable-cell test builds its
 * chunk by hand so that array and column type can disagree. The boolean argument switches the
 * header on.
 */
#include "core/formats/csv/csv_result_writer.h"

#include <gtest/gtest.h>

#include "core/common/columnar/arrow_vector.h"

namespace tolv {
namespace csv_result_writer_test {

// Each inner vector is a column, not a row: {{1}, {2}} makes one record with two fields.
DataChunk chunk_of(std::vector<std::vector<Value>> columns, std::vector<std::string> names = {}) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const auto& values : columns) {
    arrays.push_back(values_to_arrow(values));
    // The first value alone decides the column type. An empty column has no front() to read, so it
    // gets Any.
    types.push_back(values.empty() ? PhysicalType::Any : physical_type_of_kind(values.front().kind()));
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

TEST(CsvResultWriter, QuotesOnlyWhereNeededAndKeepsEmptyRecordsVisible) {
  struct Case {
    Value cell;
    std::string_view record;
  };
  // A lone empty or null field is expected as a quoted pair, since bare it would leave a blank
  // line. With a second field present, null stays bare, as in "1," below.
  const Case cases[] = {
      {Value::string("plain"), "plain\n"},
      {Value::string("a,b"), "\"a,b\"\n"},
      {Value::string("say \"hi\""), "\"say \"\"hi\"\"\"\n"},
      {Value::string("cr\rlf\n"), "\"cr\rlf\n\"\n"},
      {Value::string(""), "\"\"\n"},
      {Value::null(), "\"\"\n"},
      {Value::float64(2.0), "2\n"},
  };
  for (const Case& c : cases) {
    std::vector<DataChunk> chunks{chunk_of({{c.cell}})};
    EXPECT_EQ(format_csv_result(chunks, false).value(), c.record) << c.cell.to_debug_string();
  }
}

TEST(CsvResultWriter, HeaderFromFieldNamesOrNumberedAndNoneWithoutChunks) {
  std::vector<DataChunk> named{chunk_of({{Value::int64(1)}, {Value::null()}}, {"n.id", "n.x"})};
  EXPECT_EQ(format_csv_result(named, true).value(), "n.id,n.x\n1,\n");
  std::vector<DataChunk> unnamed{chunk_of({{Value::int64(1)}, {Value::int64(2)}})};
  EXPECT_EQ(format_csv_result(unnamed, true).value(), "column_0,column_1\n1,2\n");
  EXPECT_EQ(format_csv_result({}, true).value(), "");
  std::vector<DataChunk> no_columns{DataChunk()};
  EXPECT_EQ(format_csv_result(no_columns, true).value(), "");
}

TEST(CsvResultWriter, CellTheColumnTypeCannotReadIsAnEmptyField) {
  // A text array under an Int64 column type: get_value reads nothing.
  std::vector<Value> texts{Value::string("hidden")};
  std::vector<Value> numbers{Value::int64(5)};
  std::vector<DataChunk> chunks{DataChunk({values_to_arrow(texts), values_to_arrow(numbers)},
                                          {PhysicalType::Int64, PhysicalType::Int64})};
  EXPECT_EQ(format_csv_result(chunks, false).value(), ",5\n");
}

TEST(CsvResultWriter, RecordWithAnotherFieldCountFailsTheWholeText) {
  std::vector<DataChunk> chunks{chunk_of({{Value::int64(1)}}), chunk_of({{Value::int64(2)}, {Value::int64(3)}})};
  // Records count from 1 across chunks, so the second chunk's single row is record 2.
  EXPECT_EQ(format_csv_result(chunks, false).error(), "record 2 has 2 fields, but the first record has 1 fields");
}

}  // namespace csv_result_writer_test
}  // namespace tolv
