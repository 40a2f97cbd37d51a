// The column-wise Parquet read against the row read: same values, same
// errors, with and without a worker pool, over one row group and several.
#include "core/formats/parquet/parquet_column_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <arrow/io/file.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"
#include "tests/cpp/formats/parquet/parquet_test_files.h"

namespace tolv {
namespace parquet_column_reader_test {

using testing::json_array;
using testing::ScratchDir;
using testing::write_arrow_parquet;

// Each row as its values' debug texts joined by '|'.
std::vector<std::string> debug_texts(const std::vector<ParquetRow>& rows) {
  // Every value is followed by '|', so a row without values becomes an empty string. Two reads
  // without target columns therefore still compare by their number of rows.
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (const Value& v : row) line += v.to_debug_string() + "|";
    out.push_back(std::move(line));
  }
  return out;
}

// What one read gave: the rows of a good read with an empty error, or the error's text with no
// rows. Both helpers below keep to this, so outcomes can be compared field by field.
struct Outcome {
  std::vector<ParquetRow> rows;
  std::string error;
};

// The reference side of each comparison: the whole file as rows, through a file system without
// registered handlers.
Outcome by_rows(const std::string& path, const std::vector<ParquetColumn>& columns) {
  VirtualFileSystem vfs;
  auto rows = read_parquet_file(path, vfs, columns);
  if (!rows) return {{}, rows.error().to_string()};
  return {std::move(*rows), {}};
}

// Rebuilds rows from the batches, so that they can be held against the row read. A null pool asks
// for the read without workers.
Outcome by_columns(const std::string& path, const std::vector<ParquetColumn>& columns, WorkerPool* pool) {
  VirtualFileSystem vfs;
  Outcome out;
  // The return type is spelled out because `return {}` alone gives the lambda nothing to deduce it
  // from.
  auto result = read_parquet_columns(path, vfs, columns, [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
    EXPECT_EQ(batch.columns.size(), columns.size());
    // The loop runs on num_rows and not on an array's length: without target columns a batch has
    // no arrays, yet each of its rows must still appear as an empty row.
    for (int64_t r = 0; r < batch.num_rows; ++r) {
      ParquetRow& row = out.rows.emplace_back();
      // A value that cannot be taken from the array is put down as null, which shows as a
      // difference wherever the row read has a value.
      for (const auto& array : batch.columns) row.push_back(array_value_at(*array, r).value_or(Value()));
    }
    return {};
  }, pool);
  if (!result) {
    // Batches handed over before the failure have already filled out.rows, while the failed row
    // read has none. Without the clear, a failure in a later batch would look like a difference in
    // the rows.
    out.rows.clear();
    // The sink above does not refuse a batch, so the error is taken to be an import error;
    // std::get would throw on the other alternative.
    out.error = std::get<ParquetImportError>(result.error()).to_string();
  }
  return out;
}

// Reads the file once by rows and twice by columns, without and with the pool, and expects equal
// errors and rows. It says nothing about whether the read should succeed: two equal failures pass,
// so callers that care check the returned outcome, which is the one of the row read.
Outcome expect_same(const std::string& path, const std::vector<ParquetColumn>& columns) {
  // Static, so all the tests that come through here share one pool instead of building one per
  // file.
  static WorkerPool pool(4);
  const Outcome rows = by_rows(path, columns);
  // The cast gives both list entries one type; a bare nullptr beside &pool would leave the loop's
  // list without a common type.
  for (WorkerPool* p : {static_cast<WorkerPool*>(nullptr), &pool}) {
    const Outcome batches = by_columns(path, columns, p);
    EXPECT_EQ(batches.error, rows.error) << path;
    EXPECT_EQ(debug_texts(batches.rows), debug_texts(rows.rows)) << path;
  }
  return rows;
}

// A JSON list of `n` entries, all `fill` except the last, which is `last`.
std::string json_list(int n, const std::string& fill, const std::string& last) {
  // For example, n = 3 with fill "1" and last "2" gives "[1,1,2]". With n = 1 the fill is unused,
  // and n = 0 gives "[]". Text values must bring their own JSON quotes.
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += i + 1 == n ? last : fill;
  }
  return out + "]";
}

class ParquetColumnReader : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so file names need to differ only
  // within one test.
  ScratchDir dir_;
};

// Writes one single-column file for each pair of Arrow type and target, and lets expect_same
// compare the reads. A conversion added to the reader gets its line in this table.
TEST_F(ParquetColumnReader, ValuesOfEveryConversionMatchTheRowRead) {
  using LT = LogicalType;
  namespace a = arrow;
  struct Case {
    std::shared_ptr<a::DataType> type;
    std::string json;
    LT target;
  };
  // The values lean to the edges: the smallest signed integers, the largest unsigned ones,
  // negative zero, empty text and empty lists, and columns of nulls only. The nanosecond values
  // 1999 and -1999 are not whole microseconds, so a difference in rounding, also below zero, would
  // show.
  const std::vector<Case> cases = {
      {a::int64(), "[1, null, -9223372036854775808]", LT::Int64},
      {a::int64(), "[7, null]", LT::Serial},
      {a::int8(), "[1, null, -128]", LT::Int64},
      {a::int16(), "[1, null, -32768]", LT::Int32},
      {a::int8(), "[5]", LT::Int8},
      {a::uint8(), "[255, null]", LT::UInt64},
      {a::uint32(), "[4294967295]", LT::UInt32},
      {a::float32(), "[1.5, null, -0.0]", LT::Double},
      {a::float64(), "[1e308, null]", LT::Double},
      {a::float32(), "[2.5]", LT::Float},
      {a::boolean(), "[true, false, null]", LT::Bool},
      {a::date32(), "[0, null, -719162]", LT::Date},
      {a::date64(), "[86400000, -1]", LT::Date},
      {a::timestamp(a::TimeUnit::MICRO), "[1, null]", LT::Timestamp},
      {a::timestamp(a::TimeUnit::MICRO, "Europe/Paris"), "[1, null]", LT::Timestamp},
      {a::timestamp(a::TimeUnit::MILLI), "[1, -1]", LT::TimestampMs},
      {a::timestamp(a::TimeUnit::NANO), "[1999, -1999]", LT::TimestampNs},
      {a::timestamp(a::TimeUnit::NANO, "UTC"), "[1999, null]", LT::TimestampTz},
      {a::timestamp(a::TimeUnit::MICRO, "Asia/Tokyo"), "[5]", LT::TimestampTz},
      {a::duration(a::TimeUnit::MICRO), "[5, null]", LT::Interval},
      {a::utf8(), R"(["x", null, ""])", LT::String},
      {a::int64(), "[42, null]", LT::String},
      {a::float64(), "[2.5]", LT::String},
      {a::binary(), R"(["ab", null])", LT::Blob},
      {a::list(a::int32()), "[[1, null], null, []]", LT::List},
      {a::list(a::utf8()), R"([["a", null], null])", LT::List},
      {a::list(a::date32()), "[[1, null], []]", LT::List},  // elements become text
      {a::struct_({a::field("k", a::int64())}), R"([{"k": 1}, null])", LT::Struct},
      {a::map(a::utf8(), a::int64()), R"([[["a", 1]], null])", LT::Map},
      {a::utf8(), "[null, null]", LT::String},
      {a::duration(a::TimeUnit::MICRO), "[null]", LT::Interval},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir_.file("case" + std::to_string(i) + ".parquet");
    write_arrow_parquet(path, {"v"}, {json_array(cases[i].type, cases[i].json)});
    const Outcome out = expect_same(path, {{"v", cases[i].target}});
    // Needed beside expect_same, which would also pass if both reads refused the conversion with
    // the same text.
    EXPECT_EQ(out.error, "") << i;
  }
}

// Checks the types of the arrays handed to the sink, which a comparison of values does not look
// at: an array has the type of its target's kind, not the one stored in the file.
TEST_F(ParquetColumnReader, ColumnsHaveTheTypesOfTheirKinds) {
  const std::string path = dir_.file("types.parquet");
  write_arrow_parquet(path, {"a", "b", "c"},
                      {json_array(arrow::int8(), "[1]"), json_array(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), "[1]"),
                       json_array(arrow::int32(), "[null]")});
  VirtualFileSystem vfs;
  std::vector<std::shared_ptr<arrow::DataType>> types;
  const std::vector<ParquetColumn> targets = {
      {"a", LogicalType::Int64}, {"b", LogicalType::Timestamp}, {"c", LogicalType::String}};
  auto result = read_parquet_columns(
      path, vfs, targets,
      [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
        // Types are added per batch, so the count of 3 checked below also means that the single
        // row came as one batch.
        for (const auto& array : batch.columns) types.push_back(array->type());
        return {};
      });
  ASSERT_TRUE(result.has_value());
  // Fatal, because the lines below index into the vector.
  ASSERT_EQ(types.size(), 3u);
  // The file stores int8 here and the sink still gets the array type of an Int64 value.
  EXPECT_TRUE(types[0]->Equals(*arrow_type_of_kind(ValueKind::Int64)));
  EXPECT_TRUE(types[1]->Equals(*arrow_type_of_kind(ValueKind::Timestamp)));
  // The column holds nothing but a null in an int32 column, and it still arrives with the String
  // type.
  EXPECT_TRUE(types[2]->Equals(*arrow_type_of_kind(ValueKind::String)));
}

// Each case must fail, and with the same text in the row read and both column reads. The cases
// cover a missing column, a refused type, a refused unit, and values that overflow in a later
// batch, in a later row group or in two columns at once.
TEST_F(ParquetColumnReader, ErrorsMatchTheRowRead) {
  struct Case {
    std::string name;
    std::vector<std::string> names;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    std::vector<ParquetColumn> targets;
    // Larger than any file here, so a case that does not set it is written as one row group.
    int64_t group_rows = 1 << 20;
  };
  const auto ms = arrow::timestamp(arrow::TimeUnit::MILLI);
  // The largest int64. As milliseconds it cannot be turned into microseconds, since that
  // multiplies it by 1000.
  const std::string far = "9223372036854775807";
  // Where the bad value sits matters. In "far" it is row 1029, which is row 5 of the second batch.
  // In "two", column a fails at row 2 and b at row 1, so the reads must agree on which one to
  // report. In "late_groups" it is row 4999, in the eighth group of 700.
  std::vector<Case> cases = {
      {"missing", {"id", "title"}, {json_array(arrow::int64(), "[1]"), json_array(arrow::utf8(), R"(["t"])")},
       {{"id", LogicalType::Int64}, {"name", LogicalType::String}}},
      {"mismatch", {"id"}, {json_array(arrow::int64(), "[1]")}, {{"id", LogicalType::Int32}}},
      {"duration", {"d"}, {json_array(arrow::duration(arrow::TimeUnit::SECOND), json_list(1030, "null", "7"))},
       {{"d", LogicalType::Interval}}},
      {"far", {"ts"}, {json_array(ms, json_list(1030, "1", far))}, {{"ts", LogicalType::TimestampMs}}},
      // Batches of 1024 rows run across row groups of 1000.
      {"groups", {"ts"}, {json_array(ms, json_list(1501, "1", far))}, {{"ts", LogicalType::TimestampMs}}, 1000},
      {"two", {"a", "b"}, {json_array(ms, "[1, 1, " + far + "]"), json_array(ms, "[1, " + far + ", 1]")},
       {{"a", LogicalType::TimestampMs}, {"b", LogicalType::TimestampMs}}},
      {"blob", {"b"}, {json_array(arrow::large_binary(), R"([null, "x"])")}, {{"b", LogicalType::Blob}}},
  };
  // Failures in two row groups: the one of the earlier group is reported
  // however the groups finish.
  cases.push_back({"late_groups", {"ts"}, {json_array(ms, json_list(5000, "1", far))},
                   {{"ts", LogicalType::TimestampMs}}, 700});
  for (const Case& c : cases) {
    const std::string path = dir_.file(c.name + ".parquet");
    write_arrow_parquet(path, c.names, c.arrays, parquet::Compression::SNAPPY, c.group_rows);
    const Outcome out = expect_same(path, c.targets);
    // Without this a case that stopped failing would still pass, as both reads would then agree on
    // its rows.
    EXPECT_NE(out.error, "") << c.name;
  }
}

// A file column of a type the target refuses but without a value (a file
// without rows, a column of nulls only) reads as nulls; one value anywhere,
// also in a late row group, keeps the type mismatch.
TEST_F(ParquetColumnReader, ColumnsWithoutValuesReadAsNullsOfAnyTarget) {
  const std::vector<ParquetColumn> targets = {{"id", LogicalType::Int64}, {"dt", LogicalType::Date},
                                              {"bl", LogicalType::Blob},  {"ls", LogicalType::List},
                                              {"st", LogicalType::Struct}, {"m", LogicalType::Map}};
  const std::vector<std::string> names = {"id", "dt", "bl", "ls", "st", "m"};
  // Writes six columns, of which only id has a type that suits its target. The text column dt is
  // null up to its last row, which last_dt decides; the other four are null throughout. last_dt is
  // JSON, so a text needs its quotes.
  auto file_of = [&](const std::string& name, int n, const std::string& last_dt, int64_t group_rows) {
    const std::string path = dir_.file(name + ".parquet");
    const std::string nulls = json_list(n, "null", "null");
    write_arrow_parquet(path, names,
                        {json_array(arrow::int64(), json_list(n, "1", "2")), json_array(arrow::utf8(), json_list(n, "null", last_dt)),
                         json_array(arrow::int64(), nulls), json_array(arrow::null(), nulls),
                         json_array(arrow::utf8(), nulls), json_array(arrow::float64(), nulls)},
                        parquet::Compression::SNAPPY, group_rows);
    return path;
  };
  // First all 3000 rows in one group, then five groups of 700 with 200 rows in the last. In the
  // second round the one value of dt lies in the fifth group, so looking at the first group is not
  // enough to call the column empty.
  for (const int64_t group_rows : {int64_t{1} << 20, int64_t{700}}) {
    const Outcome out = expect_same(file_of("nulls", 3000, "null", group_rows), targets);
    // Fatal, as are the size checks, because back() needs a row to look at.
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.rows.size(), 3000u);
    EXPECT_EQ(out.rows.back(), (ParquetRow{Value::int64(2), Value(), Value(), Value(), Value(), Value()}));
    // The text looks like a date, but one value is enough to bring the mismatch of string and Date
    // back.
    EXPECT_EQ(expect_same(file_of("late", 3000, R"("2020-01-01")", group_rows), targets).error,
              "Type mismatch for column 'dt': Parquet has string, expected Date");
  }
  const std::string empty = dir_.file("empty.parquet");
  // The same empty text array serves as all six columns, so even id has a type its target would
  // refuse if there were a value.
  write_arrow_parquet(empty, names, std::vector<std::shared_ptr<arrow::Array>>(6, json_array(arrow::utf8(), "[]")));
  const Outcome none = expect_same(empty, targets);
  EXPECT_EQ(none.error, "");
  EXPECT_TRUE(none.rows.empty());
}

// Failures of the file itself, before any value is converted. The first three only need both reads
// to agree; the last one must also be an error.
TEST_F(ParquetColumnReader, FileFailuresMatchTheRowRead) {
  expect_same(dir_.file("missing.parquet"), {});
  const std::string text = dir_.file("text.parquet");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read.
  std::ofstream(text) << "not a parquet file at all";
  expect_same(text, {});
  const std::string zstd = dir_.file("zstd.parquet");
  write_arrow_parquet(zstd, {"a"}, {json_array(arrow::int64(), "[1]")}, parquet::Compression::ZSTD);
  expect_same(zstd, {{"a", LogicalType::Int64}});

  // Ill-formed text in a column no target reads.
  arrow::BinaryBuilder raw;
  // The bytes go in through a binary builder and are then viewed as utf8, which relabels the array
  // without checking the text. 0xFF cannot occur in UTF-8.
  ASSERT_TRUE(raw.Append("ok", 2).ok());
  ASSERT_TRUE(raw.Append("\xFF", 1).ok());
  std::shared_ptr<arrow::Array> raw_array;
  ASSERT_TRUE(raw.Finish(&raw_array).ok());
  const std::string bad = dir_.file("bad_text.parquet");
  write_arrow_parquet(bad, {"s", "n"}, {*raw_array->View(arrow::utf8()), json_array(arrow::int64(), "[1, 2]")});
  // Only n is read, yet the bad text in s must fail the read.
  EXPECT_NE(expect_same(bad, {{"n", LogicalType::Int64}}).error, "");
}

// Fifteen row groups, fourteen of 7000 rows and one of 2000, give the workers groups to finish out
// of order. The row by row comparison would show any swap.
TEST_F(ParquetColumnReader, ManyRowGroupsKeepOrder) {
  const std::string path = dir_.file("many.parquet");
  arrow::Int64Builder ids;
  arrow::StringBuilder names;
  for (int64_t i = 0; i < 100000; ++i) {
    ASSERT_TRUE(ids.Append(i).ok());
    // Every eleventh name is null, beginning with row 0, and the others repeat thirteen texts. The
    // two periods differ, so the nulls fall on changing names.
    ASSERT_TRUE((i % 11 == 0 ? names.AppendNull() : names.Append(fmt::format("n{}", i % 13))).ok());
  }
  write_arrow_parquet(path, {"id", "name"}, {*ids.Finish(), *names.Finish()}, parquet::Compression::SNAPPY, 7000);
  // The targets are in the opposite order to the file's columns.
  EXPECT_EQ(expect_same(path, {{"name", LogicalType::String}, {"id", LogicalType::Int64}}).rows.size(), 100000u);
  // No target columns: batches still count the rows.
  EXPECT_EQ(expect_same(path, {}).rows.size(), 100000u);

  // A sink error stops the read.
  static WorkerPool pool(4);
  VirtualFileSystem vfs;
  int seen = 0;
  const std::vector<ParquetColumn> id_column = {{"id", LogicalType::Int64}};
  auto stopped = read_parquet_columns(path, vfs, id_column, [&](ColumnBatch&&) -> std::expected<void, ColumnSinkError> {
    // The third call refuses its batch, while the workers may already have decoded later ones.
    if (++seen == 3) return std::unexpected(ColumnSinkError{"full"});
    return {};
  }, &pool);
  ASSERT_FALSE(stopped.has_value());
  // The sink's own error must come back unchanged, as the variant's ColumnSinkError and not
  // wrapped as an import error.
  EXPECT_EQ(std::get<ColumnSinkError>(stopped.error()).message, "full");
  // Still 3: once the sink has refused, it must not be called again.
  EXPECT_EQ(seen, 3);
}

// The bytes of a file served from memory, its faults chosen: a positional
// read that stops short once (as if the file shrank after telling its
// size) or fails, or a size told smaller than the bytes that follow (a
// file that grew).
enum class Fault { None, ShortSlice, FailedSlice, GrewAfterSize };

// A cursor for read and seek, and positional reads that leave the cursor alone. It borrows the
// bytes from the MemoryFiles that opened it, which must outlive it.
class MemoryFile final : public ReadableFile {
 public:
  MemoryFile(const std::string& bytes, Fault fault) : bytes_(bytes), fault_(fault) {}
  std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) override {
    // The inner min keeps the unsigned subtraction from wrapping when the cursor is past the end:
    // with 10 bytes and the cursor at 12 it gives 10 - 10 = 0, a read of nothing.
    const std::size_t n = std::min(buffer.size(), bytes_.size() - std::min(at_, bytes_.size()));
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::expected<std::uint64_t, IoError> seek(std::int64_t offset, SeekOrigin origin) override {
    // Only the size told through a seek from the end is 3 MiB too small; both kinds of read still
    // reach the real end. The bytes must be larger than 3 MiB for this subtraction.
    const std::size_t told = fault_ == Fault::GrewAfterSize ? bytes_.size() - (3 << 20) : bytes_.size();
    const std::int64_t base = origin == SeekOrigin::Start ? 0
                              : origin == SeekOrigin::End ? static_cast<std::int64_t>(told)
                                                          : static_cast<std::int64_t>(at_);
    at_ = static_cast<std::size_t>(base + offset);
    return at_;
  }
  std::expected<std::uint64_t, IoError> position() override { return at_; }
  // Offers positional reads, which is where the short and the failed slice are built in; read has
  // no fault of its own.
  bool reads_at_offsets() const override { return true; }
  // Uses neither the cursor nor any other changing state, so slices read at the same time do not
  // disturb each other.
  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    // The slice that reaches the last byte.
    const bool last = offset + buffer.size() >= bytes_.size();
    // The slice at offset 0 succeeds, so the failure comes from a later piece.
    if (fault_ == Fault::FailedSlice && offset > 0) return std::unexpected(IoError::other("device gone"));
    std::size_t n = std::min<std::size_t>(buffer.size(), bytes_.size() - std::min<std::size_t>(offset, bytes_.size()));
    // One byte is held back from the slice that reaches the end. The test still expects all rows,
    // so the reader has to notice the short count and get that byte another way.
    if (fault_ == Fault::ShortSlice && last) n -= 1;
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
  Fault fault_;
};

// Serves any path beginning with "mem:" from one string, whatever follows the prefix. It owns the
// bytes, and each opened file gets its own cursor over them.
class MemoryFiles final : public FileSystem {
 public:
  MemoryFiles(std::string bytes, Fault fault) : bytes_(std::move(bytes)), fault_(fault) {}
  bool can_handle(std::string_view path) const override { return path.starts_with("mem:"); }
  std::expected<std::unique_ptr<ReadableFile>, IoError> open_file(std::string_view) const override {
    return std::make_unique<MemoryFile>(bytes_, fault_);
  }

 private:
  std::string bytes_;
  Fault fault_;
};

// A file of several read slices is read with the pool in pieces: the same
// rows as the one stream, also when the file turns out shorter or longer
// than it told; a failed piece fails the read as a read error.
TEST_F(ParquetColumnReader, LargeFilesReadInPiecesAsInOneStream) {
  const std::string path = dir_.file("large.parquet");
  constexpr int64_t kRows = 3 << 20;  // 24 MiB of values, stored plain
  arrow::Int64Builder ids;
  ASSERT_TRUE(ids.Reserve(kRows).ok());
  // UnsafeAppend does not check capacity and relies on the Reserve above. The product is formed
  // before the remainder and stays below 10^16, well inside int64. Row 1, for example, becomes
  // 2654435761 - 2 * 1000000007 = 654435747.
  for (int64_t i = 0; i < kRows; ++i) ids.UnsafeAppend(i * 2654435761 % 1000000007);
  write_arrow_parquet(path, {"id"}, {*ids.Finish()}, parquet::Compression::UNCOMPRESSED);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Guards the premise of the test: a smaller file might not be split into several pieces.
  ASSERT_GT(bytes.size(), size_t{20} << 20);
  // The rows in order, as a count and a hash of the values.
  const std::vector<ParquetColumn> columns = {{"id", LogicalType::Int64}};
  // Stands in for the rows, which would be costly to keep for millions of values. The error is
  // part of the comparison, so a failed read cannot equal a good one.
  struct Digest {
    int64_t rows = 0;
    uint64_t hash = 0;
    std::string error;
    bool operator==(const Digest&) const = default;
  };
  auto digest = [&](const std::string& file, WorkerPool* pool, const VirtualFileSystem& vfs) {
    Digest d;
    auto read = read_parquet_columns(file, vfs, columns, [&](ColumnBatch&& batch) -> std::expected<void, ColumnSinkError> {
      const auto& values = static_cast<const arrow::Int64Array&>(*batch.columns[0]);
      // The hash depends on order: the values 1, 2 give 1 * 1000003 + 2 = 1000005, while 2, 1 give
      // 2000007. It is unsigned, so overflow wraps and is well defined.
      for (int64_t r = 0; r < batch.num_rows; ++r) d.hash = d.hash * 1000003 + static_cast<uint64_t>(values.Value(r));
      d.rows += batch.num_rows;
      return {};
    }, pool);
    if (!read) d.error = std::get<ParquetImportError>(read.error()).to_string();
    return d;
  };
  // The baseline comes from the file on disk without a pool. The checks after it matter, since a
  // failed baseline would make the comparisons below meaningless.
  const Digest expected = digest(path, nullptr, VirtualFileSystem());
  ASSERT_EQ(expected.error, "");
  ASSERT_EQ(expected.rows, kRows);

  static WorkerPool pool(4);
  for (const Fault fault : {Fault::None, Fault::ShortSlice, Fault::GrewAfterSize, Fault::FailedSlice}) {
    VirtualFileSystem vfs;
    // Each fault gets its own file system with its own copy of the bytes, so no fault carries over
    // into the next round.
    vfs.register_handler(std::make_unique<MemoryFiles>(bytes, fault));
    const Digest got = digest("mem:large.parquet", &pool, vfs);
    if (fault == Fault::FailedSlice) {
      // Unlike the other faults, a failing device must surface and not be covered by another
      // attempt.
      EXPECT_EQ(got.error, "Parquet error: Read error: device gone");
    } else {
      EXPECT_TRUE(got == expected) << static_cast<int>(fault) << " " << got.error;
    }
  }
}

}  // namespace parquet_column_reader_test
}  // namespace tolv
