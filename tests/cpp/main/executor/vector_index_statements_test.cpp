// CREATE VECTOR INDEX, the scan, and the index's upkeep through statements
// (the stub runner answers CALL vector_similarity_scan with the scan).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/cpp/main/executor/executor_session.h"

namespace tolv::test {
namespace vector_index_statements_test {

// The key column of every row a scan returns, in order.
std::vector<Value> keys_of(ExecutorSession& s, const std::string& call) {
  auto result = s.run(call);
  // A failed call is recorded here and gives an empty list, so the test goes on to its comparison
  // instead of dereferencing an error.
  EXPECT_TRUE(result.has_value()) << call << ": " << (result ? "" : result.error());
  std::vector<Value> out;
  if (!result) return out;
  for (const DataChunk& chunk : result->chunks) {
    // A missing value is kept as Null rather than skipped, so a stray all-null row makes the
    // comparison fail.
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) out.push_back(chunk.get_value(0, r).value_or(Value::null()));
  }
  return out;
}

std::vector<Value> ints(std::initializer_list<int64_t> xs) {
  std::vector<Value> out;
  for (int64_t x : xs) out.push_back(Value::int64(x));
  return out;
}

TEST(VectorIndexStatements, BuildSkipsNullRowsAndScanAnswersInOrder) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], PRIMARY KEY(id))");
  s.message("CREATE (d:Doc {id: 0, emb: [1.0, 0.0]})");
  s.message("CREATE (d:Doc {id: 1})");
  s.message("CREATE (d:Doc {id: 2, emb: [0.0, 1.0]})");
  s.message("CREATE (d:Doc {id: 3, emb: [0.7, 0.7]})");
  EXPECT_EQ(s.message("CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric = cosine, dims = 2)"),
            "Vector index 'idx' created");
  {
    auto record = s.db().storage()->registry()->vector_index_by_name("idx");
    ASSERT_TRUE(record);
    // Nodes are numbered by storage row. Rows 0, 2 and 3 carry a vector and row 1 does not, which
    // leaves three nodes, no node 1, and row 0 as the entry point.
    EXPECT_EQ((*record)->index.nodes.size(), 3u);
    EXPECT_FALSE((*record)->index.nodes.find(1).has_value());
    EXPECT_EQ((*record)->index.entry_point, std::optional<uint64_t>(0));
  }
  // The cosine similarities to [1, 0.1] are about 0.995 for id 0, 0.774 for id 3 and 0.0995 for id
  // 2. The limit of 5 exceeds the three indexed rows, so just those three come back.
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'emb', [1, 0.1], 5)"), ints({0, 3, 2}));
  // The row limit has to be an integer value; 2.0 is refused although it is a whole number.
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 0], 2.0)"),
            "Execute error: Fourth argument to vector_similarity_scan must be a positive integer");
}

TEST(VectorIndexStatements, IndexFollowsWritesRollbacksAndReopen) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], PRIMARY KEY(id))");
  // The index is created on an empty table, so its vectors arrive through the upkeep done by later
  // writes and not through the initial build.
  s.message("CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric = l2, dims = 2)");
  s.message("CREATE (d:Doc {id: 0, emb: [0.0, 0.0]})");
  s.message("CREATE (d:Doc {id: 1, emb: [5.0, 5.0]})");
  const std::string scan = "CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)";
  // Squared distances from [1, 1] are 2 for id 0 and 32 for id 1.
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // A rolled-back CREATE leaves the index: no all-null row comes back.
  s.message("BEGIN TRANSACTION");
  s.message("CREATE (d:Doc {id: 2, emb: [1.0, 1.0]})");
  // The open transaction sees its own row in the scan, and distance 0 puts it first.
  EXPECT_EQ(keys_of(s, scan), ints({2, 0, 1}));
  s.message("ROLLBACK");
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // A failing statement's node never reaches the index.
  s.error("CREATE (d:Doc {id: 1, emb: [1.0, 1.0]})");
  // Key 1 is already taken, so the CREATE fails. Its vector equals the query point and would have
  // come first had it been indexed.
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // The index is rebuilt from the rows at open.
  s.message("CREATE (d:Doc {id: 3, emb: [2.0, 2.0]})");
  s.reopen();
  // Ids 0 and 3 both lie at squared distance 2 from [1, 1]; the expected order puts the earlier
  // row first in such a tie.
  EXPECT_EQ(keys_of(s, scan), ints({0, 3, 1}));
}

// The catalog entry, registry record and index-file registration of `name`.
struct IndexTraces {
  // A flag is true while that trace can still be found.
  bool catalog = false, record = false, file = false;
};

// Looks the registry up by name and by id, so a record that lost only its name still counts as a
// trace. The file is looked up under a name built from the id, which is why the caller has to
// supply it.
IndexTraces traces_of(ExecutorSession& s, const std::string& name, uint64_t id) {
  IndexTraces out;
  {
    std::lock_guard lock(s.db().catalog()->mutex);
    out.catalog = s.db().catalog()->catalog.get_entry(name) != nullptr;
  }
  out.record = s.db().storage()->registry()->vector_index_by_name(name).has_value() ||
               s.db().storage()->registry()->vector_index(id).has_value();
  out.file = s.db().storage()->buffer_manager()->registered_page_count(fmt::format("vi_{}", id)).has_value();
  return out;
}

// Has to be called while the index exists, because the name no longer leads to an id after a drop.
// A missing index is recorded as a failure and gives UINT64_MAX.
uint64_t index_id(ExecutorSession& s, const std::string& name) {
  auto id = s.db().storage()->registry()->vector_index_id(name);
  EXPECT_TRUE(id.has_value()) << name;
  return id.value_or(UINT64_MAX);
}

// The id must have been saved before the drop. The three checks are separate, so a failure tells
// which place still holds the index.
void expect_gone(ExecutorSession& s, const std::string& name, uint64_t id) {
  const IndexTraces t = traces_of(s, name, id);
  EXPECT_FALSE(t.catalog);
  EXPECT_FALSE(t.record);
  EXPECT_FALSE(t.file);
}

// Each test starts with two rows and two l2 indexes over different columns of one table. From [1,
// 1] the column emb ranks id 0 before id 1 (squared distances 2 and 32), while other ranks id 1
// before id 0 (2 and 128). The order of a scan's answer thus shows which column was searched.
class VectorIndexFollowsItsTable : public ::testing::Test {
 protected:
  void SetUp() override {
    s.message("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], other DOUBLE[], PRIMARY KEY(id))");
    s.message("CREATE (d:Doc {id: 0, emb: [0.0, 0.0], other: [9.0, 9.0]})");
    s.message("CREATE (d:Doc {id: 1, emb: [5.0, 5.0], other: [0.0, 0.0]})");
    s.message("CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric = l2, dims = 2)");
    s.message("CREATE VECTOR INDEX idx_other ON (Doc.other) WITH (metric = l2, dims = 2)");
    id = index_id(s, "idx");
    // The index file exists on disk, as a copied or older database may hold it.
    std::ofstream(s.db().storage()->dir() / fmt::format("vi_{}.idx", id)).put('\0');
  }
  ExecutorSession s;
  // Id of idx, saved in SetUp for checks made after the index is dropped; idx_other is looked up
  // where a test needs it.
  uint64_t id = 0;
};

TEST_F(VectorIndexFollowsItsTable, DropTableDropsItsIndexesAndFreesTheirNames) {
  const uint64_t other = index_id(s, "idx_other");
  s.message("DROP TABLE Doc");
  expect_gone(s, "idx", id);
  expect_gone(s, "idx_other", other);
  // The file on disk has to be deleted too, not just its registration with the buffer manager.
  EXPECT_FALSE(std::filesystem::exists(s.db().storage()->dir() / fmt::format("vi_{}.idx", id)));
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"),
            "Execute error: No vector index found on table 'Doc'");

  // A new table of the same name starts without indexes; the names are free.
  s.message("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], PRIMARY KEY(id))");
  s.message("CREATE (d:Doc {id: 7, emb: [1.0, 1.0]})");
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"),
            "Execute error: No vector index found on table 'Doc'");
  s.message("CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric = l2, dims = 2)");
  // Only id 7 may appear. Ids 0 and 1 belonged to the dropped table, and a leftover of the old
  // index would bring them back.
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"), ints({7}));
  s.reopen();
  // The name idx was taken again by the new table, so idx_other is the one that shows whether a
  // dropped index returns at open.
  EXPECT_FALSE(s.db().storage()->registry()->vector_index_id("idx_other"));
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"), ints({7}));
}

TEST_F(VectorIndexFollowsItsTable, RenamesKeepTheIndexUnderTheNewNames) {
  s.message("ALTER TABLE Doc RENAME TO Paper");
  s.message("ALTER TABLE Paper RENAME emb TO vec");
  const std::string scan = "CALL vector_similarity_scan('Paper', 'vec', [1, 1], 10)";
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"),
            "Execute error: No vector index found on table 'Doc'");
  // The scan matches the column as well as the table: Paper still has two indexes, but neither is
  // over a column called emb, and the message names only the table.
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Paper', 'emb', [1, 1], 10)"),
            "Execute error: No vector index found on table 'Paper'");
  // The other index, over an unrenamed column, still ranks by its column.
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Paper', 'other', [1, 1], 10)"), ints({1, 0}));

  // Upkeep finds the table and column under their new names.
  s.message("CREATE (d:Paper {id: 2, vec: [1.0, 1.0], other: [3.0, 3.0]})");
  // The new row sits exactly on the query point, so it comes first if the insert reached the
  // renamed index.
  EXPECT_EQ(keys_of(s, scan), ints({2, 0, 1}));

  // Opening rebuilds the index from the stored rows, so the renamed table and column must have
  // been persisted for the same scan to work again.
  s.reopen();
  EXPECT_EQ(keys_of(s, scan), ints({2, 0, 1}));
  // The guard is held to the end of the test because entry points into the catalog.
  std::lock_guard lock(s.db().catalog()->mutex);
  const auto* entry = s.db().catalog()->catalog.get_entry("idx")->get_if<VectorIndexEntry>();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->table_name, "Paper");
  EXPECT_EQ(entry->column_name, "vec");
}

TEST_F(VectorIndexFollowsItsTable, DropColumnDropsOnlyTheIndexesOverIt) {
  EXPECT_EQ(s.message("ALTER TABLE Doc DROP emb"), "Column 'emb' dropped from table 'Doc'");
  expect_gone(s, "idx", id);
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)"),
            "Execute error: No vector index found on table 'Doc'");
  // Dropping emb moves other from column position 2 to 1. The order 1, 0 shows that the remaining
  // index still reads its own column.
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'other', [1, 1], 10)"), ints({1, 0}));
  s.reopen();
  // The saved id is checked again, since the catalog and registry have now been loaded afresh.
  expect_gone(s, "idx", id);
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'other', [1, 1], 10)"), ints({1, 0}));
}

}  // namespace vector_index_statements_test
}  // namespace tolv::test
