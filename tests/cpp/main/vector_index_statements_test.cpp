// CREATE VECTOR INDEX, the scan, and the index's upkeep through statements
// (the stub runner answers CALL vector_similarity_scan with the scan).
#include <gtest/gtest.h>

#include "tests/cpp/main/executor_session.h"

namespace tolv::test {
namespace {

// The key column of every row a scan returns, in order.
std::vector<Value> keys_of(ExecutorSession& s, const std::string& call) {
  auto result = s.run(call);
  EXPECT_TRUE(result.has_value()) << call << ": " << (result ? "" : result.error());
  std::vector<Value> out;
  if (!result) return out;
  for (const DataChunk& chunk : result->chunks) {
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
    EXPECT_EQ((*record)->index.nodes.size(), 3u);
    EXPECT_FALSE((*record)->index.nodes.find(1).has_value());
    EXPECT_EQ((*record)->index.entry_point, std::optional<uint64_t>(0));
  }
  EXPECT_EQ(keys_of(s, "CALL vector_similarity_scan('Doc', 'emb', [1, 0.1], 5)"), ints({0, 3, 2}));
  EXPECT_EQ(s.error("CALL vector_similarity_scan('Doc', 'emb', [1, 0], 2.0)"),
            "Execute error: Fourth argument to vector_similarity_scan must be a positive integer");
}

TEST(VectorIndexStatements, IndexFollowsWritesRollbacksAndReopen) {
  ExecutorSession s;
  s.message("CREATE NODE TABLE Doc(id INT64, emb DOUBLE[], PRIMARY KEY(id))");
  s.message("CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric = l2, dims = 2)");
  s.message("CREATE (d:Doc {id: 0, emb: [0.0, 0.0]})");
  s.message("CREATE (d:Doc {id: 1, emb: [5.0, 5.0]})");
  const std::string scan = "CALL vector_similarity_scan('Doc', 'emb', [1, 1], 10)";
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // A rolled-back CREATE leaves the index: no all-null row comes back.
  s.message("BEGIN TRANSACTION");
  s.message("CREATE (d:Doc {id: 2, emb: [1.0, 1.0]})");
  EXPECT_EQ(keys_of(s, scan), ints({2, 0, 1}));
  s.message("ROLLBACK");
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // A failing statement's node never reaches the index.
  s.error("CREATE (d:Doc {id: 1, emb: [1.0, 1.0]})");
  EXPECT_EQ(keys_of(s, scan), ints({0, 1}));

  // The index is rebuilt from the rows at open.
  s.message("CREATE (d:Doc {id: 3, emb: [2.0, 2.0]})");
  s.reopen();
  EXPECT_EQ(keys_of(s, scan), ints({0, 3, 1}));
}

}  // namespace
}  // namespace tolv::test
