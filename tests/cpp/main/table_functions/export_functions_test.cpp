/*
 * Checks that export_csv and export_parquet run a query text, write its chunks to a file and
 * report the row count. The fixture hands the registry a runner with fixed answers, so each test
 * knows the exact rows and can read the file back from a temporary directory. The runner also
 * records the texts it gets, which lets a test show that no query ran. The failure cases check
 * that a file already at the path keeps its content and that a failed query creates none.
 */
#include "core/main/table_functions/export_functions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/common/columnar/arrow_vector.h"
#include "core/formats/parquet/parquet_reader.h"
#include "tests/cpp/main/table_functions/table_function_test_support.h"

namespace tolv::test {
namespace export_functions_test {

// The cells are given column by column, not row by row: each inner vector is one column, and there
// should be one name for each. Every column is typed String, so only string and null values fit.
DataChunk string_chunk(std::vector<std::string> names, std::vector<std::vector<Value>> columns) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  for (const auto& values : columns) {
    arrays.push_back(values_to_arrow(values));
    types.push_back(PhysicalType::String);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Binary mode keeps line ends as written, so tests can compare exact bytes. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A connection runner stand-in: known query texts give fixed results, a
// text starting with "BAD" fails as a parse error would; every text run is
// recorded.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_ok(":memory:");
    ASSERT_TRUE(db_);
    auto runner = std::make_shared<const QueryTextRunner>(
        [this](std::string_view text) -> std::expected<EngineResult, std::string> {
          // The text is recorded before any answer is chosen, so failed queries appear in the list
          // too.
          queries_.emplace_back(text);
          if (text.starts_with("BAD")) return std::unexpected(std::string("Parse error: unexpected token"));
          if (text == "MATCH (n:T) RETURN n.name") {
            // Two chunks of 3 and 1 rows make the 4 rows reported, and show that rows are gathered
            // across chunks under a single header.
            return EngineResult::with_chunks(
                {string_chunk({"n.name"}, {{Value::string("Alice"), Value::string("b,\"c\""), Value::null()}}),
                 string_chunk({"n.name"}, {{Value::string("line\nbreak")}})});
          }
          if (text == "RAGGED") {
            // The second chunk is wider than the first, which the CSV writer has to refuse after
            // it has already accepted a row.
            return EngineResult::with_chunks({string_chunk({"a"}, {{Value::string("x")}}),
                                              string_chunk({"a", "b"}, {{Value::string("y")}, {Value::string("z")}})});
          }
          return EngineResult{};  // no chunk at all
        });
    // The runner holds a pointer to the fixture, so the registry must not be used after the
    // fixture is gone.
    registry_ = build_table_function_registry(db_, runner);
  }
  std::string out(std::string_view name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
  std::shared_ptr<EngineDatabase> db_;
  std::shared_ptr<TableFunctionRegistry> registry_;
  std::vector<std::string> queries_;
};

TEST_F(Exports, CsvWritesHeaderAndQuotedRowsAndReportsTheCount) {
  const std::string path = out("out.csv");
  EXPECT_EQ(call(*registry_, "export_csv", {str("MATCH (n:T) RETURN n.name"), str(path)}).value(),
            (TextRows{{"Exported 4 rows to '" + path + "'"}}));
  // A quote inside a field is doubled and the field wrapped in quotes, as are fields with a comma
  // or a line break. The null becomes a pair of quotes, which keeps its one-column record from
  // being a blank line.
  EXPECT_EQ(read_file(path), "n.name\nAlice\n\"b,\"\"c\"\"\"\n\"\"\n\"line\nbreak\"\n");
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// The column names come with the chunks, so a result without any chunk has not even a header line
// to write.
TEST_F(Exports, ResultWithoutChunksWritesAnEmptyFile) {
  const std::string path = out("empty.csv");
  EXPECT_EQ(call(*registry_, "export_csv", {str("MATCH (n:Nothing) RETURN n"), str(path)}).value(),
            (TextRows{{"Exported 0 rows to '" + path + "'"}}));
  EXPECT_EQ(read_file(path), "");
}

// The first call lacks the path and the second has an integer where the query text belongs. The
// empty record of queries shows that both were refused before the runner was called.
TEST_F(Exports, ArgumentsAreCheckedBeforeTheQueryRuns) {
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("MATCH (n:T) RETURN n")}),
            "Missing argument at index 1 (1 provided)");
  EXPECT_EQ(call_error(*registry_, "export_parquet", {integer(1), str("x")}),
            "Argument 0 expected a string literal, got Integer(1)");
  EXPECT_TRUE(queries_.empty());
}

TEST_F(Exports, FailuresLeaveAnEarlierFileUntouched) {
  const std::string path = out("keep.csv");
  { std::ofstream(path) << "previous\n"; }
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("BAD query"), str(path)}), "Parse error: unexpected token");
  // The header is record 1 and the row x is record 2, so the two-field row y, z is record 3. The
  // failure comes after valid records, and the earlier file must still be whole.
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("RAGGED"), str(path)}),
            "CSV write error: record 3 has 2 fields, but the first record has 1 fields");
  EXPECT_EQ(call_error(*registry_, "export_parquet", {str("BAD"), str(path)}), "Parse error: unexpected token");
  EXPECT_EQ(read_file(path), "previous\n");

  const std::string fresh = out("never.csv");
  EXPECT_FALSE(call(*registry_, "export_csv", {str("BAD"), str(fresh)}));
  EXPECT_FALSE(std::filesystem::exists(fresh)) << "a failed query creates no file";
}

// The message carries the path as given and the system's own error: 2 for a missing parent
// directory, 21 when the path is itself a directory.
TEST_F(Exports, UncreatableCsvPathNamesThePathAndTheSystemError) {
  const std::string path = out("missing/dir/out.csv");
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("MATCH (n:T) RETURN n.name"), str(path)}),
            "Cannot create CSV file '" + path + "': No such file or directory (os error 2)");
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("MATCH (n:T) RETURN n.name"), str(dir_.path().string())}),
            "Cannot create CSV file '" + dir_.path().string() + "': Is a directory (os error 21)");
  // A NUL inside the path would silently cut it short at the system call.
  const std::string cut = out("a.csv") + std::string(1, '\0') + "b";
  // Refused before anything is opened, with the NUL shown escaped.
  EXPECT_EQ(call_error(*registry_, "export_csv", {str("MATCH (n:T) RETURN n.name"), str(cut)}),
            "Cannot write to '" + out("a.csv") + "\\0b': the path holds a NUL byte");
  // This is the name the system would have seen, since a C string ends at the first NUL.
  EXPECT_FALSE(std::filesystem::exists(out("a.csv")));
}

// The link must remain a link and the new content must arrive in its target. Renaming a finished
// file onto the link's own path would replace the link and leave the target old.
TEST_F(Exports, CsvThroughASymbolicLinkReplacesTheLinkedFile) {
  const std::string target = out("target.csv");
  const std::string link = out("link.csv");
  { std::ofstream(target) << "old\n"; }
  std::filesystem::create_symlink(target, link);
  ASSERT_TRUE(call(*registry_, "export_csv", {str("MATCH (n:T) RETURN n.name"), str(link)}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(read_file(target).starts_with("n.name\n"));
}

TEST_F(Exports, ParquetWritesTheRowsAndWrapsWriterErrors) {
  const std::string path = out("out.parquet");
  EXPECT_EQ(call(*registry_, "export_parquet", {str("MATCH (n:T) RETURN n.name"), str(path)}).value(),
            (TextRows{{"Exported 4 rows to '" + path + "'"}}));
  const std::vector<ParquetColumn> columns{ParquetColumn{"name", LogicalType::String}};
  // The reader is given the expected schema, and only the number of rows is compared: 4, from both
  // chunks.
  auto rows = read_parquet_file(path, *db_->file_system(), columns);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(rows->size(), 4u);

  const std::string bad = out("missing/out.parquet");
  // Only the start is compared, up to the path, which leaves the wording of the underlying cause
  // open.
  EXPECT_TRUE(call_error(*registry_, "export_parquet", {str("MATCH (n:T) RETURN n.name"), str(bad)})
                  .starts_with("Parquet export error: storage: reader: Cannot create file '" + bad + "': "));
}

}  // namespace export_functions_test
}  // namespace tolv::test
