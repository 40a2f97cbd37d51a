// The column-wise CSV read against the row read: same values, same errors,
// with and without a worker pool, over one block and over several.
#include "core/formats/csv/columns/csv_column_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/formats/csv/csv_reader.h"

namespace tolv {
namespace csv_column_reader_test {

// Serves bytes from memory through the ReadableFile interface and can raise a read error at a
// chosen offset. It borrows the bytes from the MemoryFileSystem that opened it, so that object has
// to stay alive while the file is in use.
class MemoryFile final : public ReadableFile {
 public:
  MemoryFile(const std::string& bytes, std::optional<size_t> fail_at) : bytes_(bytes), fail_at_(fail_at) {}
  std::expected<size_t, IoError> read(std::span<std::byte> buffer) override {
    // The failure is raised only once the position has reached the limit, and the count below is
    // cut to stop there. With a limit of 4 on "a\n1\n2\n", the first read hands out up to four
    // bytes and a later one fails, so the reader meets an error after good data.
    if (fail_at_ && pos_ >= *fail_at_) return std::unexpected(IoError::other("device went away"));
    // At the end of the bytes this gives 0, which is how a caller learns that the file is
    // finished.
    size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    if (fail_at_) n = std::min(n, *fail_at_ - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::expected<uint64_t, IoError> seek(int64_t, SeekOrigin) override { return std::unexpected(IoError::other("no seek")); }
  std::expected<uint64_t, IoError> position() override { return pos_; }

 private:
  // Held by reference, so opening a file does not copy the content, which runs to several batches
  // in the larger tests.
  const std::string& bytes_;
  std::optional<size_t> fail_at_;
  size_t pos_ = 0;
};

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem(std::string bytes, std::optional<size_t> fail_at) : bytes_(std::move(bytes)), fail_at_(fail_at) {}
  bool can_handle(std::string_view path) const override { return path.starts_with("mem:"); }
  // The path is ignored and a new file starting at position 0 is returned, so one registered file
  // system can serve the row read and both column reads of the same content.
  std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view) const override {
    return std::make_unique<MemoryFile>(bytes_, fail_at_);
  }

 private:
  std::string bytes_;
  std::optional<size_t> fail_at_;
};

std::vector<CsvColumn> columns(std::initializer_list<LogicalType> types) {
  std::vector<CsvColumn> out;
  // The name is built from the size before the push, giving c0, c1 and so on. The expected error
  // texts below contain these names.
  for (LogicalType t : types) out.push_back({fmt::format("c{}", out.size()), t});
  return out;
}

CsvReadOptions no_header() {
  CsvReadOptions o;
  o.has_header = false;
  return o;
}

// Each row as its values' debug texts joined by '|'.
std::vector<std::string> debug_texts(const std::vector<std::vector<Value>>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (const Value& v : row) line += v.to_debug_string() + "|";
    out.push_back(std::move(line));
  }
  return out;
}

// The outcome of a read as text: every row's values in debug notation, or
// the error's display text.
struct Outcome {
  std::vector<std::vector<Value>> rows;
  std::string error;
  size_t batches = 0;
};

Outcome by_rows(const VirtualFileSystem& vfs, const std::string& path, const std::vector<CsvColumn>& cols,
                const CsvReadOptions& options) {
  auto rows = read_csv_file(path, vfs, cols, options);
  // A failed read leaves the rows empty, and by_columns has to bring its outcome to the same form
  // before the two can be compared.
  if (!rows) return {{}, rows.error().to_string()};
  return {std::move(*rows), {}};
}

Outcome by_columns(const VirtualFileSystem& vfs, const std::string& path, const std::vector<CsvColumn>& cols,
                   const CsvReadOptions& options, WorkerPool* pool) {
  Outcome out;
  // The sink turns each column batch back into rows, appending them in the order in which batches
  // arrive. Any reordering of batches therefore shows up as a difference from the row read.
  auto result = read_csv_columns(path, vfs, cols, options, [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
    ++out.batches;
    // EXPECT is used because the ASSERT macros return without a value, which does not compile in a
    // lambda that returns std::expected.
    EXPECT_EQ(batch.columns.size(), cols.size());
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      std::vector<Value>& row = out.rows.emplace_back();
      for (const auto& array : batch.columns) {
        EXPECT_EQ(array->length(), batch.num_rows);
        // If no value can be taken from the array, a default Value fills the place, so the row
        // keeps its width and the comparison can go on.
        row.push_back(array_value_at(*array, r).value_or(Value()));
      }
    }
    return {};
  }, pool);
  if (!result) {
    // Batches may have reached the sink before the fault was found. They are dropped because the
    // row read returns no rows at all on an error.
    out.rows.clear();
    // The sink above never fails, so the error has to be the import alternative; std::get would
    // throw on the other one.
    out.error = std::get<CsvImportError>(result.error()).to_string();
  }
  return out;
}

// Reads `content` both ways (without a pool and with one) and expects the
// same outcome; returns it.
Outcome expect_same(const std::string& content, const std::vector<CsvColumn>& cols, const CsvReadOptions& options = {},
                    std::optional<size_t> fail_at = std::nullopt) {
  // Static, so all calls share one pool instead of starting and stopping workers for every small
  // input.
  static WorkerPool pool(4);
  VirtualFileSystem vfs;
  vfs.register_handler(std::make_unique<MemoryFileSystem>(content, fail_at));
  const Outcome rows = by_rows(vfs, "mem:x.csv", cols, options);
  // The cast gives both list entries the type WorkerPool*; a bare nullptr next to &pool would
  // leave the list without a common type to deduce.
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
    const Outcome batches = by_columns(vfs, "mem:x.csv", cols, options, p);
    // The message is cut to 200 bytes because some contents hold several batches of rows.
    EXPECT_EQ(batches.error, rows.error) << content.substr(0, 200);
    // Texts are compared instead of values because a floating-point NaN is unequal to itself, and
    // the data contains "nan".
    EXPECT_EQ(debug_texts(batches.rows), debug_texts(rows.rows)) << content.substr(0, 200);
  }
  return rows;
}

TEST(CsvColumnReader, ValuesOfEveryTypeMatchTheRowRead) {
  using LT = LogicalType;
  // The order of the 27 types fixes the order of the fields in the records below. Inserting a type
  // means adding a field to every record at the same place and checking the index used at the end
  // of the test.
  const auto cols = columns({LT::Bool, LT::Int64, LT::Int32, LT::Int16, LT::Int8, LT::UInt64, LT::UInt32, LT::UInt16,
                             LT::UInt8, LT::Double, LT::Float, LT::Date, LT::Timestamp, LT::TimestampMs,
                             LT::TimestampSec, LT::TimestampNs, LT::TimestampTz, LT::Interval, LT::Blob, LT::List,
                             LT::Map, LT::Struct, LT::String, LT::Json, LT::Int128, LT::Uuid, LT::Serial});
  // The header needs one name per column, but the names are free: the columns are matched by
  // position, so "x" can be repeated.
  const std::string header = [&] {
    std::string h;
    for (size_t i = 0; i < cols.size(); ++i) h += i ? ",x" : "x";
    return h + "\n";
  }();
  // The first record mostly holds limits and ordinary literals, the second mixes nulls written as
  // empty, blank or "null" with nan, -inf and short dates, and the third has zeros, early dates
  // and malformed blob and struct texts that must still be accepted.
  const std::string rows =
      "TRUE,-9223372036854775808,2147483647,-32768,127,18446744073709551615,0,65535,255,1e308,3.5,2024-02-29,"
      "2024-01-02 03:04:05.123456,2024-01-02 03:04:05.5,1969-12-31 23:59:59.5,2262-04-11,1970-01-01 00:00:01,"
      "1 year 2 days,\\x41b,\"[1, 2]\",\"{a=1}\",\"{x: 1}\", text ,\"{\"\"k\"\": 1}\",170141183460469231731687303715884105727,"
      "abc,42\n"
      "no,null,,NULL, ,,,,,nan,-inf,1-1-1,2024-01-02,2024-01-02,2024-01-02,2024-01-02,2024-01-02,,,,,,,,,,\n"
      "yes,0,0,0,0,0,0,0,0,-0.0,1e-50,0001-01-01,1900-01-01 00:00,1900-01-01 00:00,1900-01-01 00:00,"
      "1900-01-01 00:00,1900-01-01 00:00,3 hours,\\xZZ,[],{},{x: },\xC3\xA9t\xC3\xA9,null,-1,x,-1\n";
  const Outcome out = expect_same(header + rows, cols);
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.rows.size(), 3u);
  // The kinds that leave the declared ones: TIMESTAMP_MS holds microseconds.
  EXPECT_EQ(out.rows[0][13].kind(), ValueKind::Timestamp);
}

// Records copied into blocks keep their unescaped fields.
TEST(CsvColumnReader, QuotedAndEscapedFields) {
  // The inputs cover delimiters and line breaks inside quotes, both ways of escaping, mixed line
  // ends and a byte order mark. The unclosed quotes must give the same error both ways. The mark
  // is a literal of its own because its last hex escape would otherwise swallow the following "1".
  for (const std::string content : {"\"a,b\",\"x\ny\"\n", "\"say \"\"hi\"\"\",2\n", "\"a\\\"b\",2\n",
                                    "a\\\"b,2\n", "\"ab\"cd,2\n", "1,2\r3,4\r\n5,6\n7,8", "1,\n,2\n",
                                    "1,\"unclosed\n2,3\n", "\xEF\xBB\xBF" "1,2\n", "\"\\"}) {
    expect_same(content, columns({LogicalType::String, LogicalType::String}), no_header());
  }
}

TEST(CsvColumnReader, NullOptionAndBoolWords) {
  CsvReadOptions options = no_header();
  options.null_string = "NA";
  // The null text is matched after trimming and with its case, so in the first record "NA" and "
  // NA " are null while "na" stays a string. In the second record it stands in the third column,
  // after real values in the first two.
  expect_same("NA, NA ,na,t\n1,x,NA,F\n", columns({LogicalType::Int64, LogicalType::String, LogicalType::String,
                                                   LogicalType::Bool}), options);
  // Non-ASCII and long words go through the full lower-casing.
  expect_same("TRUE\nfalse\nYeS\n\xC3\x84\n", columns({LogicalType::Bool}), no_header());
  expect_same("truee\n", columns({LogicalType::Bool}), no_header());
}

TEST(CsvColumnReader, ErrorsMatchTheRowRead) {
  using LT = LogicalType;
  struct Case {
    std::string content;
    std::vector<CsvColumn> cols;
    bool header = true;
  };
  // The order of faults is what a column-wise read can get wrong. In "1,x\ny,2\n", converting
  // column 0 first meets "y" in record 2, yet the error to report is "x" in column 1 of record 1.
  // A short record takes part in the same order: "x" in record 1 comes before the missing field of
  // record 2.
  const std::vector<Case> cases = {
      {"", columns({LT::String, LT::String})},
      {"x,y,z\n\xFF\n", columns({LT::String, LT::String})},
      {"a,b,c\n1,2,3\n4,5\n", columns({LT::Int64, LT::Int64, LT::Int64})},
      {"a,b\n4_2,x\n", columns({LT::Int64, LT::String})},
      {"1,Maybe\n", columns({LT::Int64, LT::Bool}), false},
      // The first fault by record, then by column.
      {"x,1\n1\n", columns({LT::Int64, LT::Int64}), false},
      {"1,2\nx\n", columns({LT::Int64, LT::Int64}), false},
      {"1,x\ny,2\n", columns({LT::Int64, LT::Int64}), false},
      {"1,x\n2,y\n", columns({LT::Int64, LT::Date}), false},
      {"a,b\nok,\xC3\x28\n", columns({LT::String, LT::String})},
      {"a,\xE2\x82\n", columns({LT::String, LT::String})},
      // One failure per converted type.
      {"300\n", columns({LT::UInt8}), false},
      {"-1\n", columns({LT::UInt64}), false},
      {"1.5.5\n", columns({LT::Double}), false},
      {"abc\n", columns({LT::Float}), false},
      {"2024-13-01\n", columns({LT::Date}), false},
      {"2024-01-01 xx\n", columns({LT::Timestamp}), false},
      {"yesterday\n", columns({LT::TimestampSec}), false},
      {"2262-04-12\n", columns({LT::TimestampNs}), false},
      {"many years\n", columns({LT::Interval}), false},
  };
  for (const Case& c : cases) {
    CsvReadOptions options;
    options.has_header = c.header;
    const Outcome out = expect_same(c.content, c.cols, options);
    // Without this check, a case that both reads accept would pass as an agreement.
    EXPECT_NE(out.error, "") << c.content;
  }
}

TEST(CsvColumnReader, IoFailures) {
  VirtualFileSystem vfs;
  // The parent directory does not exist either, and the path lacks the "mem:" prefix, so the open
  // goes to the real file system.
  const std::string missing = (std::filesystem::temp_directory_path() / "tolv-no-such-dir" / "x.csv").string();
  auto result = read_csv_columns(missing, vfs, columns({LogicalType::String}), {}, [](ColumnBatch&&) {
    return std::expected<void, ColumnSinkError>{};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(std::get<CsvImportError>(result.error()).to_string(), "IO error: No such file or directory (os error 2)");
  // The limit of 4 falls after "a\n1\n", so the header and one record can be read first. The limit
  // of 0 in the next check fails before the header is complete.
  EXPECT_NE(expect_same("a\n1\n2\n", columns({LogicalType::String}), {}, 4).error, "");
  EXPECT_NE(expect_same("a\n1\n", columns({LogicalType::String}), {}, 0).error, "");
}

// Files of several batches: the order is kept and the first error by record
// wins also when a later block's conversion finishes first.
TEST(CsvColumnReader, ManyBatchesKeepOrderAndTheFirstError) {
  const auto cols = columns({LogicalType::Int64, LogicalType::String, LogicalType::Double});
  std::string content = "a,b,c\n";
  // Three full batches and 17 more rows, so the last batch is a partial one.
  const int64_t n = 3 * kCsvBatchRows + 17;
  for (int64_t i = 0; i < n; ++i) content += fmt::format("{},s{},{}\n", i, i % 7, i * 0.5);
  const Outcome ok = expect_same(content, cols);
  EXPECT_EQ(ok.rows.size(), static_cast<size_t>(n));

  // A bad field in block 2 and a short record in block 4: the field wins.
  std::string bad = content;
  // The leading line break ties the number to the first field of a record; without it the digits
  // could match inside another number. The replacement starts one byte later and is one byte
  // shorter, so the line break stays and only the number and its comma become "oops,".
  const std::string marker = fmt::format("\n{},", 2 * kCsvBatchRows + 5);
  bad.replace(bad.find(marker) + 1, marker.size() - 1, "oops,");
  // One field where three are expected, placed after all the good rows and so well behind the bad
  // field.
  bad += "short\n";
  const Outcome failed = expect_same(bad, cols);
  EXPECT_EQ(failed.error, fmt::format("Type coercion error at line {}, column 0 ('c0'): cannot coerce 'oops' to "
                                      "INT64: cannot parse 'oops' as INT64",
                                      2 * kCsvBatchRows + 5 + 2));

  // A sink error stops the read after the batch that raised it.
  static WorkerPool pool(4);
  VirtualFileSystem vfs;
  vfs.register_handler(std::make_unique<MemoryFileSystem>(content, std::nullopt));
  size_t seen = 0;
  auto stopped = read_csv_columns("mem:x", vfs, cols, {}, [&](ColumnBatch&&) -> std::expected<void, ColumnSinkError> {
    // The second call refuses its batch although the content has more to deliver. The count must
    // still be 2 at the end, which shows that the sink is not called again after its error.
    if (++seen == 2) return std::unexpected(ColumnSinkError{"full"});
    return {};
  }, &pool);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(std::get<ColumnSinkError>(stopped.error()).message, "full");
  EXPECT_EQ(seen, 2u);
}

// Union columns built straight from their texts, over several blocks:
// the NULL option's text, members first chosen in a later block, and the
// first refused field by record, then by column.
TEST(CsvColumnReader, UnionColumnsMatchTheRowRead) {
  std::vector<CsvColumn> cols = columns({LogicalType::Int64, LogicalType::Union, LogicalType::Union});
  // LogicalType::Union says nothing about the members, so the full type is attached to the column.
  // The members' order is part of the type's text and appears in the expected error below.
  cols[1].declared = std::make_shared<const ColumnType>(*parse_column_type("UNION(b BOOL, i INT64, s STRING)"));
  cols[2].declared = std::make_shared<const ColumnType>(*parse_column_type("UNION(i INT64, d DOUBLE)"));
  CsvReadOptions options;
  options.null_string = "NA";
  // The words repeat every eight rows. The fourth is CSV quoting for the three characters "5" with
  // their quotes kept, so quoted and plain numbers are both offered to the members.
  const std::vector<std::string> words = {"t", "NA", " 12 ", "\"\"\"5\"\"\"", "x", "", "null", "1e3"};
  std::string content = "a,b,c\n";
  const int64_t n = kCsvBatchRows + 40;
  for (int64_t i = 0; i < n; ++i) {
    // The third column is null throughout the first batch and the first three rows of the next.
    // After that, rows not divisible by 4 hold a fraction such as 7.5, which INT64 cannot take, so
    // DOUBLE is first chosen in the second batch.
    const std::string late = i < kCsvBatchRows + 3 || i % 4 == 0 ? "NA" : fmt::format("{}.5", i);
    content += fmt::format("{},{},{}\n", i, words[static_cast<size_t>(i) % words.size()], late);
  }
  const Outcome ok = expect_same(content, cols, options);
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(ok.rows.size(), static_cast<size_t>(n));

  // Returns a copy of the content with one field replaced. The search lands just behind the row
  // number, at column 1, and the loop skips one comma per further column. It works for columns
  // from 1 up, and only because no field here contains a comma or line break.
  auto refuse = [&](int64_t row, size_t column, std::string_view text) {
    std::string bad = content;
    const std::string marker = fmt::format("\n{},", row);
    size_t at = bad.find(marker) + marker.size();
    for (size_t c = 1; c < column; ++c) at = bad.find(',', at) + 1;
    const size_t end = bad.find_first_of(",\n", at);
    bad.replace(at, end - at, text);
    return bad;
  };
  const Outcome late = expect_same(refuse(kCsvBatchRows + 9, 2, "word"), cols, options);
  EXPECT_EQ(late.error, fmt::format("Type coercion error at line {}, column 2 ('c2'): cannot coerce 'word' to "
                                    "UNION(i INT64, d DOUBLE): no member type reads the text",
                                    kCsvBatchRows + 11));
  std::string both = refuse(kCsvBatchRows + 9, 2, "word");
  // Only the digits of the row number are replaced, so the same record now has faults in columns 0
  // and 2 and the lower column has to be reported.
  both.replace(both.find(fmt::format("\n{},", kCsvBatchRows + 9)) + 1, std::to_string(kCsvBatchRows + 9).size(), "x");
  EXPECT_NE(expect_same(both, cols, options).error.find("column 0"), std::string::npos);
}

TEST(CsvColumnReader, ColumnTypesFollowTheValueKinds) {
  VirtualFileSystem vfs;
  // The trailing comma leaves the fourth field empty, so the Blob column holds nothing but a null.
  vfs.register_handler(std::make_unique<MemoryFileSystem>("1,2024-01-01,x,\n", std::nullopt));
  const auto cols = columns({LogicalType::Int16, LogicalType::TimestampNs, LogicalType::Uuid, LogicalType::Blob});
  std::vector<std::shared_ptr<arrow::DataType>> types;
  auto result = read_csv_columns("mem:x", vfs, cols, no_header(), [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
    // Types are appended for every batch, so the later size check of 4 also shows that the single
    // record arrived in one batch.
    for (const auto& a : batch.columns) types.push_back(a->type());
    return {};
  });
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(types.size(), 4u);
  EXPECT_TRUE(types[0]->Equals(*arrow_type_of_kind(ValueKind::Int16)));
  EXPECT_TRUE(types[1]->Equals(*arrow_type_of_kind(ValueKind::TimestampNs)));
  // A Uuid column is carried as strings, which is why the field "x" is accepted.
  EXPECT_TRUE(types[2]->Equals(*arrow_type_of_kind(ValueKind::String)));
  EXPECT_TRUE(types[3]->Equals(*arrow_type_of_kind(ValueKind::Blob)));  // all null, still typed
}

}  // namespace csv_column_reader_test
}  // namespace tolv
