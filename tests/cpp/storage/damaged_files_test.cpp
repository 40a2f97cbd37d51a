// Opening a directory whose table files are damaged, or too large for the
// memory at hand: the open fails with an error naming the file, nothing
// escapes as an exception, the files stay as they were, and the registry
// can be torn down afterwards.
#include <cstring>
#include <functional>

#include "core/common/task_system.h"
#include "tests/cpp/storage/failing_allocation.h"
#include "tests/cpp/storage/persist_test_support.h"

namespace tolv::persist_test {
namespace damaged_files_test {

class DamagedFiles : public TempDir {
 protected:
  // Overwrites the 8-byte little-endian number at `offset` of a file.
  void put_u64(const std::string& name, size_t offset, uint64_t value) {
    auto bytes = read(name);
    ASSERT_GE(bytes.size(), offset + 8);
    std::memcpy(bytes.data() + offset, &value, 8);
    write(name, bytes);
  }
  // A fresh directory holding three people and one edge, checkpointed.
  void write_small_graph() {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}, {2, "bob"}, {3, "cid"}});
    db.knows(0, 2, 0.5);
  }
};

TEST_F(DamagedFiles, CountsTheirPagesCannotHoldFailTheOpen) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;
  };
  const std::string prefix = "page: persistence I/O error: ";
  const std::vector<Case> cases = {
      {"row count 2,000,000 on 3 rows", [this] { put_u64("col_0_0.meta", 24, 2000000); },
       prefix + "col_0_0.meta: column metadata records 2000000 values, more than its 1 pages hold"},
      {"first page not at row 0", [this] { put_u64("col_0_1.meta", 40, 1); },
       prefix + "col_0_1.meta: column metadata page 0 starts at row 1"},
      {"key column cut to 100 bytes", [this] { fs::resize_file(dir_ / "col_0_0", 100); },
       prefix + "col_0_0.meta: column file col_0_0 holds 0 of the 1 pages its metadata records"},
      {"row count 2^40", [this] { put_u64("col_0_0.meta", 24, uint64_t{1} << 40); },
       prefix + "col_0_0.meta: column metadata records 1099511627776 values, more than its 1 pages hold"},
      {"edge count 2^40", [this] { put_u64("col_1_0.meta", 24, uint64_t{1} << 40); },
       prefix + "col_1_0.meta: column metadata records 1099511627776 values, more than its 1 pages hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(write_small_graph());
    std::vector<std::vector<uint8_t>> before;
    const std::vector<std::string> files = {"col_0_0", "col_0_0.meta", "col_0_1", "col_0_1.meta", "col_1_0.meta"};
    for (const std::string& name : files) before.push_back(read(name));
    c.damage();
    {
      std::string error;
      auto failed = reopen(&error);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ((*failed->registry->rel_table(kKnows))->num_edges(), 0u) << "no table loads half";
    }  // the registry and its tables are torn down after the failed open
    // The failed open changed nothing: repaired, every row is back.
    for (size_t i = 0; i < files.size(); ++i) write(files[i], before[i]);
    auto db = reopen();
    EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:ann", "1:2:bob", "2:3:cid"}));
    EXPECT_EQ(db->edges(), (std::vector<std::string>{"0:0->2:0.5"}));
  }
}

// The overflow file has no checksum, but it must read whole: every count,
// entry and value complete, rows ascending inside the table and each over
// the Null its page holds, nothing after the last entry. Otherwise the open
// fails naming the file and changes nothing (a lenient read had a value
// land on another row, or read as null).
TEST_F(DamagedFiles, OverflowFileThatDoesNotReadWholeFailsTheOpen) {
  const std::string long_name(9000, 'x');
  // Two columns; column 0 holds no entry, column 1 one for row 1: its row
  // at offset 12, its length at 20, its value from 24.
  auto make = [&] {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    db.insert_people({{1, "ann"}, {2, long_name}, {3, "cid"}});
  };
  ASSERT_NO_FATAL_FAILURE(make());
  const auto intact = read("col_0.ovf");
  ASSERT_EQ(intact.size(), 24u + 5 + long_name.size());
  auto with = [&](size_t at, uint8_t byte) {
    auto bytes = intact;
    bytes[at] = byte;
    return bytes;
  };
  auto grown = intact;
  grown.push_back(0);
  const std::string prefix = fmt::format("page: persistence I/O error: overflow file {} is damaged: ",
                                         (dir_ / "col_0.ovf").string());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "0 bytes"},
      {"cut by a byte", std::vector<uint8_t>(intact.begin(), intact.end() - 1),
       "entry 0 of column 1 is cut short at offset 24"},
      {"a byte after the last entry", grown, "1 bytes follow its last entry"},
      {"row moved onto a stored value", with(12, 0), "its entry for row 0 of column 1 meets a stored value"},
      {"row past the table", with(12, 9), "entry 0 of column 1 (offset 12) names row 9 of 3"},
      {"value that does not decode", with(24, 0xEE), "the value of entry 0 of column 1 (offset 24) cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("col_0.ovf", c.bytes);
    std::string error;
    reopen(&error);
    EXPECT_EQ(error, prefix + c.error);
    EXPECT_EQ(read("col_0.ovf"), c.bytes);
  }
  write("col_0.ovf", intact);
  auto db = reopen();
  EXPECT_EQ(db->people(), (std::vector<std::string>{"0:1:ann", "1:2:" + long_name, "2:3:cid"}));
}

// What a failed open reports and cuts is that of one table after another,
// with or without a pool: a table after the failing one keeps its files as
// they were (here a spare page past the recorded ones, which taking its
// metadata cuts off). A rel table's pages are read on first use: a damaged
// one lets the open through and fails that use, and every use after it,
// with the text the open would have given.
TEST_F(DamagedFiles, TablesAreTakenInTheirOrderWithOrWithoutAPool) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string error;
    bool at_first_use;  // the open succeeds; reading the rel table fails
    uint64_t people;    // rows the node table holds after the open
    bool spare_cut;     // whether the rel table's spare page was cut off
  };
  const std::string prefix = "page: persistence I/O error: ";
  // An overflow file for the rel table with one entry, for row 0 of
  // endpoint column `c`, which holds a stored value there.
  const auto endpoint_entry = [](size_t c) {
    std::vector<OverflowMap> maps(3);
    encode_value(maps[c][0], Value::uint64(2));
    return overflow_file_bytes(maps);
  };
  const auto meets = [&](size_t c) {
    return fmt::format("{}overflow file {} is damaged: its entry for row 0 of column {} meets a stored value", prefix,
                       (dir_ / "col_1.ovf").string(), c);
  };
  const std::vector<Case> cases = {
      {"node table damaged", [this] { put_u64("col_0_1.meta", 40, 1); },
       prefix + "col_0_1.meta: column metadata page 0 starts at row 1", false, 0, false},
      {"rel table metadata damaged", [this] { put_u64("col_1_1.meta", 40, 1); },
       prefix + "col_1_1.meta: column metadata page 0 starts at row 1", false, 3, true},
      {"rel table page damaged", [this] { put_u64("col_1_1", 0, 0); },
       prefix + "column file col_1_1 page 0 holds 0 values, its metadata records 1", true, 3, true},
      {"rel overflow entry over a stored destination", [&] { write("col_1.ovf", endpoint_entry(1)); },
       meets(1), true, 3, true},
      // A damaged page of either endpoint column is reported before an
      // overflow entry that meets a stored endpoint.
      {"rel overflow entry over a source, destination page damaged",
       [&] {
         write("col_1.ovf", endpoint_entry(0));
         put_u64("col_1_1", 0, 0);
       },
       prefix + "column file col_1_1 page 0 holds 0 values, its metadata records 1", true, 3, true},
  };
  WorkerPool pool(4);
  for (const Case& c : cases) {
    for (WorkerPool* with : {static_cast<WorkerPool*>(nullptr), &pool}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, with ? "pool" : "no pool"));
      ASSERT_NO_FATAL_FAILURE(write_small_graph());
      auto source = read("col_1_0");
      const size_t recorded = source.size();
      source.resize(recorded + 8192, 0);
      write("col_1_0", source);
      c.damage();
      std::string error;
      auto db = reopen(&error, with);
      EXPECT_EQ(error, c.at_first_use ? "" : c.error);
      EXPECT_EQ((*db->registry->node_table(kPerson))->num_rows(), c.people);
      if (c.at_first_use) {
        const auto rel = db->registry->rel_table(kKnows);
        EXPECT_EQ((*rel)->num_edges(), 1u);
        for (int use = 0; use < 2; ++use) {
          try {
            (void)(*rel)->forward();
            ADD_FAILURE() << "the damaged page was read";
          } catch (const TableLoadError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ(e.error().kind, IoErrorKind::InvalidData);
          }
        }
      } else {
        EXPECT_EQ((*db->registry->rel_table(kKnows))->num_edges(), 0u);
      }
      EXPECT_EQ(fs::file_size(dir_ / "col_1_0"), c.spare_cut ? recorded : recorded + 8192);
    }
  }
}

// Every allocation that the stored counts size, failed in turn: the open
// reports OutOfMemory instead of throwing, every table is either empty or
// whole, tearing the registry down is safe, and the files stay intact.
TEST_F(DamagedFiles, AllocationFailureWhileLoadingIsAnErrorAndTearsDownSafely) {
  constexpr int64_t kRows = 5000;  // two node groups
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> people;
    for (int64_t i = 0; i < kRows; ++i) people.emplace_back(i, fmt::format("p{}", i));
    db.insert_people(people, false);
    std::vector<uint8_t> batch;
    for (uint64_t e = 0; e < static_cast<uint64_t>(kRows); ++e) {
      const uint64_t dst = (e * 7) % kRows;
      ASSERT_TRUE((*db.registry->rel_table_mut(kKnows))->insert_edge(e, dst, {Value::float64(1.0)}));
      std::vector<Value> row{Value::uint64(e), Value::uint64(dst), Value::float64(1.0)};
      encode_wal_record(batch, WalRecord::insert_at(kKnows, e, encode_row(row)));
    }
    db.commit(std::move(batch), true);
  }
  for (uint64_t nth = 1;; ++nth) {
    ASSERT_LT(nth, 1000u) << "the sweep never reached an open without a failed allocation";
    auto db = std::make_unique<Db>(dir_);
    std::expected<void, IoError> recovered;
    bool fired = false;
    {
      testing_support::FailingAllocation fail(nth, 16 * 1024);
      EXPECT_NO_THROW(recovered = db->storage->recover()) << nth;
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_TRUE(recovered) << recovered.error().message;
      break;
    }
    EXPECT_FALSE(recovered) << "allocation " << nth << " failed unnoticed";
    if (!recovered) {
      EXPECT_EQ(recovered.error().kind, IoErrorKind::OutOfMemory) << recovered.error().message;
      EXPECT_TRUE(recovered.error().message.starts_with("page: persistence I/O error: out of memory loading table "))
          << recovered.error().message;
    }
    const uint64_t rows = (*db->registry->node_table(kPerson))->num_rows();
    const uint64_t edges = (*db->registry->rel_table(kKnows))->num_edges();
    EXPECT_TRUE(rows == 0 || rows == static_cast<uint64_t>(kRows)) << nth << ": " << rows;
    EXPECT_TRUE(edges == 0 || edges == static_cast<uint64_t>(kRows)) << nth << ": " << edges;
    db.reset();  // must not crash
  }
  // The open reads no page of either table (both wait for their first
  // use), so it may size nothing past the threshold.
  // The tables' pages are read on their first use: the same sweep over
  // those reads fails the use with the same error and leaves the tables
  // whole for the next open.
  uint64_t use_failures = 0;
  for (uint64_t nth = 1;; ++nth) {
    ASSERT_LT(nth, 1000u) << "the sweep never reached a read without a failed allocation";
    auto db = reopen();
    const auto rel = db->registry->rel_table(kKnows);
    const auto node = db->registry->node_table(kPerson);
    std::optional<IoError> failed;
    bool fired = false;
    {
      testing_support::FailingAllocation fail(nth, 16 * 1024);
      try {
        (void)(*node)->node_groups();
        (void)(*rel)->edges();
        (void)(*rel)->properties();
      } catch (const TableLoadError& e) {
        failed = e.error();
      }
      fired = fail.fired();
    }
    if (!fired) {
      ASSERT_FALSE(failed) << failed->message;
      break;
    }
    ++use_failures;
    ASSERT_TRUE(failed) << "allocation " << nth << " failed unnoticed";
    EXPECT_EQ(failed->kind, IoErrorKind::OutOfMemory) << failed->message;
    EXPECT_TRUE(failed->message.starts_with("page: persistence I/O error: out of memory loading table "))
        << failed->message;
    EXPECT_EQ((*rel)->num_edges(), static_cast<uint64_t>(kRows));
    EXPECT_EQ((*node)->num_rows(), static_cast<uint64_t>(kRows));
  }
  EXPECT_GT(use_failures, 2u) << "the threshold let the read's allocations through";
  auto db = reopen();
  EXPECT_EQ(db->people().size(), static_cast<size_t>(kRows));
  EXPECT_EQ(db->edges().size(), static_cast<size_t>(kRows));
  EXPECT_EQ((*db->registry->node_table(kPerson))->lookup_primary_key(Value::int64(4321)), 4321u);
}

// Past the table files, the log itself is read whole: a log too large for
// the memory at hand fails the open the same way.
TEST_F(DamagedFiles, AllocationFailureReadingTheLogIsAnError) {
  {
    Db db(dir_);
    ASSERT_TRUE(db.storage->recover());
    std::vector<std::pair<int64_t, std::string>> people;
    for (int64_t i = 0; i < 2000; ++i) people.emplace_back(i, fmt::format("p{}", i));
    db.insert_people(people, false);  // only in the log
  }
  ASSERT_GT(fs::file_size(dir_ / "wal.log"), 32u * 1024);
  {
    Db db(dir_);
    std::expected<void, IoError> recovered;
    testing_support::FailingAllocation fail(1, 16 * 1024);  // no table file: the first is the log's buffer
    EXPECT_NO_THROW(recovered = db.storage->recover());
    ASSERT_TRUE(fail.fired());
    ASSERT_FALSE(recovered);
    EXPECT_EQ(recovered.error().kind, IoErrorKind::OutOfMemory);
    EXPECT_EQ(recovered.error().message, "WAL recovery: out of memory");
  }
  EXPECT_EQ(reopen()->people().size(), 2000u);
}

}  // namespace damaged_files_test
}  // namespace tolv::persist_test
