/*
 * Checks BM25 scores, first from the weight functions alone and then through real tables. The
 * table tests insert source rows, build an index over them and compare the "doc:score" strings
 * that query() returns. Each query also runs the catch-up, so rows added or changed after the
 * build reach the index at that point. A term's weight comes from N, its doc_freq and its
 * term_freq, so the expected numbers can be worked out by hand. The later tests alter or drop
 * tables under a built index and pin down what a query answers then.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::fts_test {
namespace fts_scoring_test {

using Strings = std::vector<std::string>;
using Docs = std::vector<std::optional<std::string>>;

class FtsScoring : public FtsFixture {};

TEST(Bm25, WeightsFollowTheFormula) {
  // N is 2 and doc_freq 1: ln(1 + (2 - 1 + 0.5) / (1 + 0.5)) = ln 2.
  EXPECT_NEAR(bm25_idf(2.0, 1), std::log(2.0), 1e-15);
  EXPECT_NEAR(bm25_contribution(1.0, bm25_idf(2.0, 1)), 0.693147, 1e-6);
  // Repeats saturate: three occurrences weigh 5/3 of a single one, 0.693147 * 5/3 = 1.155245.
  EXPECT_NEAR(bm25_contribution(3.0, bm25_idf(2.0, 1)), 1.155245, 1e-6);
  EXPECT_NEAR(bm25_idf(3.0, 1), 0.980829, 1e-6);
  // ln(1 + 0.5 / 2.5) = ln 1.2, about 0.182. Without the added 1 the logarithm would be negative.
  EXPECT_GT(bm25_idf(2.0, 2), 0.0) << "a term in every document still counts";
}

TEST_F(FtsScoring, QueriesScoreBestFirst) {
  struct Case {
    Docs docs;
    const char* query;
    Strings result;
  };
  // Scores of several query terms add up. For "cat eel zebra", N is 3: cat has doc_freq 2 and
  // gives ln 1.6 = 0.470004, eel has doc_freq 1 and gives 0.980829, so document 0 gets 1.450833
  // and document 1 only cat's share.
  const Case cases[] = {
      {{"cat", "dog"}, "cat", {"0:0.693147"}},
      {{"cat cat cat", "dog"}, "cat", {"0:1.155245"}},
      {{"cat", "dog", "eel"}, "cat", {"0:0.980829"}},
      {{"cat", "dog"}, "cat cat", {"0:1.386294"}},                        // a repeated query term counts twice
      {{"cat", "dog"}, "Cats, CAT", {"0:1.386294"}},                      // both stem to cat
      {{"dog", "cat cat cat", "cat"}, "cat", {"1:0.783339", "2:0.470004"}},  // N 3, df 2
      {{"cat eel", "cat", "dog"}, "cat eel zebra", {"0:1.450833", "1:0.470004"}},  // unknown terms add nothing
      {{"cat", "dog", "cat"}, "cat", {"0:0.470004", "2:0.470004"}},       // ties by ascending doc_id
      {{"cat", "dog"}, "the and of", {}},                                 // stop words only
      {{"cat", "dog"}, "", {}},
      {{"cat", "dog"}, "?!", {}},
  };
  // All cases share one catalog and registry, so the counter keeps the table and index names
  // distinct.
  int n = 0;
  for (const Case& c : cases) {
    // Each case in a table of its own.
    const std::string table = "T" + std::to_string(n);
    create_node_table(table, {column("id", LogicalType::Int64, true), column("body", LogicalType::String)});
    {
      auto t = registry_->node_table_by_name_mut(table);
      for (size_t i = 0; i < c.docs.size(); ++i) {
        // The text is dereferenced unchecked, so a case may not hold a null document.
        ASSERT_TRUE((*t)->insert_row({Value::int64(static_cast<int64_t>(i)), Value::string(*c.docs[i])}, false, 0));
      }
    }
    // The counter moves on only here, after the table name was made from it, so T0 goes with q0.
    const Index index = enter_index("q" + std::to_string(n++), table);
    ASSERT_TRUE(build_fts_index(index.tables(), *registry_, *catalog_, cache_));
    EXPECT_EQ(query(index, c.query), c.result) << c.query << " over " << table;
  }
}

TEST_F(FtsScoring, RowsAddedAfterTheBuildAreIndexedOnceByTheNextQuery) {
  const Index index = build({"cat sat", "dog"});
  add_docs({"cat and a new bird", std::nullopt, "birds sing"});
  // N is 5, the null text included, and bird has doc_freq 2 because "birds" stems to it: ln(1 +
  // 3.5 / 2.5) = 0.875469.
  EXPECT_EQ(query(index, "bird"), (Strings{"2:0.875469", "4:0.875469"}));

  // New documents (a null text gives an empty one), the new term with
  // doc_freq 2, cat's doc_freq raised, the postings.
  EXPECT_EQ(rows(index.docs), (Strings{"0|cat sat", "1|dog", "2|cat and a new bird", "3|", "4|birds sing"}));
  EXPECT_EQ(rows(index.terms), (Strings{"0|cat|2", "1|sat|1", "2|dog|1", "3|new|1", "4|bird|2", "5|sing|1"}));
  // Edges run from term to document: 4->4:1 is bird in "birds sing". Document 3 is empty and has
  // no edge.
  const Strings postings{"0->0:1", "1->0:1", "2->1:1", "0->2:1", "3->2:1", "4->2:1", "4->4:1", "5->4:1"};
  EXPECT_EQ(edges(index.posting), postings);
  EXPECT_EQ(query(index, "cat"), (Strings{"0:0.875469", "2:0.875469"}));

  // Nothing left to add.
  EXPECT_EQ(query(index, "bird"), (Strings{"2:0.875469", "4:0.875469"}));
  EXPECT_EQ(rows(index.docs).size(), 5u);
  EXPECT_EQ(edges(index.posting), postings);
}

TEST_F(FtsScoring, CatchUpWritesDocFreqIntoTheRightRowPastTheFirstNodeGroup) {
  std::string text;
  for (int i = 0; i < 4500; ++i) text += fmt::format("w{} ", i);  // 4500 terms rows: two node groups
  // Terms get ids in order of first appearance, so w4400 sits in row 4400 and its row can be
  // checked by offset.
  const Index index = build({text});
  add_docs({"w4400 w7"});
  // Both documents hold the term: N 2 and doc_freq 2 give ln 1.2 = 0.182322.
  EXPECT_EQ(query(index, "w4400"), (Strings{"0:0.182322", "1:0.182322"}));
  const Strings terms = rows(index.terms);
  ASSERT_EQ(terms.size(), 4500u);
  EXPECT_EQ(terms[4400], "4400|w4400|2");
  EXPECT_EQ(terms[7], "7|w7|2");
  // The neighbour keeps 1, which shows that the raised count did not land one row off.
  EXPECT_EQ(terms[4401], "4401|w4401|1");
}

TEST_F(FtsScoring, OnlyDocumentsWhoseTextIsStillAStringCount) {
  const Index index = build({"red fox", "red hen", "red owl"});
  {
    auto t = registry_->node_table_by_name_mut("Doc");
    ASSERT_TRUE((*t)->set_value(0, 1, Value()));                // text set to null
    ASSERT_TRUE((*t)->delete_row(1, false, 0));                 // row deleted
    ASSERT_TRUE((*t)->set_value(2, 1, Value::string("blue")));  // changed: indexed again
  }
  // Each row drops out for its own reason: null, deleted, and changed to a text without the word.
  EXPECT_EQ(query(index, "red"), Strings{});
  EXPECT_EQ(query(index, "owl"), Strings{}) << "a changed text is no longer found by its old words";
  // N is still 3, although rows 0 and 1 no longer match anything: ln(1 + 2.5 / 1.5) = 0.980829.
  EXPECT_EQ(query(index, "blue"), Strings{"2:0.980829"});
}

TEST_F(FtsScoring, TermsTableChangedByOtherMeansIsReadAgain) {
  const Index index = build({"cat", "dog"});
  // This look-up goes through cache_, so a term map is in place before the table changes below.
  EXPECT_EQ(query(index, "cat"), Strings{"0:0.693147"});
  {
    // A statement writing the terms table: doc_freq of cat to 2 and dog's
    // row deleted. A stale term map would keep the old figures.
    auto terms = registry_->node_table_by_name_mut(index.terms);
    ASSERT_TRUE((*terms)->set_value(0, 2, Value::int64(2)));
    ASSERT_TRUE((*terms)->delete_row(1, false, 0));
  }
  // N stays 2 and doc_freq is now 2, hence ln 1.2 although one document holds the word.
  EXPECT_EQ(query(index, "cat"), Strings{"0:0.182322"});
  EXPECT_EQ(query(index, "dog"), Strings{});
}

TEST_F(FtsScoring, MissingIndexTables) {
  const Index index = build({"cat"});
  ASSERT_TRUE(registry_->drop_rel_table(index.posting));
  EXPECT_EQ(query(index, "cat"), Strings{}) << "no posting table: nothing scores";

  ASSERT_TRUE(registry_->drop_node_table(index.terms));
  // With no new documents the error comes from scoring. After the next insert the catch-up runs
  // first and fails with its own message.
  EXPECT_EQ(query(index, "cat"), Strings{"error: FTS terms table 'fts_i_terms' not found. Has the index been created?"});
  add_docs({"cat again"});
  EXPECT_EQ(query(index, "cat"), Strings{"error: Terms table 'fts_i_terms' not found"});
  EXPECT_EQ(rows(index.docs).size(), 1u) << "the catch-up wrote nothing";
}

TEST_F(FtsScoring, CatchUpWithoutPostingTableKeepsDocumentsAndTerms) {
  const Index index = build({"cat"});
  ASSERT_TRUE(registry_->drop_rel_table(index.posting));
  add_docs({"cat dog"});
  // The catch-up writes documents and terms before it needs the posting table, so both stay behind
  // when it fails.
  EXPECT_EQ(query(index, "cat"), Strings{"error: Posting table 'fts_i_appears_in' not found"});
  EXPECT_EQ(rows(index.docs), (Strings{"0|cat", "1|cat dog"}));
  EXPECT_EQ(rows(index.terms), (Strings{"0|cat|2", "1|dog|1"}));
}

TEST_F(FtsScoring, WithoutSourceTableEveryIndexedDocumentCounts) {
  const Index index = build({"cat", "dog"});
  Index detached = index;
  detached.table = "Gone";
  EXPECT_EQ(query(detached, "cat"), Strings{"0:0.693147"});
  detached = index;
  detached.column = "nothing";
  add_docs({"cat"});
  // The new row would have made N 3 and doc_freq 2; the unchanged score shows that neither moved.
  EXPECT_EQ(query(detached, "cat"), Strings{"0:0.693147"}) << "no catch-up without the column";
  ASSERT_TRUE(registry_->drop_node_table(index.docs));
  // ln(1 + 0.5 / 1.5) = 0.287682 for N 1 and doc_freq 1.
  EXPECT_EQ(query(detached, "cat"), Strings{"0:0.287682"}) << "N is 1.0 without the documents table";
}

}  // namespace fts_scoring_test
}  // namespace tolv::fts_test
