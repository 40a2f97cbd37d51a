/*
 * Writes chunks with write_parquet_file into a scratch folder and checks what lands on disk,
 * reading it back with Arrow's reader and, in two tests, with the project's own read_parquet_file.
 * chunk_of turns lists of Values into a typed chunk; write_ok and write_error pass such chunks on
 * with the column types declared by the first one, and expect success or an error text. The checks
 * cover column names, derived types, row groups, values that do not fit their column, and the
 * state of the folder after a refused write.
 */
#include "core/formats/parquet/parquet_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <arrow/extension_type.h>
#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/formats/parquet/parquet_column_builder.h"
#include "core/formats/parquet/parquet_reader.h"
#include "tests/cpp/formats/parquet/parquet_test_files.h"

namespace tolv {
namespace parquet_writer_test {

using testing::ScratchDir;

// A chunk whose columns are built from values, typed as results bound for
// a writer are (strictly: no value may be lost before the writer sees it).
DataChunk chunk_of(const std::vector<std::vector<Value>>& columns, std::vector<std::string> names = {}) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const auto& values : columns) {
    auto array = values_to_arrow_strict(values);
    EXPECT_TRUE(array.has_value()) << array.error();
    // A failed strict conversion has already been recorded as a test failure; the other conversion
    // then supplies an array so that the chunk can still be put together.
    arrays.push_back(array ? *array : values_to_arrow(values));
    // The first value that is not null decides the declared type, so {null, int64} is declared
    // Int64. A column that is empty or all null stays Any.
    PhysicalType type = PhysicalType::Any;
    for (const Value& v : values) {
      if (!v.is_null()) {
        type = physical_type_of_kind(v.kind());
        break;
      }
    }
    types.push_back(type);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// The table shows types and values; the metadata shows what the table hides, such as row groups,
// codecs and key-value entries.
struct WrittenFile {
  std::shared_ptr<arrow::Table> table;
  std::shared_ptr<parquet::FileMetaData> metadata;
};

WrittenFile open_written(const std::string& path) {
  auto file = arrow::io::ReadableFile::Open(path);
  EXPECT_TRUE(file.ok());
  auto reader = parquet::arrow::FileReader::Make(arrow::default_memory_pool(), parquet::ParquetFileReader::Open(*file));
  EXPECT_TRUE(reader.ok());
  WrittenFile out;
  // The metadata is held through a shared pointer, so it stays usable after the reader is
  // destroyed at the end of this function.
  out.metadata = (*reader)->parquet_reader()->metadata();
  auto table = (*reader)->ReadTable();
  EXPECT_TRUE(table.ok());
  out.table = *table;
  return out;
}

// Binary mode keeps each byte as it is on disk, which lets a test compare a file before and after
// a failed write exactly.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the text of the expected error. If the write succeeds after all, the failure is recorded
// and an empty string comes back, since a successful result has no error to read.
std::string write_error(const std::string& path, const std::vector<DataChunk>& chunks,
                        std::optional<std::vector<std::string>> names = std::nullopt) {
  std::optional<std::vector<PhysicalType>> types;
  // Types are taken from the first chunk alone, even when later chunks have other kinds or more
  // columns. Without chunks no types are passed at all, which is different from passing an empty
  // list.
  if (!chunks.empty()) types = chunks.front().column_types();
  auto written = write_parquet_file(path, chunks, names, types);
  EXPECT_FALSE(written.has_value());
  return written ? std::string() : written.error().to_string();
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder of its
// own.
class ParquetWriter : public ::testing::Test {
 protected:
  void write_ok(const std::string& path, const std::vector<DataChunk>& chunks,
                std::optional<std::vector<std::string>> names = std::nullopt) {
    std::optional<std::vector<PhysicalType>> types;
    if (!chunks.empty()) types = chunks.front().column_types();
    auto written = write_parquet_file(path, chunks, names, types);
    // As an ASSERT inside a helper, this ends write_ok but not the test that called it.
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
  }
  ScratchDir dir_;
};

TEST_F(ParquetWriter, EmptyResults) {
  const std::string none = dir_.file("none.parquet");
  // Neither chunks nor names means zero columns, which is an error rather than an empty file, and
  // nothing may be left at the path.
  EXPECT_EQ(write_error(none, {}),
            "reader: Failed to create empty RecordBatch: a record batch needs at least one column");
  EXPECT_FALSE(std::filesystem::exists(none));

  const std::string named = dir_.file("named.parquet");
  // Names alone are enough to define columns. With no value to derive a type from, both become
  // strings, and no rows means no row group.
  write_ok(named, {}, std::vector<std::string>{"a", "b"});
  WrittenFile file = open_written(named);
  EXPECT_EQ(file.table->schema()->ToString(), "a: string\nb: string");
  EXPECT_EQ(file.metadata->num_row_groups(), 0);

  // Chunks without rows: still utf8 whatever the declared kinds.
  const std::string zero = dir_.file("zero.parquet");
  write_ok(zero, {DataChunk({values_to_arrow(std::vector<Value>{}), values_to_arrow(std::vector<Value>{})},
                            {PhysicalType::Int64, PhysicalType::Double})},
           std::vector<std::string>{"n", "x"});
  EXPECT_EQ(open_written(zero).table->schema()->ToString(), "n: string\nx: string");
}

TEST_F(ParquetWriter, DerivesColumnNames) {
  // A name is cut after its last dot: "a.b.age" gives "age" and "x." gives an empty name, while
  // "count(n)" has no dot and stays whole.
  EXPECT_EQ(derive_column_names(std::vector<DataChunk>{chunk_of(
                {{Value::int64(1)}, {Value::int64(2)}, {Value::int64(3)}, {Value::int64(4)}},
                {"n.name", "a.b.age", "count(n)", "x."})}),
            (std::vector<std::string>{"name", "age", "count(n)", ""}));
  // Chunks without field names fall back to the column's position, counted from zero.
  EXPECT_EQ(derive_column_names(std::vector<DataChunk>{chunk_of({{Value::int64(1)}, {Value::int64(2)}, {Value()}})}),
            (std::vector<std::string>{"column_0", "column_1", "column_2"}));
  EXPECT_TRUE(derive_column_names({}).empty());
}

TEST_F(ParquetWriter, ConcatenatesChunksIntoOneSnappyRowGroup) {
  const std::string path = dir_.file("rows.parquet");
  // The three chunks bring 2, 0 and 3 rows, which must end up as 5 rows in a single row group.
  // Only the first two carry field names; the third is matched by position.
  write_ok(path, {chunk_of({{Value::int64(1), Value::int64(2)}, {Value::string("a"), Value()}}, {"n.id", "n.name"}),
                  chunk_of({{}, {}}, {"n.id", "n.name"}),
                  chunk_of({{Value::int64(3), Value(), Value::int64(5)},
                            {Value::string("c"), Value::string("d"), Value::string("e")}})});
  WrittenFile file = open_written(path);
  EXPECT_EQ(file.table->schema()->ToString(), "id: int64\nname: string");
  EXPECT_EQ(file.metadata->num_row_groups(), 1);
  EXPECT_EQ(file.metadata->num_rows(), 5);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(file.metadata->RowGroup(0)->ColumnChunk(c)->compression(), parquet::Compression::SNAPPY);
  }
  ASSERT_NE(file.metadata->key_value_metadata(), nullptr);
  // Arrow keeps its serialized schema under this key, so its presence shows that the writer stored
  // it.
  EXPECT_TRUE(file.metadata->key_value_metadata()->Contains("ARROW:schema"));

  VirtualFileSystem vfs;
  // The columns are requested in the opposite order to the file's, so the reader has to find them
  // by name and return cells in the requested order.
  std::vector<ParquetColumn> columns = {{"name", LogicalType::String}, {"id", LogicalType::Int64}};
  auto rows = read_parquet_file(path, vfs, columns);
  ASSERT_TRUE(rows.has_value());
  const std::vector<ParquetRow> expected = {{Value::string("a"), Value::int64(1)},
                                            {Value(), Value::int64(2)},
                                            {Value::string("c"), Value::int64(3)},
                                            {Value::string("d"), Value()},
                                            {Value::string("e"), Value::int64(5)}};
  EXPECT_EQ(*rows, expected);
}

TEST_F(ParquetWriter, SplitsTwoMillionRowsIntoTwoRowGroups) {
  const std::string path = dir_.file("big.parquet");
  arrow::Int64Builder builder;
  // UnsafeAppend does not check capacity, so room for all the values must be reserved before the
  // loop.
  ASSERT_TRUE(builder.Reserve(2'000'000).ok());
  for (int64_t i = 0; i < 2'000'000; ++i) builder.UnsafeAppend(i);
  std::shared_ptr<arrow::Array> array;
  ASSERT_TRUE(builder.Finish(&array).ok());
  write_ok(path, {DataChunk({array}, {PhysicalType::Int64})});
  WrittenFile file = open_written(path);
  ASSERT_EQ(file.metadata->num_row_groups(), 2);
  // A row group is cut at 2^20 = 1,048,576 rows, which leaves 2,000,000 - 1,048,576 = 951,424 for
  // the second.
  EXPECT_EQ(file.metadata->RowGroup(0)->num_rows(), 1'048'576);
  EXPECT_EQ(file.metadata->RowGroup(1)->num_rows(), 951'424);
  // The column may come back in several chunks, so they are joined before the comparison with the
  // single source array.
  EXPECT_TRUE(arrow::Concatenate(file.table->column(0)->chunks()).ValueOrDie()->Equals(*array));
}

TEST_F(ParquetWriter, FailedWriteKeepsTheOldFile) {
  const std::string path = dir_.file("keep.parquet");
  write_ok(path, {chunk_of({{Value::int64(1)}})});
  // Comparing raw bytes also reveals a rewrite that would leave the same table behind.
  const std::string before = slurp(path);

  // Fewer names than columns: the batch is refused.
  const std::string refused =
      write_error(path, {chunk_of({{Value::int64(1)}, {Value::int64(2)}})}, std::vector<std::string>{"a"});
  EXPECT_TRUE(refused.starts_with("reader: Failed to create RecordBatch: ")) << refused;
  EXPECT_EQ(slurp(path), before);

  // A cell the column cannot hold fails the write instead of shortening it.
  const std::string mixed = write_error(path, {chunk_of({{Value::int64(1)}, {Value::string("x")}}),
                                               chunk_of({{Value::string("y")}, {Value::string("z")}})});
  // The first chunk types column_0 as int64, so the "y" in the second chunk has no place there.
  // The error names the column and both kinds, and column_1, which is string in both chunks, plays
  // no part.
  EXPECT_EQ(mixed, "reader: Failed to convert column 'column_0': a String value cannot be written into a column of "
                   "type int64");
  EXPECT_EQ(slurp(path), before);
  // Counting the entries, instead of looking for a certain name, finds a leftover file whatever it
  // is called.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

  // After the refused writes a good one still replaces the file, even with another schema:
  // column_0 was int64 and is now string.
  write_ok(path, {chunk_of({{Value::string("new")}})});
  EXPECT_EQ(open_written(path).table->schema()->ToString(), "column_0: string");
}

TEST_F(ParquetWriter, MissingDirectory) {
  // The writer does not create missing parent folders; the system's own reason and error number
  // appear in the message.
  const std::string path = dir_.file("no/such/dir/x.parquet");
  EXPECT_EQ(write_error(path, {chunk_of({{Value::int64(1)}})}),
            "reader: Cannot create file '" + path + "': No such file or directory (os error 2)");
}

TEST_F(ParquetWriter, PathWithNulIsRefusedAndTheFileBeforeItUntouched) {
  const std::string kept = dir_.file("a.parquet");
  write_ok(kept, {chunk_of({{Value::int64(1)}})});
  const std::string before = slurp(kept);
  // A C path ends at the first NUL, so the system would take this one for "a.parquet", the file
  // that already exists. The string is built from a one-character std::string because a plain
  // literal would lose the NUL.
  const std::string path = kept + std::string(1, '\0') + "b";
  EXPECT_EQ(write_error(path, {chunk_of({{Value::int64(2)}})}),
            "reader: Cannot create file '" + path + "': Invalid argument (os error 22)");
  EXPECT_EQ(slurp(kept), before);
}

TEST_F(ParquetWriter, WritesEveryKindWithItsOwnType) {
  const std::string path = dir_.file("kinds.parquet");
  JsonValue doc = JsonValue::object({{"k", JsonValue::integer(1)}});
  // The first row gives each column its type. The second is null in all columns but the one
  // pairing a date list with an empty list, so the types have to hold with nulls present.
  // Positions here match those in the expected types below and the column numbers passed to
  // cell().
  const std::vector<std::vector<Value>> columns = {
      {Value::timestamp(5), Value()},
      {Value::timestamp_tz(6), Value()},
      {Value::timestamp_ms(7), Value()},
      {Value::timestamp_sec(8), Value()},
      {Value::timestamp_ns(9), Value()},
      {Value::interval(0, 0, 90), Value()},
      {Value::int128(Int128{-1} * (Int128{1} << 100)), Value()},
      {Value::json(doc), Value()},
      {Value::date(3), Value()},
      {Value::blob({1, 2}), Value()},
      {Value::dtime(1000), Value()},
      {Value::struct_value({{"a", Value::int64(1)}, {"b", Value::string("x")}}), Value()},
      {Value::map({{Value::string("k"), Value::int64(7)}}), Value()},
      {Value::list({Value::boolean(true), Value()}), Value()},
      {Value::list({Value::date(1)}), Value::list({})},
      {Value::list({Value::timestamp(4)}), Value()},
      {Value::uint16(65535), Value()},
  };
  write_ok(path, {chunk_of(columns)});
  WrittenFile file = open_written(path);
  std::vector<std::string> types;
  for (const auto& field : file.table->schema()->fields()) {
    const auto& type = field->type();
    // Lists are reduced to their element type and maps to a bare word, so the names given to their
    // inner fields do not affect the comparison.
    types.push_back(type->id() == arrow::Type::LIST ? "list of " + type->field(0)->type()->ToString()
                    : type->id() == arrow::Type::MAP ? "map" : type->ToString());
  }
  // Parquet has no seconds unit: the writer library stores them as milliseconds.
  const std::vector<std::string> expected = {
      "timestamp[us]", "timestamp[us, tz=UTC]", "timestamp[ms]", "timestamp[ms]", "timestamp[ns]", "duration[us]",
      "string", "string", "date32[day]", "binary", "time64[us]", "struct<a: int64, b: string>",
      "map", "list of bool", "list of date32[day]", "list of timestamp[us]", "uint16"};
  EXPECT_EQ(types, expected);

  // Reads the first row of a column as text; the second row holds the nulls.
  auto cell = [&](int column) { return file.table->column(column)->GetScalar(0).ValueOrDie()->ToString(); };
  // This is -(2^100), far outside 64 bits, and the string column keeps all its digits.
  EXPECT_EQ(cell(6), "-1267650600228229401496703205376");
  EXPECT_EQ(cell(7), "{\"k\":1}");
  EXPECT_EQ(cell(3), "1970-01-01 00:00:08.000");
  // The interval of 0 months, 0 days and 90 microseconds becomes a plain count of 90.
  EXPECT_EQ(cell(5), "90");
  EXPECT_TRUE(file.table->column(0)->GetScalar(1).ValueOrDie()->is_valid == false);

  // Our own reader takes the timestamps and the duration back (milliseconds
  // as microseconds, nanoseconds in whole microseconds).
  VirtualFileSystem vfs;
  std::vector<ParquetColumn> targets = {{"column_0", LogicalType::Timestamp},
                                        {"column_2", LogicalType::TimestampMs},
                                        {"column_4", LogicalType::TimestampNs},
                                        {"column_5", LogicalType::Interval}};
  auto rows = read_parquet_file(path, vfs, targets);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  // 7 milliseconds come back as 7000 microseconds, while 9 nanoseconds are less than one whole
  // microsecond and come back as 0. The timestamp and the interval were in microseconds already
  // and return unchanged.
  EXPECT_EQ((*rows)[0], (ParquetRow{Value::timestamp(5), Value::timestamp_ms(7000), Value::timestamp_ns(0),
                                    Value::interval(0, 0, 90)}));
}

TEST_F(ParquetWriter, RefusesValuesThatWouldBeLost) {
  const std::string path = dir_.file("lost.parquet");
  // A month has no fixed length in microseconds, so this interval is refused, whereas one with
  // microseconds alone can be written. The refusal also leaves no file.
  EXPECT_EQ(write_error(path, {chunk_of({{Value::interval(1, 0, 0)}})}),
            "reader: Failed to convert column 'column_0': an Interval with months or days cannot be written as "
            "duration[us]");
  EXPECT_FALSE(std::filesystem::exists(path));
  // A list element of another kind than the list's elements.
  ColumnBuilder doubles = make_column_builder(std::vector<DataChunk>{chunk_of({{Value::list({Value::float64(1)})}})},
                                              0, PhysicalType::List);
  // The element 1.5 fits and "a" is the one refused. The message names the element type double
  // rather than the list, and it lacks the "Failed to convert column" prefix because the builder
  // is called directly, not through the file writer.
  EXPECT_EQ(append_value_to_builder(doubles, Value::list({Value::float64(1.5), Value::string("a"), Value()})).error(),
            "a String value cannot be written into a column of type double");
}

TEST_F(ParquetWriter, NestedValuesTheColumnCannotHoldFailTheWrite) {
  // Each chunk holds its own values exactly; typed over the whole result,
  // a field of a later chunk does not fit, deep inside the column. Only
  // the top level used to be checked, so it was written as null.
  const std::string path = dir_.file("nested.parquet");
  const std::vector<DataChunk> chunks = {
      chunk_of({{Value::struct_value({{"a", Value::int64(1)}})}}),
      chunk_of({{Value::struct_value({{"a", Value::string("x")}})}}),
  };
  // The error names the top-level column but gives the type of the inner field "a", which the
  // first chunk fixed as int64.
  EXPECT_EQ(write_error(path, chunks),
            "reader: Failed to convert column 'column_0': a String value cannot be written into a column of type "
            "int64");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ParquetWriter, UnionsAreWrittenAsTheirMembers) {
  const std::string path = dir_.file("unions.parquet");
  // The members tagged "a" and "b" both hold int64 values, so one plain int64 column can take them
  // and the tags are not in its type. The null between them does not matter.
  write_ok(path, {chunk_of({{Value::union_value("a", Value::int64(1)), Value(), Value::union_value("b", Value::int64(5))},
                            {Value::internal_id(1, 2), Value::internal_id(3, 4), Value()}})});
  WrittenFile file = open_written(path);
  EXPECT_EQ(file.table->schema()->field(0)->type()->ToString(), "int64");
  EXPECT_EQ(file.table->column(0)->GetScalar(2).ValueOrDie()->ToString(), "5");
  // Node and relationship ids are a struct of the table id and the offset.
  const auto& ids = *file.table->schema()->field(1)->type();
  // The ids come back as an Arrow extension type. Its id is asserted first because the cast below
  // is valid for extension types alone, and the struct is visible only through the storage type.
  ASSERT_EQ(ids.id(), arrow::Type::EXTENSION);
  EXPECT_EQ(static_cast<const arrow::ExtensionType&>(ids).storage_type()->ToString(),
            "struct<table_id: uint64 not null, offset: uint64 not null>");

  // The first member makes the column int64, so a string member in the next row fails the write.
  EXPECT_EQ(write_error(dir_.file("mixed.parquet"),
                        {chunk_of({{Value::union_value("a", Value::int64(1)), Value::union_value("b", Value::string("x"))}})}),
            "reader: Failed to convert column 'column_0': a String value cannot be written into a column of type int64");
}

TEST_F(ParquetWriter, ListColumnsTakeTheirFirstElement) {
  const std::string path = dir_.file("lists.parquet");
  // The first column has no list element anywhere and the second begins with a null element, yet
  // both must come out as lists of double. The float32 0.5 in the last row is widened to fit.
  write_ok(path, {chunk_of({
                     {Value::list({}), Value::list({}), Value()},
                     {Value::list({Value()}), Value::list({Value::float64(2.5)}), Value::list({Value::float32(0.5f)})},
                 })});
  WrittenFile file = open_written(path);
  for (int c = 0; c < 2; ++c) EXPECT_TRUE(file.table->schema()->field(c)->type()->field(0)->type()->Equals(arrow::float64()));
  auto empty = file.table->column(0)->GetScalar(0).ValueOrDie();
  // An empty list and a null cell must stay distinguishable: row 0 is valid with length 0, row 2
  // is not valid.
  EXPECT_TRUE(empty->is_valid);
  EXPECT_EQ(static_cast<const arrow::ListScalar&>(*empty).value->length(), 0);
  EXPECT_FALSE(file.table->column(0)->GetScalar(2).ValueOrDie()->is_valid) << "a null cell is a null list";
  EXPECT_EQ(static_cast<const arrow::ListScalar&>(*file.table->column(1)->GetScalar(2).ValueOrDie()).value->ToString(),
            "[\n  0.5\n]");

  // A Double element in a float list is narrowed.
  ColumnBuilder floats = make_column_builder(std::vector<DataChunk>{chunk_of({{Value::list({Value::float32(1)})}})}, 0,
                                             PhysicalType::List);
  // 0.25 can be held exactly in a float, so the narrowed value still prints as 0.25.
  ASSERT_TRUE(append_value_to_builder(floats, Value::list({Value::float64(0.25)})).has_value());
  auto column = floats.finish();
  ASSERT_TRUE(column.has_value());
  EXPECT_EQ((*column)->chunk(0)->ToString(), "[\n  [\n    0.25\n  ]\n]");
}

TEST_F(ParquetWriter, DeclaredKindsAndDisagreeingChunks) {
  // Declared Int16 storage writes an int16 field with its values; a later
  // chunk of another integer kind is widened when it fits.
  const std::string path = dir_.file("declared.parquet");
  // The int16 of the first chunk decides the field, and the int8 value 4 from the second fits it.
  // The null in the second chunk leaves the date column's type alone.
  write_ok(path, {chunk_of({{Value::int16(-3)}, {Value::date(2)}}), chunk_of({{Value::int8(4)}, {Value()}})});
  WrittenFile file = open_written(path);
  EXPECT_EQ(file.table->schema()->ToString(), "column_0: int16\ncolumn_1: date32[day]");
  EXPECT_EQ(file.table->column(0)->GetScalar(1).ValueOrDie()->ToString(), "4");

  // More names than columns: the extra column is typed from a later chunk.
  const std::string wide = dir_.file("wide.parquet");
  // write_ok declares types from the first chunk, which has one column, so "b" has no declared
  // type and becomes double through the 0.5 in the second chunk.
  write_ok(wide, {chunk_of({{Value::int64(1)}}), chunk_of({{Value::int64(2)}, {Value::float64(0.5)}})},
           std::vector<std::string>{"a", "b"});
  EXPECT_EQ(open_written(wide).table->schema()->ToString(), "a: int64\nb: double");
}

}  // namespace parquet_writer_test
}  // namespace tolv
