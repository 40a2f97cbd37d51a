// OrderBy, TopK, Limit and Partitioner over hand-built chunks.
#include <cmath>
#include <limits>
#include <random>

#include "core/common/task_system.h"
#include "core/processor/chunk_take.h"
#include "core/processor/operator/projection_ops.h"
#include "core/processor/operator/sort_order.h"
#include "core/processor/operator/top_k_select.h"
#include "core/storage/column/column_chunk.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/chunk_fixture.h"

namespace tolv::processor::testing {
namespace ordering_test {

using planner::LogicalLimit;
using planner::LogicalOrderBy;
using planner::LogicalPartitioner;
using planner::LogicalTopK;
using tolv::testing::sort_key;

std::vector<int64_t> range_of(int64_t from, int64_t n, int64_t step = 1) {
  std::vector<int64_t> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(from + i * step);
  return out;
}

std::vector<int64_t> as_ints(const std::vector<Value>& values) {
  std::vector<int64_t> out;
  for (const auto& v : values) out.push_back(v.is_null() ? -1 : v.as_int64());
  return out;
}

TEST_F(OperatorTest, OrderByRecutsIntoChunksOfOneHundred) {
  std::vector<DataChunk> input{chunk_of({ints(range_of(249, 150, -1))}, {"x"}),
                               chunk_of({ints(range_of(99, 100, -1))}, {"x"})};
  auto out = applied(LogicalOrderBy{{sort_key(var("x"), true)}, {}, 0}, input);
  EXPECT_EQ(row_counts(out), (std::vector<uint64_t>{100, 100, 50}));
  EXPECT_EQ(as_ints(column_of(out, 0)), range_of(0, 250));
  EXPECT_EQ(out.front().field_names(), std::vector<std::string>{"x"});
}

TEST_F(OperatorTest, OrderByValueOrderNullsNaNAndMixedKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto out = applied(LogicalOrderBy{{sort_key(var("x"), true)}, {}, 0},
                     {chunk_of({{Value(), Value::float64(nan), Value::float64(2.0), Value::float64(-1.0)}}, {"x"})});
  auto v = column_of(out, 0);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], Value::float64(-1.0));
  EXPECT_EQ(v[1], Value::float64(2.0));
  EXPECT_TRUE(std::isnan(v[2].as_double()));
  EXPECT_TRUE(v[3].is_null());
  // Different kinds compare equal: the input order stays.
  auto mixed = applied(LogicalOrderBy{{sort_key(var("x"), true)}, {}, 0},
                       {chunk_of({{Value::string("b"), Value::int64(1)}}, {"x"})});
  EXPECT_EQ(column_of(mixed, 0), (std::vector<Value>{Value::string("b"), Value::int64(1)}));
}

// Sort keys are read into typed columns by Arrow type; every typed form
// must order exactly as the value order does, in both directions, for
// OrderBy and TopK alike, with Nulls and across chunks of one type.
TEST_F(OperatorTest, TypedSortKeysOrderAsTheValueOrder) {
  const Value null;
  const std::vector<std::pair<std::string, std::vector<std::vector<Value>>>> cases = {
      {"int32", {{Value::int32(3), null, Value::int32(-7)}, {Value::int32(3), Value::int32(0)}}},
      {"uint8", {{Value::uint8(200), Value::uint8(1)}, {null, Value::uint8(200)}}},
      {"bool", {{Value::boolean(true), null, Value::boolean(false)}, {Value::boolean(true)}}},
      {"date", {{Value::date(-3), Value::date(19000)}, {null, Value::date(-3)}}},
      {"timestamp", {{Value::timestamp(5), null}, {Value::timestamp(-5)}}},
      {"timestamp_tz", {{Value::timestamp_tz(5), Value::timestamp_tz(-5)}, {null}}},
      {"float", {{Value::float32(1.5f), Value::float32(-0.0f), null}, {Value::float32(0.0f)}}},
      {"string", {{Value::string("b"), Value::string("ab"), null}, {Value::string("\xc3\xa9"), Value::string("B")}}},
      // Different types per chunk: the value order across kinds.
      {"mixed", {{Value::int32(2), Value::int32(1)}, {Value::int64(1), Value::float64(1.5)}}},
  };
  for (const auto& [name, chunks] : cases) {
    std::vector<DataChunk> input;
    std::vector<Value> all;
    int64_t id = 0;
    for (const auto& values : chunks) {
      std::vector<Value> ids;
      for (const auto& v : values) {
        ids.push_back(Value::int64(id++));
        all.push_back(v);
      }
      input.push_back(chunk_of({values, ids}, {"k", "id"}));
    }
    for (const bool ascending : {true, false}) {
      std::vector<uint32_t> expected(all.size());
      for (uint32_t i = 0; i < expected.size(); ++i) expected[i] = i;
      stable_merge_sort(expected, [&](uint32_t a, uint32_t b) {
        const int c = compare_sort_values(all[a], all[b]);
        return ascending ? c < 0 : c > 0;
      });
      std::vector<int64_t> want(expected.begin(), expected.end());
      auto sorted = applied(LogicalOrderBy{{sort_key(var("k"), ascending)}, {}, 0}, input);
      EXPECT_EQ(as_ints(column_of(sorted, 1)), want) << name << (ascending ? " asc" : " desc");
      // TopK keeps the first rows of that order (their keys; ties may differ).
      auto top = applied(LogicalTopK{{sort_key(var("k"), ascending)}, 2, 0, {}, 0}, input);
      const auto top_keys = column_of(top, 0);
      ASSERT_EQ(top_keys.size(), 2u) << name;
      for (size_t i = 0; i < 2; ++i) EXPECT_EQ(compare_sort_values(top_keys[i], all[expected[i]]), 0) << name << " top " << i;
    }
  }
}

TEST_F(OperatorTest, LargeDescendingSortReversesTiesWithinABlockOnly) {
  // 15,000 rows, one key value: block 0 (rows 0..9999) then block 1, each
  // reversed by the radix sort's descending pass.
  const int64_t n = 15000;
  std::vector<DataChunk> input{chunk_of({ints(std::vector<int64_t>(n, 7)), ints(range_of(0, n))}, {"k", "id"})};
  auto out = applied(LogicalOrderBy{{sort_key(var("k"), false)}, {}, 0}, input);
  auto ids = as_ints(column_of(out, 1));
  ASSERT_EQ(ids.size(), static_cast<size_t>(n));
  EXPECT_EQ(ids[0], 9999);
  EXPECT_EQ(ids[9999], 0);
  EXPECT_EQ(ids[10000], 14999);
  EXPECT_EQ(ids.back(), 10000);
  EXPECT_EQ(out.size(), 150u);
}

TEST_F(OperatorTest, LargeSortMergesBlocksInOrder) {
  const int64_t n = 25000;
  std::vector<int64_t> keys;
  for (int64_t i = 0; i < n; ++i) keys.push_back((i * 7919) % 1000);
  auto out = applied(LogicalOrderBy{{sort_key(var("k"), true)}, {}, 0}, {chunk_of({ints(keys), ints(range_of(0, n))}, {"k", "id"})});
  auto sorted = as_ints(column_of(out, 0));
  auto ids = as_ints(column_of(out, 1));
  ASSERT_EQ(sorted.size(), static_cast<size_t>(n));
  for (size_t i = 1; i < sorted.size(); ++i) {
    ASSERT_LE(sorted[i - 1], sorted[i]) << i;
    // Ascending radix keeps ties in input order within and across blocks.
    if (sorted[i - 1] == sorted[i]) {
      ASSERT_LT(ids[i - 1], ids[i]) << i;
    }
  }
}

TEST_F(OperatorTest, ComputedSortKeyIsDroppedFromTheOutput) {
  auto negate = ast::make_unary(ast::UnaryOperator::Negate, var("x"));
  auto out = applied(LogicalOrderBy{{sort_key(negate, true)}, {}, 0}, {chunk_of({ints({1, 3, 2})}, {"x"})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].num_columns(), 1u);
  EXPECT_EQ(as_ints(column_of(out, 0)), (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(OperatorTest, SortingNoRowsEvaluatesNoKey) {
  // A chunk without rows or columns (what a write that changed nothing
  // leaves): the key names nothing, yet there is nothing to sort.
  const std::vector<DataChunk> empty{DataChunk::without_columns(0)};
  auto ordered = apply(LogicalOrderBy{{sort_key(var("p"), true)}, {}, 0}, empty);
  ASSERT_TRUE(ordered.has_value()) << ordered.error().to_string();
  EXPECT_EQ(row_counts(*ordered), std::vector<uint64_t>{0});
  auto top = apply(LogicalTopK{{sort_key(var("p"), true)}, 3, 0, {}, 0}, empty);
  ASSERT_TRUE(top.has_value()) << top.error().to_string();
  // The window hands on the chunk without rows (a RETURN of constants after
  // it names its columns from it); only no chunk at all gives none.
  ASSERT_EQ(row_counts(*top), std::vector<uint64_t>{0});
  EXPECT_EQ(top->front().num_columns(), 0u);
  auto nothing = apply(LogicalTopK{{sort_key(var("p"), true)}, 3, 0, {}, 0}, {});
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
  EXPECT_TRUE(nothing->empty());
}

TEST_F(OperatorTest, TopKWindows) {
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t limit, offset;
    std::vector<int64_t> want;
  };
  const std::vector<Case> cases = {
      {2, 1, {1, 2}}, {2, 10, {}}, {0, 0, {}}, {all, 7, {7, 8, 9}}, {3, 0, {0, 1, 2}}};
  for (const auto& c : cases) {
    auto out = applied(LogicalTopK{{sort_key(var("x"), true)}, c.limit, c.offset, {}, 0},
                       {chunk_of({ints({9, 3, 0, 7, 1, 8, 2, 5, 4, 6})}, {"x"})});
    EXPECT_EQ(as_ints(column_of(out, 0)), c.want) << c.limit << " " << c.offset;
    if (c.want.empty()) {
      // Nothing kept: the columns without rows.
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].num_rows(), 0u);
      EXPECT_EQ(out[0].field_names(), std::vector<std::string>{"x"});
    }
  }
}

TEST_F(OperatorTest, TopKKeepsEarlierRowsAmongEqualKeys) {
  auto out = applied(LogicalTopK{{sort_key(var("k"), true)}, 2, 0, {}, 0},
                     {chunk_of({ints({1, 1, 1, 0}), ints({10, 11, 12, 13})}, {"k", "id"})});
  EXPECT_EQ(as_ints(column_of(out, 1)).size(), 2u);
  EXPECT_EQ(as_ints(column_of(out, 1)).front(), 13);
}

TEST_F(OperatorTest, LimitSkipsAcrossChunks) {
  std::vector<DataChunk> input{chunk_of({ints(range_of(0, 4))}, {"x"}), chunk_of({ints({})}, {"x"}),
                               chunk_of({ints(range_of(100, 10))}, {"x"})};
  auto out = applied(LogicalLimit{5, 3, {}, 0}, input);
  EXPECT_EQ(row_counts(out), (std::vector<uint64_t>{1, 4}));
  EXPECT_EQ(as_ints(column_of(out, 0)), (std::vector<int64_t>{3, 100, 101, 102, 103}));
  auto whole = applied(LogicalLimit{100, 0, {}, 0}, input);
  EXPECT_EQ(row_counts(whole), (std::vector<uint64_t>{4, 10}));
  // Nothing kept: one chunk of the columns without rows; rows without
  // columns leave one chunk without rows or columns, as TopK's do; no chunk
  // at all, nothing.
  auto none = applied(LogicalLimit{0, 0, {}, 0}, input);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].num_rows(), 0u);
  EXPECT_EQ(none[0].field_names(), std::vector<std::string>{"x"});
  for (const LogicalLimit& window : {LogicalLimit{0, 0, {}, 0}, LogicalLimit{2, 5, {}, 0}}) {
    auto bare = applied(window, {DataChunk::without_columns(3)});
    EXPECT_EQ(row_counts(bare), std::vector<uint64_t>{0}) << window.limit << " " << window.offset;
  }
  EXPECT_TRUE(applied(LogicalLimit{0, 0, {}, 0}, {}).empty());
}

TEST_F(OperatorTest, PartitionerCutsIntoPiecesOf1024) {
  auto out = applied(LogicalPartitioner{{}, 0}, {chunk_of({ints(range_of(0, 2500))}, {"x"})});
  EXPECT_EQ(row_counts(out), (std::vector<uint64_t>{1024, 1024, 452}));
  EXPECT_EQ(as_ints(column_of(out, 0)), range_of(0, 2500));
  EXPECT_EQ(out.back().field_names(), std::vector<std::string>{"x"});
  auto two = applied(LogicalPartitioner{{}, 0},
                     {chunk_of({ints(range_of(0, 10))}, {"x"}), chunk_of({ints(range_of(0, 3000))}, {"x"})});
  EXPECT_EQ(row_counts(two), (std::vector<uint64_t>{10, 1024, 1024, 952}));
}

}  // namespace ordering_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace ordering_test {

TEST_F(OperatorTest, MixedKindColumnsSurviveGathers) {
  // Two chunks of mixed columns gathered by a sort and a limit.
  std::vector<DataChunk> input{chunk_of({{Value::int64(2), Value::string(std::string(300, 'z'))}, ints({1, 0})}, {"v", "k"}),
                               chunk_of({{Value::uint64(7), Value::list({Value::int64(1), Value::string("a")})}, ints({3, 2})},
                                        {"v", "k"})};
  auto out = applied(planner::LogicalOrderBy{{sort_key(var("k"), true)}, {}, 0}, input);
  EXPECT_EQ(column_of(out, 0),
            (std::vector<Value>{Value::string(std::string(300, 'z')), Value::int64(2),
                                Value::list({Value::int64(1), Value::string("a")}), Value::uint64(7)}));
  auto limited = applied(planner::LogicalLimit{1, 1, {}, 0}, input);
  EXPECT_EQ(column_of(limited, 0), std::vector<Value>{Value::string(std::string(300, 'z'))});
}

}  // namespace ordering_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace ordering_test {

TEST(SortOrder, NumbersOfDifferentKindsCompareByValue) {
  struct Row {
    Value a, b;
    int order;
  };
  const Row rows[] = {
      {Value::int64(1), Value::float64(2.5), -1},
      {Value::float64(0.5), Value::int64(1), -1},
      {Value::int32(3), Value::int64(3), 0},
      {Value::uint16(7), Value::int8(-1), 1},
      {Value::uint64(uint64_t{1} << 63), Value::int64(-1), 1},
      {Value::float64(-0.0), Value::int64(0), 0},
      {Value::float64(std::nan("")), Value::int64(5), 1},
      {Value::float32(1.5f), Value::uint8(1), 1},
      {Value::int64(1), Value::string("a"), 0},  // other kinds stay unordered
      {Value(), Value::int64(1), 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(compare_sort_values(r.a, r.b), r.order) << r.a.to_debug_string() << " vs " << r.b.to_debug_string();
    EXPECT_EQ(compare_sort_values(r.b, r.a), -r.order) << r.b.to_debug_string() << " vs " << r.a.to_debug_string();
  }
}

}  // namespace ordering_test
}  // namespace tolv::processor::testing

namespace tolv::processor::testing {
namespace ordering_test {

// TopK's heap discipline written out plainly over values: the rows kept,
// in order, for keys given as one value list per key.
std::vector<int64_t> heap_discipline(const std::vector<std::vector<Value>>& keys, const std::vector<bool>& ascending,
                                     uint64_t budget) {
  auto greater = [&](uint32_t a, uint32_t b) {
    for (size_t k = 0; k < keys.size(); ++k) {
      int c = compare_sort_values(keys[k][a], keys[k][b]);
      if (!ascending[k]) c = -c;
      if (c != 0) return c > 0;
    }
    return false;
  };
  std::vector<uint32_t> heap;
  auto up = [&](size_t i) {
    for (; i > 0 && greater(heap[i], heap[(i - 1) / 2]); i = (i - 1) / 2) std::swap(heap[i], heap[(i - 1) / 2]);
  };
  const size_t n = keys.front().size();
  for (uint32_t p = 0; p < n; ++p) {
    const bool full = heap.size() >= budget;
    heap.push_back(p);
    up(heap.size() - 1);
    if (!full) continue;
    size_t hole = 0;
    while (2 * hole + 1 < heap.size()) {
      size_t child = 2 * hole + 1;
      if (child + 1 < heap.size() && !greater(heap[child], heap[child + 1])) ++child;
      heap[hole] = heap[child];
      hole = child;
    }
    const uint32_t last = heap.back();
    heap.pop_back();
    if (hole < heap.size()) {
      heap[hole] = last;
      up(hole);
    }
  }
  for (size_t end = heap.size(); end > 1; --end) {
    std::swap(heap[0], heap[end - 1]);
    for (size_t i = 0; 2 * i + 1 < end - 1;) {
      size_t child = 2 * i + 1;
      if (child + 1 < end - 1 && !greater(heap[child], heap[child + 1])) ++child;
      if (!greater(heap[child], heap[i])) break;
      std::swap(heap[i], heap[child]);
      i = child;
    }
  }
  return std::vector<int64_t>(heap.begin(), heap.end());
}

// The kinds of key a case draws its values from, by a row's draw d.
enum class KeyKind { Int64, Int32, Double, String, Bool, Date };

Value key_value(KeyKind kind, int64_t d) {
  switch (kind) {
    case KeyKind::Int64: return Value::int64(d == 0 ? std::numeric_limits<int64_t>::max() : d - 1000);
    case KeyKind::Int32: return Value::int32(static_cast<int32_t>(d % 5000) - 2500);
    case KeyKind::Double:
      // NaN, both zeros and infinities among the numbers.
      if (d % 97 == 1) return Value::float64(std::numeric_limits<double>::quiet_NaN());
      if (d % 89 == 2) return Value::float64(-0.0);
      if (d % 83 == 3) return Value::float64(-std::numeric_limits<double>::infinity());
      return Value::float64(static_cast<double>(d) * 0.25 - 300.0);
    // Many values share their first eight bytes; one holds a zero byte.
    case KeyKind::String: return Value::string(d % 11 == 0 ? std::string("name_99\0", 8) : "name_99" + std::to_string(d));
    case KeyKind::Bool: return Value::boolean(d % 2 == 0);
    case KeyKind::Date: return Value::date(static_cast<int32_t>(d) - 400);
  }
  return Value();
}

struct TopKCase {
  const char* name;
  KeyKind kind;
  bool ascending;
  int64_t distinct;   // draws 0..distinct-1 (few: ties)
  int64_t rising;     // 0: scattered draws; n: draws rising with the row, each n times
                      // (a descending key's rows then beat the kept ones)
  bool nulls;         // every 7th row Null
};

// Rows of one case: the key column cut into chunks of `chunk_rows`, and an
// id column of the row numbers.
std::vector<DataChunk> case_chunks(const TopKCase& c, int64_t rows, int64_t chunk_rows, std::vector<Value>& keys) {
  keys.clear();
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t draw = c.rising > 0 ? (i / c.rising) % c.distinct : (i * 7919 + 13) % c.distinct;
    keys.push_back(c.nulls && i % 7 == 3 ? Value() : key_value(c.kind, draw));
  }
  std::vector<DataChunk> out;
  for (int64_t from = 0; from < rows; from += chunk_rows) {
    const int64_t to = std::min(rows, from + chunk_rows);
    out.push_back(chunk_of({std::vector<Value>(keys.begin() + from, keys.begin() + to), ints(range_of(from, to - from))},
                           {"k", "id"}));
  }
  return out;
}

// Every way TopK chooses its rows (words, string prefixes, typed rows, the
// candidate search over several ranges, the heap with its shortcuts) keeps
// the rows and the order of the heap discipline, ties included.
TEST_F(OperatorTest, TopKKeepsTheHeapDisciplinesRowsAndOrder) {
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  const std::vector<TopKCase> cases = {
      {"int64 distinct desc", KeyKind::Int64, false, 1000003, 0, false},
      {"int64 max and nulls", KeyKind::Int64, true, 50, 0, true},
      {"int64 rising ties desc", KeyKind::Int64, false, 1000003, 3, false},
      {"int32 ties asc", KeyKind::Int32, true, 7, 0, false},
      {"int32 rising desc", KeyKind::Int32, false, 5000, 1, true},
      {"double nan zeros asc", KeyKind::Double, true, 400, 0, true},
      {"double nan zeros desc", KeyKind::Double, false, 400, 0, false},
      {"double rising desc", KeyKind::Double, false, 1000003, 1, false},
      {"string ties desc", KeyKind::String, false, 40, 0, true},
      {"string distinct asc", KeyKind::String, true, 1000003, 0, false},
      {"string rising ties desc", KeyKind::String, false, 1000003, 2, false},
      {"bool", KeyKind::Bool, false, 2, 0, true},
      {"date rising asc", KeyKind::Date, true, 1000003, 1, false},
  };
  struct Window {
    uint64_t limit, offset;
  };
  const std::vector<Window> windows = {{1, 0}, {10, 0}, {10, 5}, {3, 298}, {all, 0}, {150, 100}};
  context_.worker_pool = std::make_shared<WorkerPool>(4);
  std::vector<Value> keys;
  for (const TopKCase& c : cases) {
    // Within one chunk, across chunks, and across the candidate search's
    // ranges of 65,536 rows.
    for (const auto& [rows, chunk_rows] : {std::pair<int64_t, int64_t>{300, 300}, {300, 64}, {70000, 30000}}) {
      const auto input = case_chunks(c, rows, chunk_rows, keys);
      for (const Window& w : windows) {
        if (rows > 300 && w.limit == all) continue;
        const uint64_t budget = w.limit == all ? all : w.limit + w.offset;
        auto want = heap_discipline({keys}, {c.ascending}, budget);
        want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(w.offset, want.size())));
        if (want.size() > w.limit) want.resize(w.limit);
        auto out = applied(LogicalTopK{{sort_key(var("k"), c.ascending)}, w.limit, w.offset, {}, 0}, input);
        EXPECT_EQ(as_ints(column_of(out, 1)), want) << c.name << " rows " << rows << "/" << chunk_rows << " limit "
                                                    << w.limit << " offset " << w.offset;
      }
    }
  }
}

// A STRING key read from column chunks in place keeps the rows and order
// of the heap discipline: chunks of one size (found by division) and of
// several sizes (found by search), across the search's ranges of rows.
TEST_F(OperatorTest, TopKOverTextChunksKeepsTheHeapDisciplinesRows) {
  const std::vector<TopKCase> cases = {
      {"ties desc", KeyKind::String, false, 40, 0, true},
      {"distinct asc", KeyKind::String, true, 1000003, 0, false},
      {"rising ties desc", KeyKind::String, false, 1000003, 2, false},
      {"rising ties asc", KeyKind::String, true, 1000003, 3, true},
  };
  const std::vector<std::pair<uint64_t, uint64_t>> windows = {{1, 0}, {10, 0}, {10, 5}, {3, 298}, {150, 100}};
  WorkerPool pool(4);
  std::vector<Value> keys;
  for (const TopKCase& c : cases) {
    const std::vector<std::vector<int64_t>> cuts = {{300}, {64, 64, 64, 64, 44}, {4096, 4096, 4096, 4096, 53616},
                                                    {5, 4096, 60000, 5899}};
    for (const auto& cut : cuts) {
      int64_t rows = 0;
      for (int64_t n : cut) rows += n;
      case_chunks(c, rows, rows, keys);
      std::vector<ColumnChunk> stored;
      int64_t from = 0;
      for (int64_t n : cut) {
        stored.push_back(ColumnChunk::from_values({keys.begin() + from, keys.begin() + from + n}, ValueKind::String));
        from += n;
      }
      std::vector<TextKeyChunk> chunks;
      for (const ColumnChunk& chunk : stored) chunks.push_back({&chunk, chunk.size()});
      for (const auto& [limit, offset] : windows) {
        auto want = heap_discipline({keys}, {c.ascending}, limit + offset);
        want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(offset, want.size())));
        if (want.size() > limit) want.resize(limit);
        const auto got = top_k_text_positions(limit, offset, c.ascending, chunks, &pool);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::vector<int64_t>(got->begin(), got->end()), want)
            << c.name << " rows " << rows << " in " << cut.size() << " chunks, limit " << limit << " offset " << offset;
      }
    }
  }
}

TEST_F(OperatorTest, TopKOverSeveralKeysAndMixedKindsKeepsTheHeapDisciplinesRows) {
  // Two typed keys (an Int32 with ties, then a String), and one column
  // whose chunks differ in type (no total order: the plain heap).
  std::vector<Value> first;
  std::vector<Value> second;
  std::vector<Value> mixed;
  for (int64_t i = 0; i < 3000; ++i) {
    first.push_back(i % 9 == 4 ? Value() : Value::int32(static_cast<int32_t>((i * 31) % 6)));
    second.push_back(Value::string("s" + std::to_string((i * 7) % 5)));
    mixed.push_back(i < 1500 ? Value::int64((i * 13) % 7) : Value::float64(static_cast<double>((i * 17) % 5) + 0.5));
  }
  std::vector<DataChunk> input;
  for (int64_t from = 0; from < 3000; from += 1500) {
    auto slice = [&](const std::vector<Value>& v) { return std::vector<Value>(v.begin() + from, v.begin() + from + 1500); };
    input.push_back(chunk_of({slice(first), slice(second), slice(mixed), ints(range_of(from, 1500))}, {"a", "b", "m", "id"}));
  }
  for (const bool asc : {true, false}) {
    auto two = applied(LogicalTopK{{sort_key(var("a"), asc), sort_key(var("b"), !asc)}, 20, 3, {}, 0}, input);
    auto want = heap_discipline({first, second}, {asc, !asc}, 23);
    EXPECT_EQ(as_ints(column_of(two, 3)), std::vector<int64_t>(want.begin() + 3, want.end())) << asc;
    auto by_mixed = applied(LogicalTopK{{sort_key(var("m"), asc)}, 12, 0, {}, 0}, input);
    EXPECT_EQ(as_ints(column_of(by_mixed, 3)), heap_discipline({mixed}, {asc}, 12)) << asc;
  }
}

// TopK taking its input chunk by chunk (a pipeline's sink), over pieces of
// random sizes and more rows than one batch: the rows and order of the
// heap discipline over the whole input, ties, NaN, Nulls, mixed kinds and
// budgets above the batch included.
TEST_F(OperatorTest, TopKSinkKeepsTheHeapDisciplinesRowsOverPieces) {
  const std::vector<TopKCase> cases = {
      {"int64 rising ties desc", KeyKind::Int64, false, 1000003, 3, false},
      {"int32 ties asc", KeyKind::Int32, true, 7, 0, true},
      {"double nan zeros desc", KeyKind::Double, false, 400, 0, true},
      {"string ties desc", KeyKind::String, false, 40, 0, true},
      {"bool", KeyKind::Bool, true, 2, 0, true},
  };
  struct Window {
    uint64_t limit, offset;
  };
  const int64_t rows = 2 * static_cast<int64_t>(kTopKBatchRows) + 5000;
  const std::vector<Window> windows = {{1, 0}, {10, 5}, {kTopKBatchRows + 700, 300}, {5, static_cast<uint64_t>(rows)}};
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> piece(1, 4000);
  std::vector<Value> keys;
  for (const TopKCase& c : cases) {
    const auto whole = case_chunks(c, rows, rows, keys);
    for (const Window& w : windows) {
      const LogicalTopK op{{sort_key(var("k"), c.ascending)}, w.limit, w.offset, {}, 0};
      OperatorContext oc(context_);
      TopKSink sink(op, oc);
      for (int64_t from = 0; from < rows;) {
        const int64_t n = std::min(rows - from, piece(rng));
        auto taken = take_chunk(whole.front(), [&] {
          std::vector<uint32_t> positions;
          for (int64_t r = from; r < from + n; ++r) positions.push_back(static_cast<uint32_t>(r));
          return positions;
        }());
        ASSERT_TRUE(taken.has_value());
        ASSERT_TRUE(sink.add(std::move(*taken)).has_value());
        from += n;
      }
      auto out = sink.finish();
      ASSERT_TRUE(out.has_value()) << out.error().to_string();
      auto want = heap_discipline({keys}, {c.ascending}, w.limit + w.offset);
      want.erase(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(w.offset, want.size())));
      if (want.size() > w.limit) want.resize(w.limit);
      EXPECT_EQ(as_ints(column_of(*out, 1)), want) << c.name << " limit " << w.limit << " offset " << w.offset;
      // Nothing kept: the input's columns without rows.
      if (want.empty()) {
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ(out->front().num_columns(), 2u);
      }
    }
  }
}

// OrderBy over one typed key: a stable sort by the value order, except that
// above one block a descending key the radix sort orders (Int64 arrays, or
// every row Null) puts equal rows of one block in reverse input order.
TEST_F(OperatorTest, OrderByOneTypedKeyKeepsTheBlockSortsOrder) {
  const std::vector<TopKCase> cases = {
      {"int64 ties and max", KeyKind::Int64, true, 50, 0, false},
      {"int64 ties and max desc", KeyKind::Int64, false, 50, 0, false},
      {"int32 ties nulls desc", KeyKind::Int32, false, 7, 0, true},
      {"double nan zeros nulls", KeyKind::Double, true, 400, 0, true},
      {"double nan zeros desc", KeyKind::Double, false, 400, 0, true},
      {"string ties nulls desc", KeyKind::String, false, 40, 0, true},
      {"string ties asc", KeyKind::String, true, 40, 0, false},
      {"date rising desc", KeyKind::Date, false, 1000003, 1, false},
  };
  std::vector<Value> keys;
  for (const TopKCase& c : cases) {
    for (const auto& [rows, chunk_rows] : {std::pair<int64_t, int64_t>{300, 128}, {25000, 9000}}) {
      const auto input = case_chunks(c, rows, chunk_rows, keys);
      std::vector<uint32_t> want(keys.size());
      for (uint32_t i = 0; i < want.size(); ++i) want[i] = i;
      if (c.kind == KeyKind::Int64 && !c.ascending && rows > 10000) {
        for (size_t from = 0; from < want.size(); from += 10000) {
          std::reverse(want.begin() + static_cast<std::ptrdiff_t>(from),
                       want.begin() + static_cast<std::ptrdiff_t>(std::min(want.size(), from + 10000)));
        }
      }
      stable_merge_sort(want, [&](uint32_t a, uint32_t b) {
        const int order = compare_sort_values(keys[a], keys[b]);
        return c.ascending ? order < 0 : order > 0;
      });
      auto out = applied(LogicalOrderBy{{sort_key(var("k"), c.ascending)}, {}, 0}, input);
      EXPECT_EQ(as_ints(column_of(out, 1)), std::vector<int64_t>(want.begin(), want.end())) << c.name << " rows " << rows;
      EXPECT_EQ(out.size(), static_cast<size_t>((rows + 99) / 100)) << c.name;
    }
  }
  // A Double column of Nulls only, descending: each block of 10,000
  // reversed, as the radix sort does.
  arrow::DoubleBuilder builder;
  ASSERT_TRUE(builder.AppendNulls(15000).ok());
  std::shared_ptr<arrow::Array> null_keys = *builder.Finish();
  DataChunk ids_chunk = chunk_of({ints(range_of(0, 15000))}, {"id"});
  DataChunk nulls({null_keys, ids_chunk.columns()[0]}, {PhysicalType::Double, ids_chunk.column_types()[0]});
  nulls.set_field_names({"k", "id"});
  auto ids = as_ints(column_of(applied(LogicalOrderBy{{sort_key(var("k"), false)}, {}, 0}, {nulls}), 1));
  ASSERT_EQ(ids.size(), 15000u);
  EXPECT_EQ(ids[0], 9999);
  EXPECT_EQ(ids[10000], 14999);
}

// The heap's shortcuts (rows above the root counted and applied as one
// permutation power) leave it exactly as the plain discipline does.
TEST(TopKHeapTest, ShortcutsMatchThePlainHeap) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const uint64_t budget = 1 + random() % 40;
    const int64_t distinct = 1 + static_cast<int64_t>(random() % 6);
    std::vector<int> keys(1 + random() % 400);
    for (size_t i = 0; i < keys.size(); ++i) {
      // Stretches of rows above everything kept, between new small keys.
      keys[i] = random() % 5 == 0 ? static_cast<int>(random() % distinct) : 100 + static_cast<int>(random() % distinct);
    }
    auto cmp = [&](uint32_t a, uint32_t b) { return keys[a] < keys[b] ? -1 : (keys[b] < keys[a] ? 1 : 0); };
    TopKHeap<decltype(cmp)> plain(budget, cmp, false);
    TopKHeap<decltype(cmp)> fast(budget, cmp, true);
    for (uint32_t p = 0; p < keys.size(); ++p) {
      plain.push(p);
      fast.push(p);
    }
    ASSERT_EQ(fast.finish(), plain.finish()) << "round " << round;
  }
}

}  // namespace ordering_test
}  // namespace tolv::processor::testing
