// A rel table whose content is held back until first use: each part is
// read once however many readers meet it at once, a failed read fails
// every use of that part (and every change) with the same error, and a
// change made first works on the content read for it.
#include <atomic>
#include <future>
#include <new>
#include <thread>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/common/task_system.h"
#include "core/storage/table/rel_table.h"
#include "tests/cpp/storage/table/adjacency_test_support.h"

namespace tolv {
namespace rel_table_first_use_test {

using Adj = std::vector<std::pair<uint64_t, uint64_t>>;
using Edges = std::vector<std::pair<uint64_t, uint64_t>>;

RelTable knows() {
  return RelTable(5, "Knows", 1, 1, {StorageColumn{"w", false, 0, 23}, StorageColumn{"v", false, 0, 23}});
}

// Edges 0->1, 0->2, (deleted), 2->1; property c of edge e is 10 * c + e.
// `endpoints` may hold until `release` is set (and then run work on
// `helpers`); `failing` names a property column whose read fails,
// `throwing` one whose read runs out of memory.
class Source final : public RelTable::ContentSource {
 public:
  mutable std::atomic<int> endpoint_reads{0};
  mutable std::atomic<int> property_reads{0};
  mutable std::promise<void> entered;
  std::shared_future<void> release;
  std::optional<size_t> failing;
  std::optional<size_t> throwing;
  WorkerPool* helpers = nullptr;  // the held read then runs work on it

  std::expected<Endpoints, IoError> endpoints() const override {
    if (endpoint_reads++ == 0) {
      entered.set_value();
      if (release.valid()) release.wait();
      if (helpers != nullptr) {
        std::atomic<int> helped{0};
        helpers->execute([&] { oneapi::tbb::parallel_for(0, 64, [&](int) { ++helped; }); });
        EXPECT_EQ(helped, 64);
      }
    }
    return Endpoints{Edges{{0, 1}, {0, 2}, {kDeletedEndpoint, kDeletedEndpoint}, {2, 1}}, 3};
  }
  std::expected<RelColumn, IoError> property(size_t column) const override {
    ++property_reads;
    if (failing == column) return std::unexpected(IoError::of_kind(IoErrorKind::InvalidData, "page: damaged"));
    if (throwing == column) throw std::bad_alloc();
    RelColumn cells(ValueKind::Int64);
    for (int64_t e = 0; e < 4; ++e) cells.append(e == 2 ? Value() : Value::int64(10 * static_cast<int64_t>(column) + e));
    return cells;
  }
};

TEST(RelTableFirstUse, ReadersMeetingTheFirstUseReadEachPartOnce) {
  auto source = std::make_shared<Source>();
  std::promise<void> go;
  source->release = go.get_future().share();
  RelTable t = knows();
  t.defer_content(4, source);
  EXPECT_EQ(t.num_edges(), 4u);  // known without a read
  EXPECT_EQ(source->endpoint_reads, 0);
  EXPECT_TRUE(t.content_deferred());

  // The first reader holds inside the read of the endpoints; the others
  // come while it holds, and wait for it.
  Adj forward;
  std::thread first([&] { forward = list_of(t.forward(), 0); });
  source->entered.get_future().wait();
  Adj backward;
  Edges edges;
  uint64_t live = 0;
  std::vector<std::thread> others;
  others.emplace_back([&] { backward = list_of(t.backward(), 1); });
  others.emplace_back([&] { edges = t.edges(); });
  others.emplace_back([&] { live = t.live_edge_count(); });
  go.set_value();
  first.join();
  for (std::thread& other : others) other.join();
  EXPECT_EQ(source->endpoint_reads, 1);
  EXPECT_EQ(forward, (Adj{{1, 0}, {2, 1}}));
  EXPECT_EQ(backward, (Adj{{0, 0}, {2, 3}}));
  EXPECT_EQ(edges, (Edges{{0, 1}, {0, 2}, {kDeletedEndpoint, kDeletedEndpoint}, {2, 1}}));
  EXPECT_EQ(live, 3u);
  EXPECT_EQ(source->property_reads, 0) << "no property column read for the endpoints";
  EXPECT_TRUE(t.content_deferred());

  // One property column is read for itself, once, by readers at once.
  std::vector<std::thread> readers;
  std::vector<Value> read(4);
  for (size_t i = 0; i < read.size(); ++i) readers.emplace_back([&, i] { read[i] = t.property(1).value(i); });
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(read, (std::vector<Value>{Value::int64(10), Value::int64(11), Value(), Value::int64(13)}));
  EXPECT_EQ(source->property_reads, 1);
  EXPECT_EQ(t.properties()[0].value(3), Value::int64(3));
  EXPECT_EQ(source->property_reads, 2);
  EXPECT_FALSE(t.content_deferred());
}

TEST(RelTableFirstUse, AFailedReadFailsEveryUseOfItsPartAndEveryChange) {
  struct Case {
    const char* name;
    std::optional<size_t> failing, throwing;
    std::string error;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {"damaged", 1, std::nullopt, "page: damaged", IoErrorKind::InvalidData},
      {"out of memory", std::nullopt, 1, "page: persistence I/O error: out of memory loading table Knows",
       IoErrorKind::OutOfMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<Source>();
    source->failing = c.failing;
    source->throwing = c.throwing;
    RelTable t = knows();
    t.defer_content(4, source);
    const auto fails = [&](const auto& use) {
      try {
        use();
        ADD_FAILURE() << "the use went through";
      } catch (const TableLoadError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
        EXPECT_EQ(e.error().kind, c.kind);
      }
    };
    fails([&] { (void)t.property(1); });
    fails([&] { (void)t.property(1); });
    fails([&] { (void)t.properties(); });
    fails([&] { (void)t.insert_edge(1, 1, {Value(), Value()}); });
    fails([&] { (void)t.delete_edge(0); });
    EXPECT_EQ(source->property_reads, 2) << "each column read once";
    // What the failed part does not cover still reads, and nothing changed.
    EXPECT_EQ(t.property(0).value(1), Value::int64(1));
    EXPECT_EQ(list_of(t.forward(), 0), (Adj{{1, 0}, {2, 1}}));
    EXPECT_EQ(t.num_edges(), 4u);
    EXPECT_EQ(t.live_edge_count(), 3u);
    EXPECT_FALSE(t.dirty());
  }
}

TEST(RelTableFirstUse, AChangeMadeFirstWorksOnTheStoredContent) {
  auto source = std::make_shared<Source>();
  RelTable t = knows();
  t.defer_content(4, source);
  RelTable copy = t;  // reads on its own, from the same source
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(7), Value()}));
  ASSERT_TRUE(t.delete_edge(1));
  EXPECT_EQ(list_of(t.forward(), 0), (Adj{{1, 0}, {1, 4}}));
  EXPECT_EQ(list_of(t.backward(), 1), (Adj{{0, 0}, {2, 3}, {0, 4}}));
  EXPECT_EQ(t.num_edges(), 5u);
  EXPECT_EQ(t.live_edge_count(), 3u);
  EXPECT_EQ(t.properties()[0].value(4), Value::int64(7));
  EXPECT_EQ(t.properties()[1].value(3), Value::int64(13));
  EXPECT_EQ(copy.num_edges(), 4u);
  EXPECT_EQ(list_of(copy.forward(), 0), (Adj{{1, 0}, {2, 1}}));
  EXPECT_EQ(source->endpoint_reads, 2);
}

TEST(RelTableFirstUse, ReadingAheadReadsEachPartOnceAndLeavesFailuresToTheirUse) {
  struct Case {
    const char* name;
    std::optional<size_t> failing, throwing;
    std::string error;
  };
  const Case cases[] = {
      {"damaged", 1, std::nullopt, "page: damaged"},
      {"out of memory", std::nullopt, 1, "page: persistence I/O error: out of memory loading table Knows"},
  };
  WorkerPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<Source>();
    source->failing = c.failing;
    source->throwing = c.throwing;
    RelTable t = knows();
    t.defer_content(4, source, &pool);
    const std::vector<size_t> columns = {1, 0, 1, 7};  // a repeat, a column past the end
    EXPECT_NO_THROW(t.read_ahead(columns));
    EXPECT_EQ(source->endpoint_reads, 1);
    EXPECT_EQ(source->property_reads, 2);
    EXPECT_EQ(t.edges().size(), 4u);
    EXPECT_EQ(t.live_edge_count(), 3u);
    EXPECT_EQ(t.property(0).value(3), Value::int64(3));
    try {
      (void)t.property(1);
      ADD_FAILURE() << "the failed column read";
    } catch (const TableLoadError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_NO_THROW(t.read_ahead(columns));
    EXPECT_EQ(source->endpoint_reads, 1) << "a settled part is not read again";
    EXPECT_EQ(source->property_reads, 2);
  }
}

TEST(RelTableFirstUse, ReadingAheadLeavesAPartAnotherReaderHoldsToIt) {
  // A first use outside the pool holds the endpoints' mutex, and its read
  // then wants the pool's threads (as the storage's reads do). Reading
  // ahead must not put pool threads to wait for that mutex: with the pool
  // full of them, the held read could never run.
  WorkerPool pool(2);
  auto source = std::make_shared<Source>();
  std::promise<void> go;
  source->release = go.get_future().share();
  source->helpers = &pool;
  RelTable t = knows();
  t.defer_content(4, source, &pool);
  size_t edges = 0;
  std::thread first([&] { edges = t.edges().size(); });
  source->entered.get_future().wait();
  const std::vector<size_t> columns = {0, 1};
  t.read_ahead(columns);  // returns while the endpoints are held
  EXPECT_EQ(source->property_reads, 2);
  EXPECT_EQ(source->endpoint_reads, 1) << "only the holder reads the endpoints";
  go.set_value();
  first.join();
  EXPECT_EQ(edges, 4u);
  EXPECT_EQ(t.live_edge_count(), 3u);
  EXPECT_EQ(source->endpoint_reads, 1);
  EXPECT_FALSE(t.content_deferred());
}

}  // namespace rel_table_first_use_test
}  // namespace tolv
