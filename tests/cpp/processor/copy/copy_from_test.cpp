// COPY FROM files into node and rel tables.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/processor/copy/copy_options.h"
#include "tests/cpp/processor/write/write_fixture.h"

namespace tolv::processor::testing {
namespace copy_from_test {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Writes small files into a directory of the test's own, copies them into node and rel tables, and
// compares what the copy leaves behind: stored rows and edges, log records and undo entries. The
// helpers chain: file() returns a path, copy() runs a hand-built plan record on it, and count_of()
// turns the outcome into text. The log and undo log are shared with the statements a test runs
// first, so tests that compare them whole empty both, or the log alone, after their setup rows. A
// last test calls the option and extension parsing directly, without tables or files.
class CopyFromTest : public WriteTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the counter keeps
    // tests within one process apart.
    dir_ = fs::temp_directory_path() / fmt::format("tolv_copy_{}_{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps line ends exactly as given.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  ExecResult<std::vector<DataChunk>> copy(const std::string& table, const std::string& path,
                                          planner::PlanOptions options = {}) {
    planner::LogicalCopyFrom c;
    c.table_name = table;
    // The id must agree with the one the table is registered under: a test that creates "Wide" has
    // to use 5. Any name not listed here gets 3.
    c.table_id = table == "Person" ? 0 : table == "City" ? 1 : table == "KNOWS" ? 2 : table == "Wide" ? 5 : 3;
    c.file_path = path;
    c.options = std::move(options);
    return op(std::move(c), {});
  }
  // Gives the first cell of the first row, such as "Int64(3)", or the error's text when the copy
  // fails, so one string comparison covers both outcomes.
  std::string count_of(const std::string& table, const std::string& path, planner::PlanOptions options = {}) {
    auto r = copy(table, path, std::move(options));
    if (!r) return r.error().to_string();
    std::string s;
    chunk_to_rows(r->front()).front().front().fmt_debug(s);
    return s;
  }

  fs::path dir_;
  static inline int counter_ = 0;
};

TEST_F(CopyFromTest, NodeFilesByExtension) {
  EXPECT_EQ(count_of("City", file("c.csv", "id,name\n1,a\n2,b\n3,c\n")), "Int64(3)");
  EXPECT_EQ(node_rows(1).size(), 3u);
  EXPECT_EQ(context_.wal_records->size(), 3u);
  // Three log records but a single undo entry: records are per row, while an undo entry can span a
  // range through its count.
  ASSERT_EQ(context_.undo_log->entries.size(), 1u) << "one insert entry for the whole range";
  EXPECT_EQ(context_.undo_log->entries[0].count, 3u);
  EXPECT_EQ(count_of("City", file("h.csv", "id,name\n")), "Int64(0)");
  // The upper-case extension still selects tabs, so the comma in "x,y" stays inside the cell.
  EXPECT_EQ(count_of("City", file("t.TSV", "id\tname\n4\tx,y\n")), "Int64(1)");
  // The first file filled rows 0 to 2 and the header-only file added none, so this row lands at 3.
  EXPECT_EQ(node_rows(1).back(), "3:Int64(4)|String(\"x,y\")");
  EXPECT_EQ(count_of("City", file("t.txt", "")), "Unsupported file type: .txt (supported: .csv, .tsv, .parquet)");
  // A name without an extension is reported as a bare dot.
  EXPECT_EQ(count_of("City", file("data", "")), "Unsupported file type: . (supported: .csv, .tsv, .parquet)");
}

TEST_F(CopyFromTest, CopyStatement) {
  const std::string path = file("cities.csv", "id,name\n1,a\n2,b\n3,c\n");
  auto out = statement(fmt::format("COPY City FROM '{}'", path));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(chunk_to_rows(out->front()), (std::vector<Row>{{Value::int64(3)}}));
}

TEST_F(CopyFromTest, RepeatedKeyStoresNothing) {
  // Key 1 comes back only in the third row, yet the two good rows before it must not be stored
  // either.
  EXPECT_EQ(count_of("Person", file("p.csv", "id,name,age,flag\n1,a,1,true\n2,b,2,false\n1,c,3,true\n")),
            "Batch insert error: index: Duplicate primary key value: '1' in table 'Person'");
  EXPECT_EQ(node_rows(0), Strings{});
}

TEST_F(CopyFromTest, RelEndpointsResolvedBeforeInsert) {
  ASSERT_TRUE(statement("UNWIND [5, 6] AS x CREATE (:Person {id: x})"));
  EXPECT_EQ(count_of("KNOWS", file("k.csv", "from,to,since\n5,6,1\n6,5,2\n")), "Int64(2)");
  // Edges are shown by row position, not by key: Person 5 is row 0 and 6 is row 1, so "5,6" reads
  // 0->1.
  EXPECT_EQ(edges(2), (Strings{"0:0->1", "1:1->0"}));
  EXPECT_EQ(count_of("KNOWS", file("k2.csv", "from,to,since\n5,6,1\n6,7,2\n")),
            "COPY rel: destination node with PK Int64(7) not found in table 'KNOWS'");
  // The first line of k2.csv is valid by itself. The count staying at 2 shows that the missing key
  // 7 in the second line kept it out as well.
  EXPECT_EQ(edges(2).size(), 2u);
}

TEST_F(CopyFromTest, LogRecordsAndUndoEntriesAreThoseOfTheRowWrites) {
  // Each copied row or edge is logged as log_insert_at logs it, in row
  // order after the rows already there; each COPY's rows get one insert
  // undo entry covering them all.
  ASSERT_TRUE(statement("UNWIND [5, 6] AS x CREATE (:Person {id: x})"));
  (void)context_.wal_records->take();
  // Drops the CREATE's entries so that the list compared below holds only those of the two copies.
  context_.undo_log->entries.clear();
  EXPECT_EQ(count_of("City", file("c.csv", "id,name\n1,a\n2,\n")), "Int64(2)");
  EXPECT_EQ(count_of("KNOWS", file("k.csv", "from,to,since\n6,5,9\n")), "Int64(1)");
  WalRecordBuffer expected;
  WalRecordBuffer::log_insert_at(&expected, 1, 0, std::vector{Value::int64(1), Value::string("a")});
  // The empty name cell in "2," is stored as null, not as an empty string.
  WalRecordBuffer::log_insert_at(&expected, 1, 1, std::vector{Value::int64(2), Value()});
  // Edge 0 of table 2 runs from row 1 to row 0, since the file's "6,5" names keys.
  WalRecordBuffer::log_rel_insert_at(&expected, 2, 0, 1, 0, std::vector{Value::int64(9)});
  EXPECT_EQ(context_.wal_records->take(), expected.take());
  std::vector<std::string> undo;
  for (const UndoEntry& e : context_.undo_log->entries) {
    undo.push_back(fmt::format("{}:{}:{}:{}x{}", e.table_id, e.row, e.column, static_cast<int>(e.kind), e.count));
  }
  const std::string insert = std::to_string(static_cast<int>(UndoKind::Insert));
  EXPECT_EQ(undo, (Strings{"1:0:0:" + insert + "x2", "2:0:0:" + insert + "x1"}));
}

TEST_F(CopyFromTest, ALogNeverReadBackGetsNoRecordsFromACopy) {
  // An in-memory database's log is never replayed: COPY stores its rows and
  // edges and their undo entries, and leaves their records out; a row write
  // still logs.
  ASSERT_TRUE(statement("UNWIND [5, 6] AS x CREATE (:Person {id: x})"));
  (void)context_.wal_records->take();
  context_.undo_log->entries.clear();
  context_.wal_records->set_read_back(false);
  EXPECT_EQ(count_of("City", file("c.csv", "id,name\n1,a\n2,\n")), "Int64(2)");
  EXPECT_EQ(count_of("KNOWS", file("k.csv", "from,to,since\n6,5,9\n5,6,8\n")), "Int64(2)");
  EXPECT_EQ(node_rows(1), (Strings{"0:Int64(1)|String(\"a\")", "1:Int64(2)|Null"}));
  EXPECT_EQ(edges(2), (Strings{"0:1->0", "1:0->1"}));
  EXPECT_EQ(context_.wal_records->size(), 0u);
  EXPECT_EQ(context_.undo_log->entries.size(), 2u);
  ASSERT_TRUE(statement("CREATE (:City {id: 3})"));
  // This one record is the CREATE's, as the copies left the buffer at 0.
  EXPECT_EQ(context_.wal_records->size(), 1u);
}

TEST_F(CopyFromTest, LogRecordsOfAManyBlockCopyAreThoseOfTheRowWrites) {
  // More rows than one block of records or one node group, cells of every
  // width, nulls, and a column kept one value per cell: the records are
  // encoded straight into their place and must match row writes byte for
  // byte.
  registry_->create_node_table(
      5, "Wide",
      {storage_column("id", LogicalType::Int64, true), storage_column("name", LogicalType::String),
       storage_column("score", LogicalType::Double), storage_column("day", LogicalType::Date),
       storage_column("active", LogicalType::Bool), storage_column("qty", LogicalType::Int32),
       storage_column("doc", LogicalType::Json)});
  constexpr int kRows = 9000;
  std::string text = "id,name,score,day,active,qty,doc\n";
  for (int i = 0; i < kRows; ++i) {
    // Gap rows leave four cells empty, and doc is empty in every fifth row, so nulls overlap in
    // varying ways. Row 10 is both and becomes "10,,,,true,,".
    const bool gap = i % 7 == 3;
    text += fmt::format("{},{},{},{},{},{},{}\n", i, gap ? "" : std::string(static_cast<size_t>(i % 23), 'x'),
                        gap ? "" : fmt::format("{}.25", i), gap ? "" : "2001-02-03", i % 2 == 0 ? "true" : "false",
                        gap ? "" : std::to_string(i % 1000), i % 5 == 0 ? "" : std::to_string(i));
  }
  (void)context_.wal_records->take();
  EXPECT_EQ(count_of("Wide", file("w.csv", text)), fmt::format("Int64({})", kRows));
  auto wide = registry_->node_table(5);
  ASSERT_TRUE(wide);
  WalRecordBuffer expected;
  for (uint64_t row = 0; row < kRows; ++row) {
    std::vector<Value> values;
    // The expected values are read back from the table, so the records are held against what was
    // stored rather than against the file's text.
    for (size_t c = 0; c < 7; ++c) values.push_back((*wide)->value_at(row, c).value_or(Value()));
    WalRecordBuffer::log_insert_at(&expected, 5, row, values);
  }
  EXPECT_EQ(context_.wal_records->take(), expected.take());
}

TEST_F(CopyFromTest, EdgeRecordsOfOtherPropertyTypesComeFromTheStoredEdges) {
  // A timestamp property is not encoded from the file's arrays: the records
  // are those of the stored edges, after the ones already logged.
  registry_->create_rel_table(4, "AT", 0, 0,
                              {storage_column("t", LogicalType::Timestamp), storage_column("note", LogicalType::String)});
  ASSERT_TRUE(statement("UNWIND [5, 6] AS x CREATE (:Person {id: x})"));
  (void)context_.wal_records->take();
  // Built by hand because copy() has no id for "AT" and would send table id 3.
  planner::LogicalCopyFrom c;
  c.table_name = "AT";
  c.table_id = 4;
  c.file_path = file("at.csv", "from,to,t,note\n5,6,2024-01-02 03:04:05,x\n6,5,,\n");
  ASSERT_TRUE(op(std::move(c), {}));
  auto at = registry_->rel_table(4);
  ASSERT_TRUE(at);
  ASSERT_EQ((*at)->num_edges(), 2u);
  // Checked first because the expected records below are built from these same stored values, and
  // would match even if the property had been stored as another type.
  EXPECT_EQ((*at)->edge_properties(0)[0].kind(), ValueKind::Timestamp);
  WalRecordBuffer expected;
  WalRecordBuffer::log_rel_insert_at(&expected, 4, 0, 0, 1, (*at)->edge_properties(0));
  WalRecordBuffer::log_rel_insert_at(&expected, 4, 1, 1, 0, (*at)->edge_properties(1));
  EXPECT_EQ(context_.wal_records->take(), expected.take());
}

TEST_F(CopyFromTest, UndoingCopiesTakesTheirRowsKeysAndEdgesBack) {
  // A COPY's one range entry undoes every row and edge it stored (a
  // rollback), the keys with them, and nothing stored before it.
  ASSERT_TRUE(statement("UNWIND [5, 6] AS x CREATE (:Person {id: x})"));
  ASSERT_EQ(count_of("KNOWS", file("k0.csv", "from,to,since\n5,6,1\n")), "Int64(1)");
  // Taken after the people and the first edge are stored, so undoing back to it must leave them in
  // place.
  const size_t mark = undo_size();
  std::string cities = "id,name\n";
  for (int i = 0; i < 5000; ++i) cities += fmt::format("{},c{}\n", i, i);
  ASSERT_EQ(count_of("City", file("c.csv", cities)), "Int64(5000)");
  ASSERT_EQ(count_of("KNOWS", file("k.csv", "from,to,since\n6,5,2\n5,5,3\n")), "Int64(2)");
  // Two entries stand for all 5002 rows and edges just stored.
  ASSERT_EQ(undo_size(), mark + 2);
  undo(mark);
  EXPECT_EQ(node_rows(1), Strings{});
  EXPECT_EQ(edges(2), Strings{"0:0->1"});
  // Key 4999 was in the undone copy; had it stayed in the index, this would fail as a duplicate.
  EXPECT_EQ(count_of("City", file("again.csv", "id,name\n4999,x\n")), "Int64(1)") << "the keys were freed";
}

TEST_F(CopyFromTest, OnlyRegularFilesOpen) {
  // The name ends in .csv so that the copy gets past the extension check and reaches the opening
  // of the file. Opening a pipe that has no writer for reading would normally block.
  const fs::path fifo = dir_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string error = count_of("City", fifo.string());
  EXPECT_EQ(error, fmt::format("CSV read error: IO error: '{}' is not a regular file", fifo.string())) << error;
}

TEST(CopyOptions, KeysAndDefaults) {
  struct Case {
    planner::PlanOptions options;
    std::string extension;
    bool header;
    char delimiter;
  };
  // The extension sets the default delimiter, and an explicit one overrides it. An empty delimiter
  // gives a comma even for tsv, and ";;" is cut to its first character. Of the header values
  // tried, only "True" keeps the header on; "yes" and "1" turn it off. Option keys work in either
  // case.
  const std::vector<Case> cases = {
      {{}, "csv", true, ','},
      {{}, "tsv", true, '\t'},
      {{{"DELIMITER", "|"}}, "tsv", true, '|'},
      {{{"DELIM", ""}}, "tsv", true, ','},
      {{{"delim", ";;"}}, "csv", true, ';'},
      {{{"HEADER", "True"}}, "csv", true, ','},
      {{{"header", "yes"}}, "csv", false, ','},
      {{{"HEADER", "1"}}, "csv", false, ','},
  };
  for (const auto& c : cases) {
    const CsvReadOptions o = write::csv_read_options(c.options, c.extension);
    EXPECT_EQ(o.has_header, c.header);
    EXPECT_EQ(o.delimiter, static_cast<uint8_t>(c.delimiter));
  }
  EXPECT_EQ(write::file_extension("a/data.CSV"), "csv");
  EXPECT_EQ(write::file_extension("archive.tar.tsv"), "tsv");
  // A leading dot starts a hidden file's name, not an extension, and the dot in the directory name
  // does not count.
  EXPECT_EQ(write::file_extension("dir.d/.csv"), "");
  EXPECT_EQ(write::file_extension(".."), "");
}

}  // namespace copy_from_test
}  // namespace tolv::processor::testing
