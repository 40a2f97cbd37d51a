/*
 * Drives row groups and tables past a byte threshold, so that rows move to JSON-lines files and
 * come back through reload. A NodeGroup gets a shared Spiller, append_row checks the bytes already
 * held before it adds a row, and a spill leaves a SpillRecord with the path and row count.
 * reload_spilled needs both the records and an attached spiller, puts file rows ahead of the rows
 * still in memory, and on success deletes the files. The later tests do the same through
 * NodeTable, by row and by Arrow column batches, and compare the results.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/storage/table/node_group.h"
#include "core/storage/table/node_table.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"

namespace tolv {
namespace spill_test {

namespace fs = std::filesystem;

// The bytes one `row3` row holds in a boxed group: three cells, the text
// short enough to stay inside its value.
constexpr uint64_t kRow3Bytes = 3 * sizeof(Value);
// A threshold that 10 such rows do not pass and 11 do.
constexpr uint64_t kTenRows = 10 * kRow3Bytes;

// Gives each test a private directory tree and the helpers to build rows and to read or replace
// spill files by hand. Tests create their own spillers, since the threshold differs from case to
// case.
class SpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes that run at the same time apart. Anything
    // left under the same name is deleted before the test starts.
    root_ = fs::temp_directory_path() /
            ("tolv_spill_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Only the path is set here. Neither db nor spill exists yet, so Spiller::create has to make
    // the missing parents as well.
    dir_ = root_ / "db" / "spill";
  }
  void TearDown() override { fs::remove_all(root_); }

  static Value label(int64_t i) {
    std::string s = "r";
    s += std::to_string(i);
    return Value::string(s);
  }
  // Column 0 holds the number, column 1 the short label and column 2 a null, so a misplaced row or
  // shifted cell shows up in a comparison. The label must stay short, because text on the heap
  // would make a row larger than kRow3Bytes.
  static std::vector<Value> row3(int64_t i) { return {Value::int64(i), label(i), Value()}; }

  // Binary mode keeps the bytes as stored, which the newline count and the restore of a saved file
  // rely on. A file that cannot be opened reads as empty text, not as an error.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the whole content, so a test can damage a spill file and later put the good bytes
  // back under the same path.
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // A 3-column group that spilled its first 11 rows into one file.
  NodeGroup spilled_group(const std::shared_ptr<Spiller>& spiller) {
    NodeGroup g(3, 0);
    g.set_spiller(spiller);
    // The spiller must have been made with kTenRows. Rows 0 to 10 bring the group to 11 rows,
    // append 12 finds that above the threshold and spills them, and only row 11 stays in memory.
    for (int64_t i = 0; i < 12; ++i) EXPECT_TRUE(g.append_row(row3(i), false, 0).has_value());
    return g;
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(SpillTest, SpillsPastTheThresholdAndReloadsInOrder) {
  auto spiller = Spiller::create(dir_, kTenRows);
  EXPECT_TRUE(fs::is_directory(dir_));
  NodeGroup g(3, 0);
  g.set_spiller(spiller);
  // The check runs before the new row is added: append 11 sees 10 rows, which equal the threshold
  // and do not pass it. Only append 12 sees 11 rows and spills.
  for (int64_t i = 0; i < 11; ++i) ASSERT_TRUE(g.append_row(row3(i), false, 0).has_value());
  EXPECT_TRUE(g.spill_files().empty());  // 10 rows' cells are not above the threshold
  ASSERT_TRUE(g.append_row(row3(11), false, 0).has_value());
  ASSERT_EQ(g.spill_files().size(), 1u);
  EXPECT_EQ(g.spill_files()[0], (SpillRecord{(dir_ / "spill_00001.jsonl").string(), 11}));
  EXPECT_EQ(g.num_rows(), 1u);
  std::string text = read(dir_ / "spill_00001.jsonl");
  // Each row is one JSON array on its own line. A cell is an object that names its kind, and a
  // null is the bare string "Null".
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "[{\"Int64\":0},{\"String\":\"r0\"},\"Null\"]\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);

  ASSERT_TRUE(g.reload_spilled().has_value());
  EXPECT_TRUE(g.spill_files().empty());
  EXPECT_FALSE(fs::exists(dir_ / "spill_00001.jsonl"));
  ASSERT_EQ(g.num_rows(), 12u);
  // Row 11 was at index 0 while the others were on disk. Reload has to put the file rows before
  // it, so it ends at index 11 again.
  for (int64_t i = 0; i < 12; ++i) EXPECT_EQ(g.chunks()[1].value(i), label(i));
  EXPECT_EQ(g.chunks()[0].zone_map().max, Value::int64(11));
}

TEST_F(SpillTest, ThresholdCountsTheBytesTheCellsHold) {
  // Typed chunks count their values, text and validity bits as held: a
  // thousand narrow integers stay under 10,000 bytes, ten long texts pass it.
  auto spiller = Spiller::create(dir_, 10000);
  const std::optional<ValueKind> ints[] = {ValueKind::Int64};
  NodeGroup narrow(ints, 0);
  narrow.set_spiller(spiller);
  for (int64_t i = 0; i < 1200; ++i) ASSERT_TRUE(narrow.append_row({Value::int64(i)}, false, 0).has_value());
  EXPECT_TRUE(narrow.spill_files().empty());
  // 1200 values of 8 bytes make 9600, and one validity bit per row adds 150 bytes. The total of
  // 9750 stays below 10,000.
  EXPECT_EQ(narrow.held_bytes(), 1200 * 8 + 150u);

  const std::optional<ValueKind> texts[] = {ValueKind::String};
  NodeGroup wide(texts, 0);
  wide.set_spiller(spiller);
  const Value text = Value::string(std::string(1000, 'x'));
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(wide.append_row({text}, false, 0).has_value());
  // Nine texts come to 9072 bytes plus validity bits and still fit. The eleventh append finds ten
  // rows, 10,080 bytes and the bits, so ten are written and one stays.
  ASSERT_EQ(wide.spill_files().size(), 1u);
  EXPECT_EQ(wide.spill_files()[0].num_rows, 10u);  // 10 x 1008 bytes and the bits pass 10,000
  ASSERT_TRUE(wide.reload_spilled().has_value());
  EXPECT_EQ(wide.num_rows(), 11u);

  // Boxed cells count their values and the heap parts they own, also
  // after an overwrite.
  NodeGroup boxed(1, 0);
  ASSERT_TRUE(boxed.append_row({text}, false, 0).has_value());
  const size_t one = boxed.held_bytes();
  EXPECT_GE(one, sizeof(Value) + 1000);
  // Replacing the long text with an integer must take its heap bytes out of the count. Otherwise
  // the group would go on spilling for memory it no longer holds.
  ASSERT_TRUE(boxed.chunk(0).set(0, Value::int64(1)).has_value());
  EXPECT_EQ(boxed.held_bytes(), sizeof(Value));
}

TEST_F(SpillTest, NoSpillWithoutThresholdOnFirstAppendOrWithoutSpiller) {
  // A threshold of 0 turns spilling off, it does not mean that each held byte is too many.
  auto off = Spiller::create(dir_, 0);
  NodeGroup g(1, 0);
  g.set_spiller(off);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.append_row({Value::int64(i)}, false, 0).has_value());
  EXPECT_TRUE(g.spill_files().empty());

  auto tiny = Spiller::create(dir_, 1);
  NodeGroup first(1, 0);
  first.set_spiller(tiny);
  // An empty group holds 0 bytes, which is not above 1, so the first append has nothing to spill
  // even with the smallest threshold.
  ASSERT_TRUE(first.append_row({Value::int64(1)}, false, 0).has_value());
  EXPECT_TRUE(first.spill_files().empty());

  // A group made before the table had a spiller never gets one.
  NodeTable t(1, "T", {StorageColumn{"v", false, 0, 23}});
  ASSERT_TRUE(t.insert_row({Value::int64(1)}, false, 0).has_value());
  t.set_spiller(tiny);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(t.insert_row({Value::int64(i)}, false, 0).has_value());
  // The first row created group 0 before set_spiller was called on the table. The 50 later rows go
  // into that same group, which stays without a spiller.
  EXPECT_EQ(t.node_groups()[0].spiller(), nullptr);
}

TEST_F(SpillTest, ReloadSkipsBlankLinesAndKeepsOtherKinds) {
  auto spiller = Spiller::create(dir_, kTenRows);
  NodeGroup g = spilled_group(spiller);
  // The replacement has an empty line, a line of blanks, a four-cell row for a three-column group,
  // and a last row without a newline. The record still says 11 rows, so the count of 3 below shows
  // that reload goes by the file's content.
  write(g.spill_files()[0].path,
        "\n   \r\n[{\"String\":\"not an int\"},\"Null\",{\"Double\":\"NaN\"},{\"Int64\":9}]\r\n[{\"Int64\":5}]");
  ASSERT_TRUE(g.reload_spilled().has_value());
  ASSERT_EQ(g.num_rows(), 3u);  // two file rows, then the one in memory
  EXPECT_EQ(g.chunks()[0].value(0), Value::string("not an int"));
  EXPECT_TRUE(std::isnan(g.chunks()[2].value(0).as_double()));
  EXPECT_EQ(g.chunks()[0].value(1), Value::int64(5));
  EXPECT_EQ(g.chunks()[1].value(1), Value());  // a short row is padded, not shifted
  EXPECT_EQ(g.chunks()[0].value(2), Value::int64(11));
}

TEST_F(SpillTest, FailedReloadKeepsTheRecordsForALaterReload) {
  auto spiller = Spiller::create(dir_, kTenRows);
  NodeGroup g = spilled_group(spiller);
  std::string good = read(g.spill_files()[0].path);
  // The array itself parses, so the error comes from the text behind it. The test compares only
  // the start of the message: rfind with position 0 matches at the beginning or not at all.
  write(g.spill_files()[0].path, "[\"Null\"] trailing\n");
  auto failed = g.reload_spilled();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), StorageError::Kind::Spiller);
  EXPECT_EQ(failed.error().text().rfind("Failed to deserialize row from spill file: trailing characters", 0), 0u)
      << failed.error().text();
  // A failed reload must leave both the record and the row in memory, or the repaired file could
  // not be loaded further down.
  EXPECT_EQ(g.spill_files().size(), 1u);
  EXPECT_EQ(g.num_rows(), 1u);

  // The byte 0xff cannot occur in UTF-8, so this fails while the file is being read, with a
  // different message from the parse error above.
  write(g.spill_files()[0].path, "[\"Null\"]\xff\n");
  EXPECT_EQ(g.reload_spilled().error(),
            StorageError::spiller("Failed to read spill file: stream did not contain valid UTF-8"));

  write(g.spill_files()[0].path, good);
  ASSERT_TRUE(g.reload_spilled().has_value());
  EXPECT_EQ(g.num_rows(), 12u);

  NodeGroup lost = spilled_group(spiller);
  std::string path = lost.spill_files()[0].path;
  fs::remove(path);
  auto missing = lost.reload_spilled();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Failed to open spill file " + path + ": No such file or directory (os error 2)");

  // The record of the lost file is still there, so the group has something to reload. Without a
  // spiller it reports that first and does not look for the file.
  lost.set_spiller(nullptr);
  EXPECT_EQ(lost.reload_spilled().error(), StorageError::spiller("No spiller attached to NodeGroup"));
}

TEST_F(SpillTest, FailedCreateLosesNoRows) {
  auto spiller = Spiller::create(dir_, kTenRows);
  NodeGroup g(3, 0);
  g.set_spiller(spiller);
  for (int64_t i = 0; i < 11; ++i) ASSERT_TRUE(g.append_row(row3(i), false, 0).has_value());
  fs::remove_all(dir_);
  // A regular file in the directory's place makes the open fail with ENOTDIR, which is error 20 on
  // Linux.
  write(dir_, "a file where the directory was");
  auto failed = g.append_row(row3(11), false, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Failed to create spill file " + (dir_ / "spill_00001.jsonl").string() +
                                       ": Not a directory (os error 20)");
  // The append fails as a whole: the 11 rows that should have been spilled are still in memory,
  // and the twelfth was not added.
  EXPECT_EQ(g.num_rows(), 11u);
  EXPECT_EQ(g.chunks()[0].size(), 11u);
  fs::remove(dir_);
}

TEST_F(SpillTest, FileNamesNeverCollide) {
  // Two spillers on one directory used to both write spill_00001.jsonl, so
  // one group reloaded the other's rows; a stale file was overwritten.
  auto a = Spiller::create(dir_, kTenRows);
  auto b = Spiller::create(dir_, kTenRows);
  write(dir_ / "spill_00002.jsonl", "stale");
  NodeGroup ga = spilled_group(a);
  NodeGroup gb(3, 0);
  gb.set_spiller(b);
  // Both groups spill before either one reloads, so their two files exist side by side. Reloading
  // ga first would delete file 1 and free its name.
  for (int64_t i = 100; i < 112; ++i) ASSERT_TRUE(gb.append_row(row3(i), false, 0).has_value());
  EXPECT_EQ(ga.spill_files()[0].path, (dir_ / "spill_00001.jsonl").string());
  // Spiller b passes over number 1, written by a, and number 2, the stale file, and takes 3.
  EXPECT_EQ(gb.spill_files()[0].path, (dir_ / "spill_00003.jsonl").string());
  EXPECT_EQ(read(dir_ / "spill_00002.jsonl"), "stale");
  ASSERT_TRUE(ga.reload_spilled().has_value());
  ASSERT_TRUE(gb.reload_spilled().has_value());
  EXPECT_EQ(ga.chunks()[0].value(0), Value::int64(0));
  EXPECT_EQ(gb.chunks()[0].value(0), Value::int64(100));
  // Numbers are padded to five digits, and longer ones are written in full, not cut.
  EXPECT_EQ(Spiller::file_name(42), "spill_00042.jsonl");
  EXPECT_EQ(Spiller::file_name(123456), "spill_123456.jsonl");
}

TEST_F(SpillTest, ThresholdChangeKeepsTheSpillerAndItsNumbering) {
  auto spiller = Spiller::create(dir_, kTenRows);
  NodeTable t(1, "T", {StorageColumn{"id", true, 0, 23}, StorageColumn{"s", false, 0, 50}, StorageColumn{"n", false, 0, 23}});
  t.set_spiller(spiller);
  for (int64_t i = 0; i < 12; ++i) ASSERT_TRUE(t.insert_row(row3(i), false, 0).has_value());
  // The threshold changes while 11 rows are still on disk, so the insert below has to bring back a
  // file written under the old limit.
  spiller->set_threshold(20 * kRow3Bytes);
  std::vector<std::vector<Value>> rows;
  for (int64_t i = 12; i < 5000; ++i) rows.push_back(row3(i));
  ASSERT_EQ(t.insert_rows(rows, false, 0), rows.size());
  EXPECT_EQ(t.num_rows(), 5000u);
  // A group takes 4096 rows, which leaves 5000 - 4096 = 904 for the second. Rows that were spilled
  // and read back must not change that split.
  EXPECT_EQ(t.node_groups()[0].num_rows(), 4096u);
  EXPECT_EQ(t.node_groups()[1].num_rows(), 904u);
  auto cols = t.scan_columns(std::nullopt);
  for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(cols[0][i], Value::int64(i));
  EXPECT_EQ(t.lookup_primary_key(Value::int64(4999)), 4999u);
  EXPECT_TRUE(fs::is_empty(dir_));  // every spill file was read back and removed
  // The same spiller kept counting: the next file number is far past 1.
  auto next = spiller->create_file();
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->path, (dir_ / "spill_00001.jsonl").string());
  // Dropping the last reference removes the directory.
  t = NodeTable(1, "T", {});
  // The table and its groups shared ownership of the spiller. They have to be gone before this
  // reset can release the last reference.
  spiller.reset();
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace spill_test
}  // namespace tolv

namespace tolv {
namespace spill_test {

// Copies column c of the rows in [begin, end) into one Arrow array, nulls included. Each of those
// rows must have a cell c.
std::shared_ptr<arrow::Array> column_of(const std::vector<std::vector<Value>>& rows, size_t c, size_t begin,
                                        size_t end) {
  std::vector<Value> values;
  for (size_t r = begin; r < end; ++r) values.push_back(rows[r][c]);
  return values_to_arrow(values);
}

TEST_F(SpillTest, AppendColumnsUnderSpillingStoresWhatInsertRowsStores) {
  // Spilling in effect: the groups fill in order (a pool is not used) and
  // every spilled row is back in memory afterwards.
  const std::vector<StorageColumn> columns = {{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                                              {"name", false, 0, static_cast<uint8_t>(LogicalType::String)},
                                              {"x", false, 0, static_cast<uint8_t>(LogicalType::Int64)}};
  std::vector<std::vector<Value>> rows;
  // Column x is null in each third row, so the comparison below covers missing values as well as
  // numbers.
  for (int64_t i = 0; i < 5000; ++i) rows.push_back({Value::int64(i), label(i), i % 3 ? Value::int64(i) : Value()});
  NodeTable by_rows(1, "T", columns), by_columns(1, "T", columns);
  by_rows.set_spiller(Spiller::create(dir_ / "a", kTenRows));
  by_columns.set_spiller(Spiller::create(dir_ / "b", kTenRows));
  ASSERT_EQ(by_rows.insert_rows(rows, false, 0), 5000u);
  std::vector<ColumnBatch> batches(2);
  for (size_t b = 0; b < 2; ++b) {
    // Batches of 700 and 4300 rows do not line up with the groups of 4096. The second batch
    // crosses the group boundary at its row 3396, since 700 + 3396 = 4096.
    const size_t begin = b == 0 ? 0 : 700, end = b == 0 ? 700 : rows.size();
    batches[b].num_rows = static_cast<int64_t>(end - begin);
    for (size_t c = 0; c < 3; ++c) batches[b].columns.push_back(column_of(rows, c, begin, end));
  }
  WorkerPool pool(2);
  ASSERT_EQ(by_columns.append_columns(batches, false, 0, &pool), 5000u);
  ASSERT_EQ(by_columns.num_rows(), 5000u);
  for (const NodeGroup& g : by_columns.node_groups()) EXPECT_TRUE(g.spill_files().empty());
  // Steps of 7 hit row 700, the first of the second batch, and row 4095, the last of the first
  // group. As 7 is no multiple of 3, both null and set cells of x are sampled.
  for (uint64_t r = 0; r < 5000; r += 7) {
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(by_columns.get_value(r, c), by_rows.get_value(r, c)) << r;
  }
  EXPECT_EQ(by_columns.lookup_primary_key(Value::int64(4999)), 4999u);
}

}  // namespace spill_test
}  // namespace tolv
