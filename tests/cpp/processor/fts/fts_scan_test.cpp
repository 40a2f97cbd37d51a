// The FtsScan operator and the node scan's full-text restriction, run
// through execute_plan over an index built in a registry of its own.
#include <gtest/gtest.h>

#include "core/processor/fts/fts_scan.h"
#include "core/processor/plan_executor.h"
#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::processor {
namespace fts_scan_test {

// Builds an index over a few texts, describes it as a LogicalFtsScan and runs that either as a
// plan through execute_plan, which gives doc_id and score, or through fts_document_rows, which
// gives row numbers. Both list the best match first. The context carries the fixture's registry,
// and a test may put a term cache in it before running.
class FtsScanTest : public fts_test::FtsFixture {
 protected:
  // The scan finds the index by its table names, so a test can spoil a single one, as the unknown
  // terms table below does.
  planner::LogicalFtsScan scan(const fts_test::Index& index, std::string query) const {
    return planner::LogicalFtsScan{index.name,  std::move(query), index.docs, index.terms,
                                   index.posting, index.table,    index.column, 0};
  }
  ExecutionContext context_{nullptr, registry_, nullptr};
};

TEST_F(FtsScanTest, OperatorGivesTheScoredDocumentsBestFirst) {
  const fts_test::Index index = build({"cat", "dog", "cat cat cat"});
  context_.fts_term_cache = std::make_shared<FtsTermCache>();
  const std::vector<planner::LogicalOperator> plan{scan(index, "cat")};
  auto result = execute_plan(context_, plan);
  ASSERT_TRUE(result) << result.error().to_string();
  ASSERT_EQ(result->size(), 1u);
  const DataChunk& chunk = result->front();
  EXPECT_EQ(chunk.field_names(), (std::vector<std::string>{"doc_id", "score"}));
  ASSERT_EQ(chunk.num_rows(), 2u);
  // Arguments are column, then row. Document 2 holds the word three times and outranks document 0.
  EXPECT_EQ(chunk.get_value(0, 0), Value::int64(2));
  EXPECT_EQ(chunk.get_value(0, 1), Value::int64(0));
}

TEST_F(FtsScanTest, NodeScanRowsFollowCatchUpAndLiveDocuments) {
  const fts_test::Index index = build({"red fox", std::nullopt, "red hen"});
  OperatorContext op(context_);
  // Without the database's cache a statement-local one gives the same rows.
  auto rows = fts_document_rows(scan(index, "red"), op);
  ASSERT_TRUE(rows) << rows.error().to_string();
  // Row 1 has no text and cannot match, yet it keeps its number, so the second match is row 2.
  EXPECT_EQ(*rows, (std::vector<uint64_t>{0, 2}));

  add_docs({"red red red"});  // row 3, added after the build
  context_.fts_term_cache = std::make_shared<FtsTermCache>();
  OperatorContext again(context_);
  rows = fts_document_rows(scan(index, "red"), again);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(*rows, (std::vector<uint64_t>{3, 0, 2}));
  // The local `rows` hides the fixture's method of that name, hence `this->`. Four entries: the
  // late row 3 has reached the docs table, and the row without text counts too.
  EXPECT_EQ(this->rows(index.docs).size(), 4u);
}

TEST_F(FtsScanTest, ErrorsOfTheScanReachTheOperator) {
  const fts_test::Index index = build({"cat"});
  // The second member is the table registry; without it the scan must report an error, not an
  // empty result.
  ExecutionContext bare{nullptr, nullptr, nullptr};
  const std::vector<planner::LogicalOperator> plan{scan(index, "cat")};
  auto no_registry = execute_plan(bare, plan);
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error().to_string(), "FTS scan requires a table catalog");

  planner::LogicalFtsScan unknown = scan(index, "cat");
  unknown.terms_table = "fts_x_terms";
  const std::vector<planner::LogicalOperator> unknown_plan{unknown};
  auto missing = execute_plan(context_, unknown_plan);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "FTS terms table 'fts_x_terms' not found. Has the index been created?");
}

}  // namespace fts_scan_test
}  // namespace tolv::processor
