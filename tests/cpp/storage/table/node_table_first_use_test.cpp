// A node table whose rows are held back until first use: the rows are read
// once however many readers meet the first use at once, a failed read
// fails every use (and every change) with the same error, a change made
// first works on the rows read for it (keys included), and what a
// checkpoint asks of every table reads nothing.
#include <atomic>
#include <future>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "core/storage/table/node_table.h"

namespace tolv {
namespace node_table_first_use_test {

constexpr uint64_t kRows = 5000;  // two node groups

NodeTable people() {
  return NodeTable(3, "People", {StorageColumn{"id", true, 0, 23}, StorageColumn{"age", false, 0, 23}});
}

// Row r holds key r and age r % 90; `deleted` rows are passed to defer_rows
// as deleted. The first read may hold until `release` is set; `failing`
// makes it fail, `throwing` run out of memory.
class Source final : public NodeTable::RowSource {
 public:
  mutable std::atomic<int> reads{0};
  mutable std::promise<void> entered;
  std::shared_future<void> release;
  bool failing = false;
  bool throwing = false;

  std::expected<void, IoError> read(const Build& build) const override {
    if (reads++ == 0) {
      entered.set_value();
      if (release.valid()) release.wait();
    }
    if (failing) return std::unexpected(IoError::of_kind(IoErrorKind::InvalidData, "page: damaged"));
    if (throwing) throw std::bad_alloc();
    auto built = build([](size_t c, uint64_t first, uint64_t count, ColumnChunk& chunk) {
      for (uint64_t r = first; r < first + count; ++r) {
        chunk.append(Value::int64(static_cast<int64_t>(c == 0 ? r : r % 90)));
      }
    });
    if (!built) return std::unexpected(IoError::other(built.error().to_string()));
    return {};
  }
};

TEST(NodeTableFirstUse, ReadersMeetingTheFirstUseReadTheRowsOnce) {
  auto source = std::make_shared<Source>();
  std::promise<void> go;
  source->release = go.get_future().share();
  NodeTable t = people();
  t.defer_rows(kRows, {7}, source);
  EXPECT_EQ(t.num_rows(), kRows);  // known without a read
  EXPECT_EQ(source->reads, 0);
  EXPECT_TRUE(t.rows_deferred());

  // The first reader holds inside the read; the others come while it
  // holds, and wait for it.
  std::optional<Value> first_value;
  std::thread first([&] { first_value = t.value_at(4999, 1); });
  source->entered.get_future().wait();
  std::optional<uint64_t> found, gone;
  size_t groups = 0;
  bool deleted = false;
  std::vector<std::thread> others;
  others.emplace_back([&] { found = t.lookup_primary_key(Value::int64(4097)); });
  others.emplace_back([&] { gone = t.lookup_primary_key(Value::int64(7)); });
  others.emplace_back([&] { groups = t.node_groups().size(); });
  others.emplace_back([&] { deleted = t.is_deleted(7); });
  go.set_value();
  first.join();
  for (std::thread& other : others) other.join();
  EXPECT_EQ(source->reads, 1);
  EXPECT_EQ(first_value, Value::int64(4999 % 90));
  EXPECT_EQ(found, 4097u);
  EXPECT_EQ(gone, std::nullopt) << "a deleted row keeps its key out of the map";
  EXPECT_EQ(groups, 2u);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(t.rows_deferred());
  EXPECT_FALSE(t.dirty());
}

TEST(NodeTableFirstUse, AChangeFirstReadsTheRowsAndChecksKeysAgainstThem) {
  auto source = std::make_shared<Source>();
  NodeTable t = people();
  t.defer_rows(kRows, {}, source);
  const auto stamp = t.change_stamp();
  auto twice = t.insert_row({Value::int64(42), Value::int64(1)}, false, 0);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "index: Duplicate primary key value: '42' in table 'People'");
  EXPECT_EQ(source->reads, 1);
  EXPECT_EQ(t.change_stamp(), stamp) << "the read itself changes nothing";
  auto added = t.insert_row({Value::int64(kRows), Value::int64(1)}, false, 0);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, kRows) << "the new row goes after the held-back ones";
  EXPECT_EQ(t.value_at(kRows - 1, 0), Value::int64(kRows - 1));
  ASSERT_TRUE(t.set_value(3, 1, Value::int64(-1)));
  EXPECT_EQ(t.value_at(3, 1), Value::int64(-1));
  EXPECT_EQ(source->reads, 1);
}

TEST(NodeTableFirstUse, WhatACheckpointAsksOfAnUnreadTableReadsNothing) {
  auto source = std::make_shared<Source>();
  NodeTable t = people();
  t.defer_rows(kRows, {4096, 4097}, source);
  EXPECT_TRUE(t.reload_spilled());
  EXPECT_EQ(t.give_back_deleted_tail(), 0u);
  EXPECT_FALSE(t.before_images_due(true));
  EXPECT_FALSE(t.versions_due(0, UINT64_MAX));
  EXPECT_FALSE(t.dirty());
  EXPECT_EQ(t.num_rows(), kRows);
  EXPECT_EQ(source->reads, 0);
  // A copy reads on its own; the original still holds its rows back.
  NodeTable copy = t;
  EXPECT_EQ(copy.value_at(10, 1), Value::int64(10));
  EXPECT_EQ(source->reads, 1);
  EXPECT_TRUE(t.rows_deferred());
  EXPECT_EQ(t.deleted_rows(), (std::vector<uint64_t>{4096, 4097}));
}

TEST(NodeTableFirstUse, AFailedReadFailsEveryUseAndEveryChange) {
  struct Case {
    const char* name;
    bool failing, throwing;
    std::string error;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {"damaged", true, false, "page: damaged", IoErrorKind::InvalidData},
      {"out of memory", false, true, "page: persistence I/O error: out of memory loading table People",
       IoErrorKind::OutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<Source>();
    source->failing = c.failing;
    source->throwing = c.throwing;
    NodeTable t = people();
    t.defer_rows(kRows, {}, source);
    const auto fails = [&](const auto& use) {
      try {
        use();
        ADD_FAILURE() << "the use went through";
      } catch (const TableLoadError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
        EXPECT_EQ(e.error().kind, c.kind);
      }
    };
    fails([&] { (void)t.value_at(0, 0); });
    fails([&] { (void)t.node_groups(); });
    fails([&] { (void)t.lookup_primary_key(Value::int64(1)); });
    fails([&] { (void)t.insert_row({Value::int64(kRows), Value()}, false, 0); });
    fails([&] { (void)t.delete_row(0, false, 0); });
    fails([&] { t.add_column(StorageColumn{"more", false, 0, 23}); });
    EXPECT_EQ(source->reads, 1) << "a failed read is not tried again";
    EXPECT_EQ(t.num_rows(), kRows);
    EXPECT_EQ(t.columns().size(), 2u);
    EXPECT_FALSE(t.dirty());
    EXPECT_EQ(t.give_back_deleted_tail(), 0u);
  }
}

}  // namespace node_table_first_use_test
}  // namespace tolv
