// What the write operators log replays into the rows they wrote.
#include <filesystem>

#include "core/storage/storage_manager.h"
#include "core/storage/wal/wal.h"
#include "tests/cpp/processor/chunk_fixture.h"
#include "tests/cpp/processor/write/write_fixture.h"

namespace tolv::processor::testing {
namespace replay_test {

namespace fs = std::filesystem;

// Statements change the tables in registry_, and commit() puts their records into the log under
// dir_. A test can then swap in an empty registry and recover it from that log.
class ReplayTest : public WriteTest {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. Tests in one process share the path, so leftovers
    // are removed before the log is opened.
    dir_ = fs::temp_directory_path() / fmt::format("tolv_replay_{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    storage_ = std::make_unique<StorageManager>(dir_, std::make_shared<Wal>(dir_ / "wal.log"), registry_);
    ASSERT_TRUE(storage_->recover());
  }
  void TearDown() override {
    // The storage manager goes first, since its log lies in the directory removed next.
    storage_.reset();
    fs::remove_all(dir_);
  }

  // Logs the statement's records as one committed transaction.
  void commit() {
    std::vector<uint8_t> batch;
    // take() empties the pending records, so each commit logs only what was written since the last
    // one.
    append_batch_records(batch, context_.wal_records->take());
    auto done = storage_->wal()->log_commit(std::move(batch), next_txn_++);
    ASSERT_TRUE(done) << done.error().message;
    // Committed work must leave the undo list, or a later rollback would take it back too.
    context_.undo_log->entries.clear();
  }

  fs::path dir_;
  std::unique_ptr<StorageManager> storage_;
  uint64_t next_txn_ = 1;
};

TEST_F(ReplayTest, CreateSetAndDetachDeleteReplay) {
  ASSERT_TRUE(statement("UNWIND [1, 2, 3] AS x CREATE (:Person {id: x, name: 'p'})"));
  commit();
  // A rolled-back insert uses up row 3; later rows must replay after it.
  ASSERT_FALSE(statement("UNWIND [4, 1] AS x CREATE (:Person {id: x})"));
  // The three people above hold rows 0 to 2. The failed statement put id 4 in row 3 before the
  // duplicate id 1 stopped it, so id 5 lands in row 4.
  ASSERT_TRUE(statement("CREATE (:Person {id: 5})"));
  commit();
  {
    planner::LogicalCreateRel create;
    create.table_name = "KNOWS";
    create.table_id = 2;
    create.src_node_name = "a";
    create.dst_node_name = "b";
    // The lists are columns, not pairs: sources 0 and 1, targets 4 and 2, giving the edges 0->4
    // and 1->2.
    ASSERT_TRUE(op(create, {int_chunk({"a._id", "b._id"}, {{0, 1}, {4, 2}})}));
  }
  commit();
  planner::LogicalSet set;
  set.table_name = "Person";
  set.table_id = 0;
  set.is_node = true;
  set.variable = "n";
  set.items.push_back(
      planner::LogicalSetItem{2, "age", bound_constant(Value::int64(44), LogicalType::Int64)});
  // Updates row 4 before row 2, so the logged rows are neither adjacent nor ascending.
  ASSERT_TRUE(op(set, {int_chunk({"n._id"}, {{4, 2}})}));
  commit();
  planner::LogicalDelete del;
  del.table_name = "Person";
  del.table_id = 0;
  del.is_node = true;
  del.detach = true;
  del.variable = "n";
  // Detaching row 0 also removes 0->4, leaving rows 1, 2 and 4 and the edge 1->2.
  ASSERT_TRUE(op(del, {int_chunk({"n._id"}, {{0}})}));
  commit();

  // The expected state is copied out before registry_ is replaced below.
  const auto rows = node_rows(0);
  const auto knows = edges(2);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(knows.size(), 1u);
  // Releases the first manager before a second one opens the same wal.log.
  storage_.reset();

  // A fresh registry of the same tables, rebuilt from the log alone.
  registry_ = std::make_shared<TableRegistry>();
  registry_->create_node_table(0, "Person",
                               {storage_column("id", LogicalType::Int64, true),
                                storage_column("name", LogicalType::String), storage_column("age", LogicalType::Int64),
                                storage_column("flag", LogicalType::Bool)});
  // City and LIVES_IN get no rows in this test. They complete the set of tables under the same
  // ids.
  registry_->create_node_table(
      1, "City", {storage_column("id", LogicalType::Int64, true), storage_column("name", LogicalType::String)});
  registry_->create_rel_table(2, "KNOWS", 0, 0, {storage_column("since", LogicalType::Int64)});
  registry_->create_rel_table(3, "LIVES_IN", 0, 1, {});
  storage_ = std::make_unique<StorageManager>(dir_, std::make_shared<Wal>(dir_ / "wal.log"), registry_);
  auto recovered = storage_->recover();
  ASSERT_TRUE(recovered) << recovered.error().message;
  // Each string starts with its row number, so replay must also keep the gap at row 3 and not just
  // the values.
  EXPECT_EQ(node_rows(0), rows);
  EXPECT_EQ(edges(2), knows);
}

}  // namespace replay_test
}  // namespace tolv::processor::testing
