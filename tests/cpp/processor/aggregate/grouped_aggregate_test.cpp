// The split (blocked and sharded) aggregation against the one-pass path,
// and on the pool against the calling thread: same groups, same row order,
// same values bit for bit, over random inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/function/registry/function_registry.h"
#include "core/processor/aggregate/grouped_aggregate.h"
#include "core/processor/aggregate/map_aggregate.h"
#include "core/processor/aggregate/sharded_groups.h"
#include "core/processor/aggregate/streamed_groups.h"
#include "core/processor/row_conversions.h"
#include "core/processor/value_column.h"
#include "tests/cpp/bound_tree_fixture.h"

namespace tolv::processor::testing {
namespace grouped_aggregate_test {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using K = AggregateKind;

ArrayPtr array_of(const std::vector<Value>& values) { return values_to_arrow(values); }

// Argument columns of random rows: nulls in every column, a few NaNs.
// `exact` numbers add (and square) without rounding in any order: small
// integers, floats that are multiples of 1/8. Otherwise integers come near
// the Int64 limits (wrapping sums) and floats are of mixed magnitude, so
// the order of additions shows in the sums.
struct Arguments {
  ArrayPtr ints, int32s, doubles, floats, texts, bools;

  Arguments(uint32_t rows, bool exact, std::mt19937_64& rng) {
    std::vector<Value> i64, i32, f64, f32, str, b;
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int64_t> small(-1'000'000, 1'000'000);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    for (uint32_t r = 0; r < rows; ++r) {
      const int p = percent(rng);
      const int64_t bound = exact ? 1000 : 1'000'000;  // squares of exact values add without rounding
      i64.push_back(p < 10                ? Value()
                    : p < 13 && !exact ? Value::int64(std::numeric_limits<int64_t>::max() - (small(rng) % 100 + 100))
                                       : Value::int64(small(rng) % bound));
      i32.push_back(p % 7 == 0 ? Value() : Value::int32(static_cast<int32_t>(small(rng) % bound)));
      const double x = exact ? static_cast<double>(small(rng) % 4096) / 8.0 : unit(rng) * std::pow(10.0, exponent(rng));
      f64.push_back(p < 8 ? Value() : p == 99 ? Value::float64(std::nan("")) : Value::float64(x));
      f32.push_back(p % 9 == 0 ? Value() : Value::float32(static_cast<float>(x)));
      str.push_back(p % 11 == 0 ? Value() : Value::string(fmt::format("t{}", small(rng) % 1000)));
      b.push_back(p % 5 == 0 ? Value() : Value::boolean(p % 2 == 0));
    }
    ints = array_of(i64);
    int32s = array_of(i32);
    doubles = array_of(f64);
    floats = array_of(f32);
    texts = array_of(str);
    bools = array_of(b);
  }

  // Every aggregate function, over typed and value-by-value paths.
  std::vector<AggregateInput> every_aggregate() const {
    return {{K::CountStar, nullptr},   {K::Count, ints},         {K::Count, texts},        {K::Count, doubles},
            {K::Sum, ints},            {K::Sum, int32s},         {K::Sum, doubles},        {K::Sum, floats},
            {K::Avg, ints},           {K::Avg, doubles},        {K::Avg, floats},
            {K::Min, ints},            {K::Max, int32s},         {K::Min, doubles},        {K::Max, doubles},
            {K::Min, texts},           {K::Max, texts},          {K::Collect, ints},       {K::Collect, doubles},
            {K::Collect, texts},       {K::StringAgg, texts},    {K::StringAgg, ints},     {K::Stddev, doubles},
            {K::Variance, ints},       {K::PercentileDisc, doubles}, {K::PercentileCont, ints},
            {K::CountIf, bools},       {K::Sum, nullptr}};
  }
};

// Every cell by identity of representation (floats by bit pattern).
void expect_same_columns(const std::vector<ArrowColumn>& expected, const std::vector<ArrowColumn>& actual,
                         const std::string& label) {
  ASSERT_EQ(expected.size(), actual.size()) << label;
  for (size_t c = 0; c < expected.size(); ++c) {
    const arrow::Array& e = *expected[c].array;
    const arrow::Array& a = *actual[c].array;
    ASSERT_EQ(expected[c].type, actual[c].type) << label << " column " << c;
    ASSERT_TRUE(e.type()->Equals(a.type())) << label << " column " << c;
    ASSERT_EQ(e.length(), a.length()) << label << " column " << c;
    for (int64_t r = 0; r < e.length(); ++r) {
      ASSERT_EQ(cell_value(e, r), cell_value(a, r)) << label << " column " << c << " row " << r;
    }
  }
}

// The split's groups are those of `group_rows`, in the same order; the
// split gives the same columns on the pool as on the calling thread, and
// (with `exact` arguments, where no float sum rounds) as the one pass.
// Key columns of `rows` random rows in the shapes the grouping tests take:
// many groups with nulls, few groups, text keys half null, all null,
// NaN and signed zeros, texts and INT32 (two keys together), and keys that
// repeat within the first block and are unique after it.
struct RandomKeys {
  std::vector<Value> many, few, nullish, all_null, floats, texts, int32s, rising;
};

RandomKeys random_keys(uint32_t rows, std::mt19937_64& rng) {
  std::uniform_int_distribution<int64_t> pick(0, 1'000'000);
  const std::vector<double> special = {0.0, -0.0, std::nan(""), 1.5, -1.5};
  RandomKeys k;
  for (uint32_t r = 0; r < rows; ++r) {
    const int64_t x = pick(rng);
    k.many.push_back(x % 20 == 0 ? Value() : Value::int64(x % 1500));
    k.few.push_back(Value::int64(x % 3));
    k.nullish.push_back(x % 2 == 0 ? Value() : Value::string(fmt::format("k{}", x % 5)));
    k.all_null.push_back(Value());
    k.floats.push_back(x % 13 == 0 ? Value() : Value::float64(special[x % special.size()]));
    k.texts.push_back(Value::string(fmt::format("s{}", x % 40)));
    k.int32s.push_back(x % 17 == 0 ? Value() : Value::int32(static_cast<int32_t>(x % 9)));
    k.rising.push_back(Value::int64(r < kAggregateBlockRows ? r % 10 : r));
  }
  return k;
}

void expect_split_matches(const std::vector<ArrayPtr>& keys, const std::vector<AggregateInput>& aggregates,
                          uint32_t rows, bool exact, WorkerPool& pool, const std::string& label, size_t min_groups = 1) {
  const GroupKeys key_columns(keys);
  const GroupIndex one = group_rows(key_columns, rows);
  const ShardedGroups sharded = group_rows_sharded(key_columns, rows, &pool);
  std::vector<uint32_t> first_rows;
  for (uint32_t g : sharded.order) first_rows.push_back(sharded.first_row[g]);
  ASSERT_EQ(one.first_row, first_rows) << label;
  EXPECT_GE(one.first_row.size(), min_groups) << label;

  auto on_caller = aggregate_groups(keys, aggregates, rows, nullptr, 0);
  auto on_pool = aggregate_groups(keys, aggregates, rows, &pool, 0);
  ASSERT_TRUE(on_caller.has_value() && on_pool.has_value()) << label;
  expect_same_columns(*on_caller, *on_pool, label + ", pool against caller");
  if (exact) {
    auto one_pass = aggregate_groups(keys, aggregates, rows, &pool, UINT32_MAX);
    ASSERT_TRUE(one_pass.has_value()) << label;
    expect_same_columns(*one_pass, *on_pool, label + ", split against one pass");
  }
}

TEST(ShardedAggregation, MatchesTheOnePassOverRandomInputs) {
  WorkerPool pool(4);
  std::mt19937_64 rng(20261214);
  for (uint32_t rows : {1u, 700u, 40'001u}) {
    for (bool exact : {true, false}) {
      const Arguments args(rows, exact, rng);
      const auto [many, few, nullish, all_null, floats, texts, int32s, rising] = random_keys(rows, rng);
      const auto every = args.every_aggregate();
      const std::string n = fmt::format("{} rows{}, ", rows, exact ? ", exact" : "");
      expect_split_matches({array_of(many)}, every, rows, exact, pool, n + "many groups", std::min(rows / 2, 1000u));
      expect_split_matches({array_of(few)}, every, rows, exact, pool, n + "few groups");
      expect_split_matches({array_of(nullish)}, every, rows, exact, pool, n + "null keys");
      expect_split_matches({array_of(all_null)}, every, rows, exact, pool, n + "all keys null");
      expect_split_matches({array_of(floats)}, every, rows, exact, pool, n + "NaN and signed zero keys");
      expect_split_matches({array_of(texts), array_of(int32s)}, every, rows, exact, pool, n + "two keys");
      expect_split_matches({array_of(many), array_of(few)}, {}, rows, exact, pool, n + "distinct keys, no aggregate");
    }
  }
}

// Few groups in the first block, unique keys after it: the split's groups
// are folded in one pass.
TEST(ShardedAggregation, KeysThatStopRepeatingAfterTheFirstBlock) {
  WorkerPool pool(4);
  std::mt19937_64 rng(7);
  constexpr uint32_t kRows = 80'000;
  std::vector<Value> keys;
  for (uint32_t r = 0; r < kRows; ++r) keys.push_back(Value::int64(r < kAggregateBlockRows ? r % 10 : r));
  const Arguments args(kRows, true, rng);
  expect_split_matches({array_of(keys)}, args.every_aggregate(), kRows, true, pool, "rising cardinality",
                       kRows - kAggregateBlockRows);
}

TEST(ShardedAggregation, GroupsMergeAcrossBlocksWithinTheirShard) {
  WorkerPool pool(4);
  constexpr uint32_t kRows = 140'000;
  std::vector<Value> keys;
  for (int64_t i = 0; i < kRows; ++i) keys.push_back(Value::int64((i * 7919) % 1000));
  const GroupKeys columns({array_of(keys)});
  const ShardedGroups sharded = group_rows_sharded(columns, kRows, &pool);
  ASSERT_EQ(sharded.group_count(), 1000u);
  ASSERT_GT(sharded.blocks.size(), 2u);
  size_t used_shards = 0;
  for (size_t s = 0; s < kAggregateShards; ++s) used_shards += sharded.group_begin[s + 1] > sharded.group_begin[s];
  EXPECT_GT(used_shards, 32u) << "1000 groups spread over the shards";
  // Rows 0..999 hold the 1000 keys once each; row r repeats row r % 1000.
  for (const BlockGroups& block : sharded.blocks) {
    for (size_t s = 0; s < kAggregateShards; ++s) {
      for (uint32_t l : block.shard_groups(s)) {
        const uint32_t id = block.group_id[l];
        ASSERT_GE(id, sharded.group_begin[s]) << "a group id outside its shard's range";
        ASSERT_LT(id, sharded.group_begin[s + 1]) << "a group id outside its shard's range";
      }
    }
    for (uint32_t i = 0; i < block.group_of_row.size(); ++i) {
      const uint32_t r = block.first_row + i;
      ASSERT_EQ(sharded.first_row[block.group_id[block.group_of_row[i]]], r % 1000) << "row " << r;
    }
  }
}

// Through the mapper: the statement's pool is used above the threshold and
// the chunks (2048, 2048, 904 for 5000 groups) and their rows are those of
// the one-thread run.
TEST(ShardedAggregation, MapperWithPoolGivesTheOneThreadChunks) {
  using E = ast::Expression;
  const int64_t rows = kParallelAggregateRows + 10'000;
  std::vector<DataChunk> input;
  for (int64_t start = 0; start < rows; start += 2048) {
    std::vector<Value> k, v;
    for (int64_t i = start; i < std::min(rows, start + 2048); ++i) {
      k.push_back(Value::int64((i * 7) % 5000));
      v.push_back(Value::float64(1.0 / static_cast<double>(i + 1)));
    }
    DataChunk chunk(std::vector<ArrowColumn>{{array_of(k), PhysicalType::Int64}, {array_of(v), PhysicalType::Double}});
    chunk.set_field_names({"k", "v"});
    input.push_back(std::move(chunk));
  }
  planner::LogicalAggregate agg;
  agg.group_by.push_back(tolv::testing::bound_tree(E::Variable{"k"}));
  agg.aggregates.push_back(tolv::testing::aggregate_call("SUM", {E::Variable{"v"}}));
  agg.aggregates.push_back(tolv::testing::aggregate_call("COUNT", {E::Star{}}));
  agg.aggregates.push_back(tolv::testing::aggregate_call("COLLECT", {E::Variable{"v"}}));
  const planner::LogicalOperator op(agg);

  auto run = [&](std::shared_ptr<WorkerPool> pool) {
    ExecutionContext context(make_function_registry(), nullptr, nullptr);
    context.worker_pool = std::move(pool);
    OperatorContext operator_context(context);
    return map_aggregate(op, input, operator_context);
  };
  auto sequential = run(nullptr);
  auto parallel = run(std::make_shared<WorkerPool>(4));
  ASSERT_TRUE(sequential.has_value() && parallel.has_value());
  ASSERT_EQ(parallel->size(), 3u);
  ASSERT_EQ(sequential->size(), 3u);
  const std::vector<uint64_t> sizes = {2048, 2048, 904};
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ((*parallel)[c].num_rows(), sizes[c]);
    EXPECT_EQ((*parallel)[c].field_names(), (std::vector<std::string>{"k", "SUM(v)", "COUNT(*)", "COLLECT(v)"}));
    EXPECT_EQ(chunk_to_rows((*sequential)[c]), chunk_to_rows((*parallel)[c])) << "chunk " << c;
  }
  EXPECT_EQ(chunk_to_rows((*parallel)[0])[1][0], Value::int64(7)) << "groups in the order of their first rows";
}


// Keys and arguments cut into random pieces (some without rows) and
// grouped as they come: the groups, their order, the types and every value
// (float sums bit for bit, whether the whole input adds them row by row or
// per block) are those of the whole input grouped at once.
void expect_pieces_match(const std::vector<ArrayPtr>& keys, const std::vector<AggregateInput>& aggregates,
                         uint32_t rows, std::mt19937_64& rng, const std::string& label) {
  auto whole = aggregate_groups(keys, aggregates, rows, nullptr);
  ASSERT_TRUE(whole.has_value()) << label;
  std::vector<AggregateKind> kinds;
  for (const AggregateInput& a : aggregates) kinds.push_back(a.kind);
  StreamedGroups streamed(kinds, kParallelAggregateRows);
  std::uniform_int_distribution<uint32_t> cut(0, 3000);
  for (uint32_t begin = 0; begin <= rows;) {
    const uint32_t n = std::min(rows - begin, cut(rng) % 7 == 0 ? 0 : cut(rng));
    std::vector<ArrayPtr> key_piece;
    for (const ArrayPtr& key : keys) key_piece.push_back(key->Slice(begin, n));
    std::vector<ArrayPtr> argument_pieces;
    for (const AggregateInput& a : aggregates) argument_pieces.push_back(a.argument ? a.argument->Slice(begin, n) : nullptr);
    ASSERT_TRUE(streamed.add(key_piece, argument_pieces, n).has_value()) << label;
    begin += n;
    if (begin == rows && n == 0) break;
  }
  ASSERT_EQ(streamed.rows(), rows) << label;
  auto pieces = streamed.finish();
  ASSERT_TRUE(pieces.has_value()) << label;
  expect_same_columns(*whole, *pieces, label);
}

TEST(StreamedGroups, MatchTheWholeInputGroupedAtOnce) {
  std::mt19937_64 rng(20261216);
  // Below the split, above it with repeating keys (sums per block), and
  // above it with keys that stop repeating (one pass).
  for (uint32_t rows : {1u, 700u, 40'001u, kParallelAggregateRows + 30'000}) {
    const Arguments args(rows, false, rng);
    const auto [many, few, nullish, all_null, floats, texts, int32s, rising] = random_keys(rows, rng);
    const auto every = args.every_aggregate();
    const std::string n = fmt::format("{} rows, ", rows);
    expect_pieces_match({array_of(many)}, every, rows, rng, n + "many groups");
    expect_pieces_match({array_of(few)}, every, rows, rng, n + "few groups");
    expect_pieces_match({array_of(nullish)}, every, rows, rng, n + "null keys");
    expect_pieces_match({array_of(all_null)}, every, rows, rng, n + "all keys null");
    expect_pieces_match({array_of(floats)}, every, rows, rng, n + "NaN and signed zero keys");
    expect_pieces_match({array_of(texts), array_of(int32s)}, every, rows, rng, n + "two keys");
    expect_pieces_match({array_of(rising)}, every, rows, rng, n + "keys that stop repeating");
    expect_pieces_match({array_of(many), array_of(few)}, {}, rows, rng, n + "distinct keys, no aggregate");
  }
}

// An argument whose pieces change type (integers, then floats): the whole
// input joins them through their values; the streamed fold turns its typed
// results into per-value states at the first float piece.
TEST(StreamedGroups, ArgumentPiecesOfAnotherType) {
  std::mt19937_64 rng(3);
  std::vector<Value> keys, ints, doubles;
  for (int64_t r = 0; r < 3000; ++r) {
    keys.push_back(Value::int64(r % 7));
    ints.push_back(r % 5 == 0 ? Value() : Value::int64(r % 5 == 1 ? std::numeric_limits<int64_t>::max() : r));
    doubles.push_back(r % 4 == 0 ? Value() : Value::float64(static_cast<double>(r) / 3.0));
  }
  const ArrayPtr key = array_of(keys);
  std::vector<AggregateKind> kinds = {K::Sum, K::Avg, K::Min, K::Max, K::Count, K::Collect};
  StreamedGroups streamed(kinds, kParallelAggregateRows);
  const ArrayPtr first = array_of(ints)->Slice(0, 1000);
  const ArrayPtr second = array_of(doubles)->Slice(1000, 2000);
  ASSERT_TRUE(streamed.add({key->Slice(0, 1000)}, std::vector<ArrayPtr>(kinds.size(), first), 1000).has_value());
  ASSERT_TRUE(streamed.add({key->Slice(1000, 2000)}, std::vector<ArrayPtr>(kinds.size(), second), 2000).has_value());
  const ArrayPtr joined = join_array_pieces({first, second});
  std::vector<AggregateInput> whole_inputs;
  for (K kind : kinds) whole_inputs.push_back({kind, joined});
  auto whole = aggregate_groups({key}, whole_inputs, 3000, nullptr);
  auto pieces = streamed.finish();
  ASSERT_TRUE(whole.has_value() && pieces.has_value());
  expect_same_columns(*whole, *pieces, "integers then floats");
}

// A key value in a typed piece and the same value among mixed kinds in a
// later piece (a CASE giving a text in some chunks and a text or an
// integer in others) are one group, for every kind that a typed column
// holds by its own class.
TEST(StreamedGroups, KeyPiecesOfAnotherTypeShareGroups) {
  const std::vector<Value> keys = {Value::string("a"),         Value::string(""),
                                   Value::blob({1, 2}),        Value::boolean(true),
                                   Value::date(19723),         Value::timestamp(5),
                                   Value::timestamp_tz(5),     Value::timestamp_ms(5),
                                   Value::dtime(3600000000),   Value::float64(2.5),
                                   Value::list({Value::string("a")})};
  for (const Value& key : keys) {
    const std::string label = key.to_display_string();
    StreamedGroups streamed({K::CountStar}, kParallelAggregateRows);
    const Value other = key.kind() == ValueKind::Double ? Value::string("x") : Value::int64(7);
    const std::vector<std::vector<Value>> pieces = {{key, key}, {other, key, Value()}, {key}, {Value(), other, key}};
    for (const auto& piece : pieces) {
      const auto rows = static_cast<uint32_t>(piece.size());
      ASSERT_TRUE(streamed.add({values_to_column(piece).array}, {nullptr}, rows).has_value()) << label;
    }
    auto out = streamed.finish();
    ASSERT_TRUE(out.has_value()) << label;
    std::vector<std::string> groups;
    for (int64_t g = 0; g < (*out)[0].array->length(); ++g) {
      groups.push_back(cell_value(*(*out)[0].array, g).to_display_string() + ": " +
                       cell_value(*(*out)[1].array, g).to_display_string());
    }
    EXPECT_EQ(groups, (std::vector<std::string>{label + ": 5", other.to_display_string() + ": 2", Value().to_display_string() + ": 2"}));
  }
}

}  // namespace grouped_aggregate_test
}  // namespace tolv::processor::testing
