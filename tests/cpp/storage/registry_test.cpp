/*
 * Checks how the table registry hands out ids, resolves names and guards concurrent access. Node
 * tables, rel tables and vector indexes draw ids from one counter, while node and rel names
 * resolve separately. Lookups return guards that keep a shard or an index locked for as long as
 * they live, so the tests scope or reset them deliberately before the next conflicting call.
 * Blocking is observed from a second thread through futures, because a thread that already holds a
 * shard is treated differently from a stranger. The last test feeds the registry from a catalog,
 * whose ids the storage tables must keep.
 */
#include "core/storage/table_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include <fmt/format.h>

#include "core/storage/catalog_tables.h"

namespace tolv {
namespace registry_test {

using namespace std::chrono_literals;

// The order matters to the tests: the key is column 0, which primary_key_column() is checked
// against, and inserted rows list the INT64 id before the name.
std::vector<StorageColumn> person_columns() {
  return {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
          StorageColumn{"name", false, 0, static_cast<uint8_t>(LogicalType::String)}};
}

// True when `f` is still not ready after a short wait, then ready once
// `release` has run (generous bounds: the machine may be loaded).
template <typename F>
void expect_blocked_until(std::future<F>& f, auto release) {
  // The future must come from std::launch::async; a deferred one would report neither timeout nor
  // ready here.
  EXPECT_EQ(f.wait_for(200ms), std::future_status::timeout);
  release();
  EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
}

TEST(TableRegistry, NodeTablesRelTablesAndVectorIndexesShareOneCounter) {
  TableRegistry r;
  EXPECT_EQ(r.create_node_table("Person", person_columns()), 0u);
  // The index takes id 1 between the two tables, so Knows gets 2 and the counter ends at 3;
  // separate counters would have given Knows 0.
  EXPECT_EQ(r.create_vector_index("vi", "Person", "emb", VectorMetric::Euclidean, 3), 1u);
  EXPECT_EQ(r.create_rel_table("Knows", 0, 0, {}), 2u);
  EXPECT_EQ(r.next_id(), 3u);

  auto vi = r.vector_index(1);
  ASSERT_TRUE(vi);
  // The internal name is the given name, an underscore and the id: "vi" with id 1 gives "vi_1".
  EXPECT_EQ((*vi)->internal_name, "vi_1");
  EXPECT_EQ((*vi)->index, (HnswIndex{std::nullopt, {}, 0, 42, VectorMetric::Euclidean}));
  EXPECT_EQ((*vi)->dimensions, 3u);
  EXPECT_FALSE((*vi)->modified);
  auto knows = r.rel_table_by_name("Knows");
  ASSERT_TRUE(knows);
  EXPECT_EQ((*knows)->table_id(), 2u);
  auto person = r.node_table_by_name("Person");
  ASSERT_TRUE(person);
  EXPECT_EQ((*person)->primary_key_column(), 0u);
  EXPECT_FALSE(r.node_table_by_name("Knows")) << "separate name maps";
}

TEST(TableRegistry, ATakenNameMovesToTheNewTable) {
  TableRegistry r;
  uint64_t first = r.create_node_table("T", person_columns());
  // Created without columns, so that a column count of 0 below tells this table from the first
  // one, which has two.
  uint64_t second = r.create_node_table("T", {});
  EXPECT_EQ(r.node_table_id("T"), second);
  EXPECT_TRUE(r.node_table(first)) << "still stored, by id only";
  EXPECT_EQ((*r.node_table_by_name("T"))->columns().size(), 0u);
}

TEST(TableRegistry, DropAnswersWhetherATableWasRemoved) {
  TableRegistry r;
  uint64_t person = r.create_node_table("Person", person_columns());
  r.create_rel_table("Knows", person, person, {});
  EXPECT_FALSE(r.drop_node_table("Nobody"));
  // Knows exists, but as a rel table: the node drop must answer false and leave it in place.
  EXPECT_FALSE(r.drop_node_table("Knows"));
  EXPECT_TRUE(r.rel_table_by_name("Knows"));
  EXPECT_TRUE(r.drop_node_table("Person"));
  EXPECT_FALSE(r.node_table(person));
  EXPECT_FALSE(r.node_table_id("Person"));
  // Still there to drop although its endpoint table Person is gone: dropping a node table does not
  // take its rel tables along.
  EXPECT_TRUE(r.drop_rel_table("Knows"));
  EXPECT_EQ(r.rel_table_entries().size(), 0u);
}

TEST(TableRegistry, ArtIndexIsBuiltFromRowsAndRefusedTwice) {
  TableRegistry r;
  r.create_node_table("Person", person_columns());
  r.create_rel_table("Knows", 0, 0, {});
  {
    auto t = r.node_table_by_name_mut("Person");
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->insert_row({Value::int64(7), Value::string("a")}, false, 0));
    ASSERT_TRUE((*t)->insert_row({Value::int64(3), Value::string("b")}, false, 0));
  }
  ASSERT_TRUE(r.create_art_index("Person", "person_pk"));
  {
    // The braces end this read guard before the later calls that change the table; a thread that
    // asks for write access to a shard it is reading gets std::logic_error.
    auto t = r.node_table_by_name("Person");
    ASSERT_TRUE((*t)->art_index());
    EXPECT_EQ((*t)->art_index()->index_name(), "person_pk");
    // A closed range from 7 to 7 finds the one key. The answer is a row number, not a position in
    // key order: key 7 was inserted first and is row 0, though key 3 sorts before it.
    EXPECT_EQ((*t)->art_range_scan(Value::int64(7), true, Value::int64(7), true), (std::vector<uint64_t>{0}));
  }
  struct Case {
    std::string_view table;
    std::string text;
  };
  for (const Case& c : {Case{"Person", "index: Table 'Person' already has an ART index"},
                        Case{"Nobody", "table not found: Node table 'Nobody' not found"},
                        Case{"Knows", "table not found: Node table 'Knows' not found"}}) {
    auto made = r.create_art_index(c.table, "again");
    ASSERT_FALSE(made.has_value()) << c.table;
    EXPECT_EQ(made.error().to_string(), c.text);
  }
  EXPECT_EQ(r.drop_art_index("Knows").error().to_string(), "table not found: Node table 'Knows' not found");
  ASSERT_TRUE(r.drop_art_index("Person"));
  ASSERT_TRUE(r.drop_art_index("Person")) << "dropping a missing index succeeds";
  EXPECT_FALSE((*r.node_table_by_name("Person"))->art_index());
}

TEST(TableRegistry, WriterOfOneShardDoesNotBlockReadersOfAnother) {
  using Map = TableRegistry::NodeTableMap;
  // Ids are searched for rather than written down, so the test does not depend on how ids map to
  // shards. It does need at least two shards, or the first loop would not end.
  uint64_t other = 1;
  while (Map::shard_of(other) == Map::shard_of(uint64_t{0})) ++other;
  uint64_t same = 1;
  while (Map::shard_of(same) != Map::shard_of(uint64_t{0})) ++same;

  TableRegistry r;
  r.create_node_table(0, "A", person_columns());
  r.create_node_table(other, "B", person_columns());
  r.create_node_table(same, "C", person_columns());
  // Kept in an optional so that reset() can release the shard at a chosen moment, on the thread
  // that took it.
  std::optional<WriteGuard<NodeTable>> writer = r.node_table_mut(0);
  ASSERT_TRUE(writer);

  auto other_reader = std::async(std::launch::async, [&] { return r.node_table_by_name("B").has_value(); });
  ASSERT_EQ(other_reader.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(other_reader.get());

  auto same_reader = std::async(std::launch::async, [&] { return r.node_table(same).has_value(); });
  expect_blocked_until(same_reader, [&] { writer.reset(); });
  EXPECT_TRUE(same_reader.get());
}

TEST(TableRegistry, VectorIndexByNameServesOneCallerAtATime) {
  TableRegistry r;
  r.create_vector_index("vi", "T", "v", VectorMetric::Cosine, 2);
  auto first = r.vector_index_by_name("vi");
  ASSERT_TRUE(first);
  (*first)->modified = true;
  // Started after the flag is set under the first guard, so reading true also shows that both
  // guards reach the same index and not a copy.
  auto second = std::async(std::launch::async, [&] {
    auto g = r.vector_index_by_name("vi");
    return g && (*g)->modified;
  });
  expect_blocked_until(second, [&] { first.reset(); });
  EXPECT_TRUE(second.get());
}

TEST(TableRegistry, AThreadHoldingAShardNeverWaitsForItself) {
  using Map = TableRegistry::NodeTableMap;
  uint64_t same = 1;
  while (Map::shard_of(same) != Map::shard_of(uint64_t{0})) ++same;
  TableRegistry r;
  r.create_node_table(0, "A", person_columns());
  r.create_node_table(same, "B", person_columns());
  {
    auto a = r.node_table_mut(0);
    // With an ordinary exclusive lock this line would deadlock; here the thread's own write guard
    // admits further write and read guards on the shard.
    auto b = r.node_table_mut(same);  // same shard, same thread
    auto a_again = r.node_table(0);
    ASSERT_TRUE(b && a_again);
    EXPECT_EQ((*b)->name(), "B");
    EXPECT_THROW(r.drop_node_table("B"), std::logic_error) << "a guard of this thread may point at it";
    // Listing the entries visits the shard this thread has write-locked, so it relies on the same
    // re-entry.
    auto entries = r.node_table_entries();
    EXPECT_EQ(entries.size(), 2u);
  }
  {
    auto reader = r.node_table(0);
    // A writer has to wait until readers leave, and one of them is this very thread, so the call
    // throws instead of waiting.
    EXPECT_THROW(r.node_table_mut(same), std::logic_error) << "an upgrade would wait forever";
  }
  // Everything was released: another thread can write.
  auto writer = std::async(std::launch::async, [&] { return r.node_table_mut(same).has_value(); });
  // Nested guards must give back all they took: one hold left over from the blocks above would
  // keep this other thread waiting.
  ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
}

TEST(TableRegistry, EntriesComeInIdOrder) {
  TableRegistry r;
  // Explicit ids, given out of order, push the counter to one past the highest: 40 gives 41, and
  // the later 3, 17 and 0 leave it there.
  for (uint64_t id : {40u, 3u, 17u, 0u}) r.create_node_table(id, fmt::format("T{}", id), {});
  std::vector<uint64_t> ids;
  for (const auto& [id, table] : r.node_table_entries()) {
    EXPECT_EQ(table->table_id(), *id);
    ids.push_back(*id);
  }
  EXPECT_EQ(ids, (std::vector<uint64_t>{0, 3, 17, 40}));
  EXPECT_EQ(r.next_id(), 41u);
  r.raise_next_id(5);
  EXPECT_EQ(r.next_id(), 41u) << "never lowered";
}

TEST(TableRegistry, TablesKeepTheirCatalogIdsAfterASequenceAndAcrossAReopen) {
  Catalog catalog;
  TableRegistry live;
  auto column = [](std::string name, bool key) {
    CatalogColumn c;
    c.name = std::move(name);
    c.logical_type = LogicalType::Int64;
    c.is_primary_key = key;
    return c;
  };
  // Statement by statement, the catalog entry first, the storage table
  // under its id.
  uint64_t a = catalog.create_node_table("A", {column("id", true)}).table_id();
  // The catalog's id is passed in explicitly. The registry hears nothing of sequences, so counting
  // for itself it would give B id 1 where the catalog says 2.
  live.create_node_table(a, "A", storage_columns(*catalog.get_entry("A")->columns()));
  ASSERT_EQ(catalog.create_sequence("seq", 1, 1, 1, 100, false).kind(), DdlOutcome::Kind::Created);
  uint64_t b = catalog.create_node_table("B", {column("id", true)}).table_id();
  uint64_t knows = catalog.create_rel_table("Knows", a, b, {column("since", false)}).table_id();
  live.create_node_table(b, "B", storage_columns(*catalog.get_entry("B")->columns()));
  live.create_rel_table(knows, "Knows", a, b, storage_columns(*catalog.get_entry("Knows")->columns()));
  EXPECT_EQ(b, 2u) << "the sequence took id 1";
  EXPECT_EQ(live.node_table_id("B"), b);
  EXPECT_EQ(live.rel_table_id("Knows"), knows);

  // Filled from the catalog alone, as on a reopen; ids, endpoints, columns and key must match what
  // the live registry was given.
  TableRegistry reopened;
  register_catalog_tables(catalog, reopened);
  EXPECT_EQ(reopened.node_table_id("A"), a);
  EXPECT_EQ(reopened.node_table_id("B"), b);
  EXPECT_EQ(reopened.rel_table_id("Knows"), knows);
  auto rel = reopened.rel_table(knows);
  ASSERT_TRUE(rel);
  EXPECT_EQ((*rel)->src_table_id(), a);
  EXPECT_EQ((*rel)->dst_table_id(), b);
  EXPECT_EQ((*rel)->columns(), storage_columns(*catalog.get_entry("Knows")->columns()));
  EXPECT_EQ((*reopened.node_table(b))->primary_key_column(), 0u);
  EXPECT_FALSE(reopened.node_table(1)) << "the sequence's id names no table";

  // A sequence created last still moves the counter past its id.
  ASSERT_EQ(catalog.create_sequence("seq2", 1, 1, 1, 100, false).kind(), DdlOutcome::Kind::Created);
  TableRegistry again;
  register_catalog_tables(catalog, again);
  // Going by tables alone, the counter would stop one past Knows, on the id seq2 already holds,
  // and the vector index created next would collide with it.
  EXPECT_EQ(again.next_id(), catalog.next_id());
  EXPECT_EQ(again.create_vector_index("vi", "A", "id", VectorMetric::Cosine, 1), catalog.next_id());
}

}  // namespace registry_test
}  // namespace tolv
