// Full-text scoring for a statement's snapshot: rows the snapshot reads
// otherwise than stored are scored from its texts, with N and doc_freq as
// an index holding those texts has them; rows whose insert is not committed
// stay out of the index until it is.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::fts_test {
namespace {

// A snapshot told row by row.
class GivenSnapshot final : public FtsSourceSnapshot {
 public:
  std::vector<FtsSnapshotRow> rows;
  std::vector<uint64_t> uncommitted;

  void rows_not_as_stored(const NodeTable&, size_t, std::vector<FtsSnapshotRow>& out) const override {
    out.insert(out.end(), rows.begin(), rows.end());
  }
  void uncommitted_inserts(const NodeTable&, uint64_t first, uint64_t end, std::vector<uint64_t>& out) const override {
    for (uint64_t r : uncommitted) {
      if (r >= first && r < end) out.push_back(r);
    }
  }
};

FtsSnapshotRow text_row(uint64_t row, std::string text) {
  return FtsSnapshotRow{row, FtsSnapshotRow::State::Text, std::move(text)};
}
FtsSnapshotRow state_row(uint64_t row, FtsSnapshotRow::State state) { return FtsSnapshotRow{row, state, {}}; }

using Scores = std::vector<std::pair<int64_t, double>>;
using Texts = std::vector<std::optional<std::string>>;

// Public, so that a second fixture can serve as the fresh index.
class FtsSnapshot : public FtsFixture {
 public:
  void TestBody() override {}
  using FtsFixture::build;

  Scores search(const Index& index, std::string_view text, const FtsSourceSnapshot* snapshot = nullptr) {
    auto result = score_fts_query(index.tables(), text, *registry_, cache_, snapshot);
    EXPECT_TRUE(result) << result.error().to_string();
    Scores out;
    if (!result) return out;
    const DataChunk& chunk = result->front();
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      out.emplace_back(chunk.get_value(0, r)->as_int64(), chunk.get_value(1, r)->as_double());
    }
    return out;
  }

  void delete_rows(std::initializer_list<uint64_t> rows) {
    auto t = registry_->node_table_by_name_mut("Doc");
    for (uint64_t row : rows) ASSERT_TRUE((*t)->delete_row(row, false, 0));
  }
};

// The answers of an index built over `texts` whose rows `deleted` are then
// deleted (they keep their documents, as a deleted row does).
Scores fresh(const Texts& texts, std::initializer_list<uint64_t> deleted, std::string_view query) {
  FtsSnapshot fixture;
  const Index index = fixture.build(texts);
  fixture.delete_rows(deleted);
  return fixture.search(index, query);
}

const char* const kQueries[] = {"apple", "apple berry", "melon", "plum kiwi", "zebra", "berry berry apple"};

TEST_F(FtsSnapshot, SnapshotTextsScoreAsAnIndexHoldingThem) {
  const Index index = build({"apple apple", "berry apple", "kiwi", "plum apple", "apple kiwi", "apple zebra"});
  delete_rows({1, 4});
  GivenSnapshot snapshot;
  snapshot.rows = {
      state_row(1, FtsSnapshotRow::State::Hidden),   // its own delete
      text_row(2, "melon"),                          // before another's SET; no document holds melon
      text_row(3, "plum"),                           // before another's SET
      text_row(4, "apple kiwi"),                     // before another's delete
      state_row(5, FtsSnapshotRow::State::Unseen),   // another's insert
      text_row(7, "apple"),                          // no document: past the index
  };
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search(index, query, &snapshot),
              fresh({"apple apple", "berry apple", "melon", "plum", "apple kiwi"}, {1}, query));
  }
  // Without such rows the index answers as stored.
  GivenSnapshot quiet;
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search(index, query, &quiet), search(index, query));
  }
}

TEST_F(FtsSnapshot, RowSeenWithoutTextWhoseStoredCellHoldsOneCountsAsEmpty) {
  const Index index = build({"apple", "berry", "apple berry"});
  GivenSnapshot snapshot;
  snapshot.rows = {state_row(2, FtsSnapshotRow::State::NoText)};  // before another's SET from null
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search(index, query, &snapshot), fresh({"apple", "berry", std::nullopt}, {}, query));
  }
}

TEST_F(FtsSnapshot, UncommittedInsertsStayOutOfTheIndexUntilCommitted) {
  const Index index = build({"apple", "kiwi"});
  add_docs({"apple", "plum", "apple zebra"});
  GivenSnapshot open;
  open.uncommitted = {2, 4};
  open.rows = {text_row(2, "apple"), state_row(4, FtsSnapshotRow::State::Unseen)};  // its own, another's
  const Texts seen = {"apple", "kiwi", "apple", "plum"};
  EXPECT_EQ(search(index, "zebra", &open), Scores{});
  EXPECT_EQ(search(index, "apple", &open), fresh(seen, {}, "apple"));
  EXPECT_EQ(rows("fts_i_docs"), (Strings{"0|apple", "1|kiwi", "2|", "3|plum", "4|"}));

  // Row 2's insert commits; row 4's is still open.
  open.uncommitted = {4};
  open.rows = {state_row(4, FtsSnapshotRow::State::Unseen)};
  EXPECT_EQ(search(index, "apple", &open), fresh(seen, {}, "apple"));
  EXPECT_EQ(rows("fts_i_docs"), (Strings{"0|apple", "1|kiwi", "2|apple", "3|plum", "4|"}));

  // Row 4's is rolled back: its text never reaches the statistics.
  delete_rows({4});
  GivenSnapshot settled;
  for (const char* query : kQueries) {
    SCOPED_TRACE(query);
    EXPECT_EQ(search(index, query, &settled), fresh({"apple", "kiwi", "apple", "plum", std::nullopt}, {4}, query));
  }
  EXPECT_EQ(rows("fts_i_docs"), (Strings{"0|apple", "1|kiwi", "2|apple", "3|plum", "4|"}));
}

TEST_F(FtsSnapshot, ListedDocumentsAreIndexedByACatchUpWithoutSnapshot) {
  const Index index = build({"apple"});
  add_docs({"apple zebra"});
  GivenSnapshot open;
  open.uncommitted = {1};
  EXPECT_EQ(search(index, "zebra", &open), Scores{});
  EXPECT_EQ(search(index, "zebra").size(), 1u);
  EXPECT_EQ(rows("fts_i_docs"), (Strings{"0|apple", "1|apple zebra"}));
}

}  // namespace
}  // namespace tolv::fts_test
