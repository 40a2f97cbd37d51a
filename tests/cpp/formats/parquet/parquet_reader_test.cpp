/*
 * Writes small Parquet files into a scratch directory, reads them back as rows and checks the
 * values or the error text. Good reads go through read, failing ones through error_of, which turns
 * the error into its text. The cases also fix which failure is reported when several apply:
 * targets are matched in their order, a missing column comes before a refused codec, and between
 * failing values the earlier row decides. Row numbers in the expected texts count within a batch
 * of 1024 rows, so changing the batch size changes them.
 */
#include "core/formats/parquet/parquet_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include <arrow/io/file.h>

#include "tests/cpp/formats/parquet/parquet_test_files.h"

namespace tolv {
namespace parquet_reader_test {

using testing::json_array;
using testing::ScratchDir;
using testing::write_arrow_parquet;

// Takes the columns by value so that tests can write them as a braced list in the call.
std::expected<std::vector<ParquetRow>, ParquetImportError> read(const std::string& path,
                                                                std::vector<ParquetColumn> columns) {
  VirtualFileSystem vfs;
  return read_parquet_file(path, vfs, columns);
}

std::string error_of(const std::string& path, std::vector<ParquetColumn> columns) {
  auto rows = read(path, std::move(columns));
  // Not fatal: if the read succeeds after all, an empty text is returned, which then also fails
  // the caller's comparison. The choice below keeps error() from being called on a result that
  // holds rows.
  EXPECT_FALSE(rows.has_value());
  return rows ? std::string() : rows.error().to_string();
}

// A JSON list of `n` entries, all `fill` except the last, which is `last`.
std::string json_list(int n, const std::string& fill, const std::string& last) {
  // For example, n = 1030 with fill "null" and last "7" gives 1029 nulls and a 7 at row 1029,
  // counted from 0. Text values must bring their own JSON quotes.
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += i + 1 == n ? last : fill;
  }
  out += ']';
  return out;
}

class ParquetReader : public ::testing::Test {
 protected:
  // Built anew for each test, so tests cannot see each other's files.
  ScratchDir dir_;
};

TEST_F(ParquetReader, MatchesColumnsByNameInTargetOrder) {
  const std::string path = dir_.file("people.parquet");
  // The file's ID column is int32 and is read as Int64 below, so this also covers widening. "name"
  // and "Name" hold different values, which shows which of them was taken.
  write_arrow_parquet(path, {"ID", "name", "extra", "Name"},
                      {json_array(arrow::int32(), "[1, 2, null]"), json_array(arrow::utf8(), R"(["a", null, "c"])"),
                       json_array(arrow::float64(), "[1, 2, 3]"), json_array(arrow::utf8(), R"(["x", "y", "z"])")});
  // Target order differs from file order; ASCII case is folded; the first of
  // two columns differing only in case wins; extra columns are ignored.
  auto rows = read(path, {{"NAME", LogicalType::String}, {"id", LogicalType::Int64}});
  // Fatal, because the rows are dereferenced below.
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  const std::vector<ParquetRow> expected = {
      {Value::string("a"), Value::int64(1)}, {Value(), Value::int64(2)}, {Value::string("c"), Value()}};
  EXPECT_EQ(*rows, expected);

  auto empty_targets = read(path, {});
  ASSERT_TRUE(empty_targets.has_value());
  // Without targets the three rows still count, each as an empty row.
  EXPECT_EQ(*empty_targets, std::vector<ParquetRow>(3));
}

TEST_F(ParquetReader, FoldsOnlyAsciiLetters) {
  const std::string path = dir_.file("fruit.parquet");
  // The two bytes are the UTF-8 form of a capital A with umlaut; the target below has the small
  // one. PFEL and pfel do fold, so the match fails on that letter alone. A hex escape takes in
  // every hex digit after it, so a name going on with A to F would need a split literal.
  write_arrow_parquet(path, {"\xC3\x84PFEL"}, {json_array(arrow::int64(), "[1]")});
  EXPECT_EQ(error_of(path, {{"\xC3\xA4pfel", LogicalType::Int64}}),
            "Column '\xC3\xA4pfel' not found in Parquet file. Available columns: [\xC3\x84PFEL]");
}

// Both targets are faulty in the last two checks, and swapping them swaps the error. Presence and
// type are therefore checked target by target, not all names first and then all types.
TEST_F(ParquetReader, ReportsTheFirstFailingTargetColumn) {
  const std::string path = dir_.file("books.parquet");
  write_arrow_parquet(path, {"id", "title"},
                      {json_array(arrow::int64(), "[1]"), json_array(arrow::utf8(), R"(["t"])")});
  EXPECT_EQ(error_of(path, {{"id", LogicalType::Int64}, {"name", LogicalType::String}}),
            "Column 'name' not found in Parquet file. Available columns: [id, title]");
  EXPECT_EQ(error_of(path, {{"id", LogicalType::Int32}, {"name", LogicalType::String}}),
            "Type mismatch for column 'id': Parquet has int64, expected Int32");
  EXPECT_EQ(error_of(path, {{"name", LogicalType::String}, {"id", LogicalType::Int32}}),
            "Column 'name' not found in Parquet file. Available columns: [id, title]");
}

// A file without rows is a good read with no rows. A file without columns can be opened too and
// fails only when a target looks for its column, with an empty list of available ones.
TEST_F(ParquetReader, FileWithoutRowsOrColumns) {
  const std::string path = dir_.file("empty.parquet");
  write_arrow_parquet(path, {"a"}, {json_array(arrow::int64(), "[]")});
  auto rows = read(path, {{"a", LogicalType::Int64}});
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());

  const std::string none = dir_.file("none.parquet");
  write_arrow_parquet(none, {}, {});
  EXPECT_EQ(error_of(none, {{"a", LogicalType::Int64}}), "Column 'a' not found in Parquet file. Available columns: []");
}

TEST_F(ParquetReader, ConversionRowsCountWithinTheirBatch) {
  const std::string path = dir_.file("spans.parquet");
  // 1030 rows: row 1029 is row 5 of the second batch of 1024.
  write_arrow_parquet(path, {"d"}, {json_array(arrow::duration(arrow::TimeUnit::SECOND), json_list(1030, "null", "7"))});
  // The row is 0 although the only value is at row 1029: it is the array's type, seconds instead
  // of microseconds, that is refused, not a value.
  EXPECT_EQ(error_of(path, {{"d", LogicalType::Interval}}),
            "Conversion error for column 'd' at row 0: expected array type duration[us] but got duration[s]");

  const std::string far = dir_.file("far.parquet");
  // The file's column is "Ts" while the error names 'ts', the spelling of the target.
  write_arrow_parquet(far, {"Ts"},
                      {json_array(arrow::timestamp(arrow::TimeUnit::MILLI), json_list(1030, "1", "9223372036854775807"))});
  // Row 1029 is reported as 1029 - 1024 = 5. The value is the largest int64, and turning
  // milliseconds into microseconds multiplies it by 1000.
  EXPECT_EQ(error_of(far, {{"ts", LogicalType::TimestampMs}}),
            "Conversion error for column 'ts' at row 5: timestamp[ms] 9223372036854775807 does not fit Timestamp "
            "microseconds");

  // Batches of 1024 rows run across row groups of 1000: file row 1500 is
  // row 476 of the second batch, not row 500 of the second row group.
  const std::string groups = dir_.file("groups.parquet");
  write_arrow_parquet(groups, {"ts"},
                      {json_array(arrow::timestamp(arrow::TimeUnit::MILLI), json_list(1501, "1", "9223372036854775807"))},
                      parquet::Compression::SNAPPY, 1000);
  // 1500 - 1024 = 476. A reader that began a new batch at each row group would report 500 here.
  EXPECT_EQ(error_of(groups, {{"ts", LogicalType::TimestampMs}}),
            "Conversion error for column 'ts' at row 476: timestamp[ms] 9223372036854775807 does not fit Timestamp "
            "microseconds");
}

// Column a fails at row 2 and column b at row 1. The error must name b although a comes first
// among the targets, so converting a whole column and stopping at its first failure would give the
// wrong answer.
TEST_F(ParquetReader, EarliestRowDecidesBetweenFailingColumns) {
  const std::string path = dir_.file("two.parquet");
  write_arrow_parquet(path, {"a", "b"},
                      {json_array(arrow::timestamp(arrow::TimeUnit::MILLI), "[1, 1, 9223372036854775807]"),
                       json_array(arrow::timestamp(arrow::TimeUnit::MILLI), "[1, 9223372036854775807, 1]")});
  EXPECT_EQ(error_of(path, {{"a", LogicalType::TimestampMs}, {"b", LogicalType::TimestampMs}}),
            "Conversion error for column 'b' at row 1: timestamp[ms] 9223372036854775807 does not fit Timestamp "
            "microseconds");
}

TEST_F(ParquetReader, RefusesZstdInAnyColumnAfterMatching) {
  const std::string path = dir_.file("zstd.parquet");
  write_arrow_parquet(path, {"a", "b"}, {json_array(arrow::int64(), "[1]"), json_array(arrow::int64(), "[2]")},
                      parquet::Compression::ZSTD);
  // The text is compared in full, so it must stay as it is even if the codec is refused in another
  // place.
  EXPECT_EQ(error_of(path, {{"a", LogicalType::Int64}}), "Parquet error: Disabled feature at compile time: zstd");
  // The file is refused for its codec as well, but the missing column is found first.
  EXPECT_EQ(error_of(path, {{"c", LogicalType::Int64}}),
            "Column 'c' not found in Parquet file. Available columns: [a, b]");
}

TEST_F(ParquetReader, ReportsOpenReadAndFormatFailures) {
  // No targets are given in this test, so no column error can come before the failure of the file.
  EXPECT_EQ(error_of(dir_.file("missing.parquet"), {}),
            "Parquet error: Cannot open file: No such file or directory (os error 2)");
  const std::string text = dir_.file("text.parquet");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // read.
  std::ofstream(text) << "not a parquet file at all";
  const std::string message = error_of(text, {});
  // Only the prefix and the word "magic" are checked, which leaves the rest of the wording free.
  EXPECT_TRUE(message.starts_with("Parquet error: ")) << message;
  EXPECT_NE(message.find("magic"), std::string::npos) << message;

  const std::string sealed = dir_.file("sealed.parquet");
  // The text ends in PARE, the mark of an encrypted footer, where a plain file ends in PAR1. It
  // must be told apart from a file that is not Parquet at all.
  std::ofstream(sealed) << "PAR1 encrypted footer follows PARE";
  EXPECT_EQ(error_of(sealed, {}), "Parquet error: Parquet file is encrypted; encrypted files are not supported");
}

TEST_F(ParquetReader, IllFormedTextInAnyColumnFailsTheRead) {
  // A text column whose bytes are not UTF-8 (the writer library does not
  // check): refused, also when no target column reads it.
  const std::string path = dir_.file("bad_text.parquet");
  arrow::BinaryBuilder raw;
  ASSERT_TRUE(raw.Append("ok", 2).ok());
  ASSERT_TRUE(raw.Append("\xFF", 1).ok());
  std::shared_ptr<arrow::Array> raw_array;
  ASSERT_TRUE(raw.Finish(&raw_array).ok());
  // The view relabels the binary array as utf8 without checking its bytes, which is how 0xFF gets
  // into a text column.
  auto text = raw_array->View(arrow::utf8());
  ASSERT_TRUE(text.ok());
  write_arrow_parquet(path, {"s", "n"}, {*text, json_array(arrow::int64(), "[1, 2]")});
  // Once with the bad column as the target and once with only its neighbour, which is well-formed
  // by itself.
  for (const auto& targets : {std::vector<ParquetColumn>{{"s", LogicalType::String}},
                              std::vector<ParquetColumn>{{"n", LogicalType::Int64}}}) {
    const std::string message = error_of(path, targets);
    EXPECT_TRUE(message.starts_with("Parquet error: ")) << message;
    EXPECT_NE(message.find("UTF8"), std::string::npos) << message;
  }
}

TEST_F(ParquetReader, IllFormedFieldNameFailsTheRead) {
  // A struct field name becomes a Struct value's name, which must be UTF-8
  // like any text (its JSON form could not be read back otherwise); the
  // writer library stores the bytes as given. Refused whichever column is
  // read, also for a name nested deeper.
  const std::string path = dir_.file("bad_name.parquet");
  // Only the second field's name is ill-formed; the values of both fields are plain integers.
  const arrow::FieldVector fields = {arrow::field("ok", arrow::int64()), arrow::field("\xFF", arrow::int64())};
  auto bad = arrow::StructArray::Make({json_array(arrow::int64(), "[1]"), json_array(arrow::int64(), "[2]")}, fields);
  ASSERT_TRUE(bad.ok()) << bad.status().ToString();
  auto ids = json_array(arrow::int64(), "[1]");
  write_arrow_parquet(path, {"n", "s"}, {ids, *bad});
  for (const auto& targets : {std::vector<ParquetColumn>{{"s", LogicalType::Struct}},
                              std::vector<ParquetColumn>{{"n", LogicalType::Int64}}}) {
    // Column 1 counts from 0 in the file's order, so it is "s" in both rounds, also when "n" is
    // the one being read.
    EXPECT_EQ(error_of(path, targets), "Parquet error: In column 1: Invalid: Invalid UTF8 sequence in a field name");
  }
  const std::string deep = dir_.file("deep_name.parquet");
  // The list column holds a single null, so there is no struct value at all. The name has to be
  // found in the column's type, below the list, and not while values are converted.
  write_arrow_parquet(deep, {"n", "l"}, {ids, json_array(arrow::list(arrow::struct_(fields)), "[null]")});
  EXPECT_EQ(error_of(deep, {{"n", LogicalType::Int64}}),
            "Parquet error: In column 1: Invalid: Invalid UTF8 sequence in a field name");
}

// ZSTD is left out because the reader refuses it.
TEST_F(ParquetReader, ReadsEveryCodecItSupports) {
  for (auto codec : {parquet::Compression::UNCOMPRESSED, parquet::Compression::SNAPPY, parquet::Compression::GZIP,
                     parquet::Compression::BROTLI, parquet::Compression::LZ4}) {
    const std::string path = dir_.file("codec.parquet");
    // Each round writes over the file of the round before, so the name can stay the same.
    write_arrow_parquet(path, {"s"}, {json_array(arrow::utf8(), R"(["x", null, "z"])")}, codec);
    auto rows = read(path, {{"s", LogicalType::String}});
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    EXPECT_EQ(rows->size(), 3u);
    // The last value sits behind a null, so a reader that lost count of the nulls would not find
    // "z" here.
    EXPECT_EQ((*rows)[2][0], Value::string("z"));
  }
}

}  // namespace parquet_reader_test
}  // namespace tolv
