/*
 * Checks that the cached map of an index's terms never outlives the table state it was read from,
 * and that maps already handed out do not change. The first tests drive the cache with bare node
 * tables: a change to the rows or a forget must make the next get() read the table again. The flow
 * tests then go through building, querying and dropping real indexes, and end with queries and
 * inserts running at the same time. Pointer equality shows that a map was served from the cache,
 * while sorted() compares contents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

#include "core/fts/fts_term_cache.h"
#include "tests/cpp/fts/fts_test_support.h"

namespace tolv::fts_test {
namespace fts_term_cache_test {

using Terms = std::vector<std::tuple<std::string, int64_t, int64_t, uint64_t>>;

// Flattens a map into ordered tuples of term, id, doc_freq and row offset, so that two maps
// compare equal whatever order they iterate in.
Terms sorted(const FtsTermMap& map) {
  Terms out;
  for (const auto& [term, info] : map.terms) out.emplace_back(term, info.term_id, info.doc_freq, info.row);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Value> term_row(int64_t id, const char* term, int64_t df) {
  return {Value::int64(id), Value::string(term), Value::int64(df)};
}

TEST(FtsTermCacheTest, EveryKindOfRowChangeMakesTheNextLookUpReadTheTable) {
  NodeTable terms(5, "t", fts_terms_columns());
  ASSERT_TRUE(terms.insert_row(term_row(0, "cat", 1), false, 0));
  ASSERT_TRUE(terms.insert_row(term_row(1, "dog", 1), false, 0));
  FtsTermCache cache;
  // The same pointer on the second call, not merely equal contents, proves that the table was not
  // read again.
  auto first = cache.get(terms);
  EXPECT_EQ(cache.get(terms), first) << "an unchanged table is served from the cache";
  EXPECT_EQ(first->next_term_id(), 2);

  const std::vector<std::vector<Value>> batch{term_row(3, "eel", 1)};
  // The changes run in this order on one table and build on each other: delete_row(1) removes dog,
  // and the set_value raises cat's doc_freq from 1 to 7. A failed ASSERT leaves only its lambda,
  // so the loop goes on to the comparisons.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"insert_row", [&] { ASSERT_TRUE(terms.insert_row(term_row(2, "owl", 1), false, 0)); }},
      {"insert_rows", [&] { ASSERT_TRUE(terms.insert_rows(batch, false, 0)); }},
      {"set_value", [&] { ASSERT_TRUE(terms.set_value(0, 2, Value::int64(7))); }},
      {"delete_row", [&] { ASSERT_TRUE(terms.delete_row(1, false, 0)); }},
      {"load_persisted_rows", [&] { ASSERT_TRUE(terms.load_persisted_rows({term_row(0, "cow", 3)})); }},
  };
  for (const auto& [what, change] : changes) {
    // This look-up puts the current map in the cache first, so a change that went unnoticed would
    // return it again below.
    const Terms before = sorted(*cache.get(terms));
    change();
    const Terms after = sorted(*cache.get(terms));
    EXPECT_NE(after, before) << what;
    // read_term_map bypasses the cache and gives the table's real state to compare with.
    EXPECT_EQ(after, sorted(read_term_map(terms))) << what;
  }
}

TEST(FtsTermCacheTest, LaterRowOfARepeatedTermWinsAndUnusableRowsAreSkipped) {
  NodeTable terms(5, "t", fts_terms_columns());
  ASSERT_TRUE(terms.insert_row(term_row(0, "cat", 4), false, 0));
  // A doc_freq that is not an integer reads as 0, but the term and its id are kept.
  ASSERT_TRUE(terms.insert_row({Value::int64(1), Value::string("dog"), Value::string("x")}, false, 0));
  // The term is not a string, so the row is skipped and its id 9 does not push up the next id: the
  // largest id read is 2, which gives 3.
  ASSERT_TRUE(terms.insert_row({Value::int64(9), Value::int64(3), Value::int64(1)}, false, 0));
  ASSERT_TRUE(terms.insert_row(term_row(2, "cat", 5), false, 0));
  const FtsTermMap map = read_term_map(terms);
  // cat comes from row 3 with id 2 and doc_freq 5; the figures of row 0 are gone.
  EXPECT_EQ(sorted(map), (Terms{{"cat", 2, 5, 3}, {"dog", 1, 0, 1}}));
  EXPECT_EQ(map.next_term_id(), 3) << "the row without a String term is not read";
}

TEST(FtsTermCacheTest, ForgetDropsOnlyThatTableAndTheNextLookUpReadsAgain) {
  NodeTable terms(5, "t", fts_terms_columns());
  NodeTable other(6, "u", fts_terms_columns());
  ASSERT_TRUE(terms.insert_row(term_row(0, "cat", 1), false, 0));
  ASSERT_TRUE(other.insert_row(term_row(0, "dog", 1), false, 0));
  FtsTermCache cache;
  // Holding the old map also keeps its address in use, so the pointer comparison below cannot be
  // fooled by a new map placed there.
  std::shared_ptr<const FtsTermMap> held = cache.get(terms);
  const auto other_map = cache.get(other);

  cache.forget(terms.table_id());
  cache.forget(99);  // no entry: ignored
  const auto again = cache.get(terms);
  EXPECT_NE(again, held) << "the stamp is unchanged, yet the forgotten map is not served";
  EXPECT_EQ(sorted(*again), sorted(*held));
  EXPECT_EQ(held->terms.at("cat").term_id, 0) << "a snapshot handed out earlier stays valid";
  EXPECT_EQ(cache.get(other), other_map);

  // A catch-up that computed its changes before the forget leaves no entry
  // behind, so the next look-up reads the table.
  cache.forget(terms.table_id());
  // The stamp is taken before the insert, as it belongs to the state that `again` was read from.
  const uint64_t stamp = terms.change_stamp();
  ASSERT_TRUE(terms.insert_row(term_row(1, "owl", 1), false, 0));
  std::vector<std::pair<std::string, FtsTermInfo>> changes{{"owl", FtsTermInfo{1, 1, 1}}};
  // The change matches the inserted row: id 1, doc_freq 1, row 1. With the entry forgotten there
  // is nothing to bring forward.
  cache.update(terms, stamp, again, changes);
  EXPECT_EQ(sorted(*cache.get(terms)), sorted(read_term_map(terms)));
}

class FtsTermCacheFlow : public FtsFixture {};

TEST_F(FtsTermCacheFlow, DroppedIndexLeavesNoMapBehindAndOthersKeepTheirs) {
  const Index gone = build({"cat dog", "dog owl"}, "gone");
  // Entered and built by hand, because build() would insert the texts into Doc a second time.
  const Index kept = enter_index("kept");
  ASSERT_TRUE(build_fts_index(kept.tables(), *registry_, *catalog_, cache_));
  EXPECT_EQ(query(gone, "dog").size(), 2u);
  EXPECT_EQ(query(kept, "owl").size(), 1u);

  // The id is fetched while the name still resolves; after the drop, forget() has only the id to
  // go by.
  const uint64_t terms_id = *registry_->node_table_id(gone.terms);
  // A weak pointer does not keep the map alive, so that it is not expired below means the cache
  // owns it.
  std::weak_ptr<const FtsTermMap> gone_map = cache_.get(**registry_->node_table(terms_id));
  std::shared_ptr<const FtsTermMap> kept_map = cache_.get(**registry_->node_table_by_name(kept.terms));
  ASSERT_FALSE(gone_map.expired());

  // What DROP of the index does to storage, then the hook.
  ASSERT_TRUE(registry_->drop_rel_table(gone.posting));
  ASSERT_TRUE(registry_->drop_node_table(gone.terms));
  ASSERT_TRUE(registry_->drop_node_table(gone.docs));
  cache_.forget(terms_id);
  EXPECT_TRUE(gone_map.expired()) << "the dropped index's term map is freed";
  // The same pointer as before: forgetting one index did not make the other's map be read again.
  EXPECT_EQ(cache_.get(**registry_->node_table_by_name(kept.terms)), kept_map);
  EXPECT_EQ(query(kept, "owl").size(), 1u);
}

TEST_F(FtsTermCacheFlow, SnapshotHeldDuringACatchUpKeepsItsFigures) {
  const Index index = build({"cat", "dog"});
  std::shared_ptr<const FtsTermMap> held = cache_.get(**registry_->node_table_by_name(index.terms));
  add_docs({"cat bird"});
  // This query runs the catch-up: N becomes 3 and cat's doc_freq 2, giving ln 1.6 = 0.470004.
  EXPECT_EQ(query(index, "cat"), (Strings{"0:0.470004", "2:0.470004"}));
  // The catch-up must leave a map that others hold untouched and publish its figures in another
  // one.
  EXPECT_EQ(held->terms.at("cat").doc_freq, 1);
  EXPECT_FALSE(held->terms.contains("bird"));
  auto now = cache_.get(**registry_->node_table_by_name(index.terms));
  EXPECT_EQ(now->terms.at("cat").doc_freq, 2);
  // cat and dog hold ids 0 and 1, so the new term gets 2.
  EXPECT_EQ(now->terms.at("bird").term_id, 2);
}

TEST_F(FtsTermCacheFlow, QueriesRacingWithInsertsIndexEveryRowOnce) {
  const Index index = build({"start"});
  constexpr int kRows = 60;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> queries{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while the threads run; the rest is
    // shared by reference.
    readers.emplace_back([&, t] {
      while (!done.load()) {
        auto r = score_fts_query(index.tables(), t % 2 ? "common" : "start", *registry_, cache_);
        // Failures are counted here and asserted by the main thread after the join.
        if (!r) failures.fetch_add(1);
        queries.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kRows; ++i) {
    add_docs({fmt::format("common w{}", i)});
    // Let a few queries (and their catch-ups) run against each new row.
    const int seen = queries.load();
    while (queries.load() < seen + 3) std::this_thread::yield();
  }
  // Nothing before the join may return early, ASSERT included: destroying a joinable std::thread
  // ends the process.
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  // With the readers gone, this query also picks up any row that they left unindexed.
  EXPECT_EQ(query(index, "common").size(), static_cast<size_t>(kRows));
  EXPECT_EQ(rows(index.docs).size(), static_cast<size_t>(kRows + 1));
  for (int i = 0; i < kRows; i += 13) {
    EXPECT_EQ(query(index, fmt::format("w{}", i)).size(), 1u) << i;
  }
  // Every term once, with ids equal to row offsets.
  const Strings terms = rows(index.terms);
  // 60 terms w0 to w59 plus start and common make 62. A term entered twice by racing catch-ups
  // would raise the count.
  ASSERT_EQ(terms.size(), static_cast<size_t>(kRows + 2));
  for (size_t r = 0; r < terms.size(); ++r) EXPECT_TRUE(terms[r].starts_with(std::to_string(r) + "|")) << terms[r];
}

}  // namespace fts_term_cache_test
}  // namespace tolv::fts_test
