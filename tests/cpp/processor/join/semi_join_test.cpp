#include <gtest/gtest.h>

#include "core/processor/join/semi_join.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace semi_join_test {

// Key rows over column `cols` of every chunk, joined in chunk order.
KeyRows keys_of(const std::vector<DataChunk>& chunks, std::vector<size_t> cols) {
  std::vector<KeyColumn> keys;
  for (size_t c : cols) {
    std::vector<Value> cells = column_of(chunks, c);
    keys.emplace_back(values_to_column(cells).array);
  }
  return KeyRows(std::move(keys));
}

std::vector<std::string> rows_of(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) out.push_back(texts(row));
  }
  return out;
}

TEST(SemiJoin, EveryKeyPairIsComparedAndRowsPassOnce) {
  // Left keys (1, "a") twice and (2, "b"); right rows keyed on both columns.
  std::vector<DataChunk> left{chunk_of({ints({1, 1, 2}), {Value::string("a"), Value::string("a"), Value::string("b")}},
                                       {"l.x", "l.y"})};
  const std::string long_text(300, 't');
  std::vector<DataChunk> right{
      chunk_of({ints({1, 1, 2}), {Value::string("a"), Value::string("b"), Value()}, {Value::string(long_text),
                                                                                    Value::string("p"),
                                                                                    Value::string("q")}},
               {"r.x", "r.y", "r.t"})};
  auto lk = keys_of(left, {0, 1});
  auto rk = keys_of(right, {0, 1});
  auto semi = filter_by_keys(SemiJoinKind::Semi, left, lk, right, rk, true);
  ASSERT_TRUE(semi);
  // (1, "a") passes once with its long text intact; (1, "b") fails on the
  // second key; a null key never passes.
  EXPECT_EQ(rows_of(*semi), (std::vector<std::string>{"Int64(1), String(\"a\"), String(\"" + long_text + "\")"}));
  EXPECT_EQ(semi->front().field_names(), (std::vector<std::string>{"r.x", "r.y", "r.t"}));

  auto anti = filter_by_keys(SemiJoinKind::Anti, left, lk, right, rk, true);
  ASSERT_TRUE(anti);
  EXPECT_EQ(rows_of(*anti), (std::vector<std::string>{"Int64(1), String(\"b\"), String(\"p\")"}));
}

TEST(SemiJoin, EmptyInputs) {
  std::vector<DataChunk> right{chunk_of({ints({1})}, {"r.x"})};
  auto rk = keys_of(right, {0});
  // A semi join against nothing keeps no row but still names the columns;
  // so does one where no row passes.
  auto semi = filter_by_keys(SemiJoinKind::Semi, {}, KeyRows(), right, rk, true);
  ASSERT_TRUE(semi);
  ASSERT_EQ(semi->size(), 1u);
  EXPECT_EQ(semi->front().num_rows(), 0u);
  EXPECT_EQ(semi->front().field_names(), std::vector<std::string>{"r.x"});
  std::vector<DataChunk> left{chunk_of({ints({2})}, {"l.x"})};
  auto lk = keys_of(left, {0});
  semi = filter_by_keys(SemiJoinKind::Semi, left, lk, right, rk, true);
  ASSERT_TRUE(semi);
  ASSERT_EQ(semi->size(), 1u);
  EXPECT_EQ(semi->front().num_rows(), 0u);
  EXPECT_EQ(semi->front().field_names(), std::vector<std::string>{"r.x"});
  EXPECT_TRUE(filter_by_keys(SemiJoinKind::Semi, left, lk, {}, KeyRows(), true)->empty());
  // An anti join against nothing passes the right side as it is.
  auto anti = filter_by_keys(SemiJoinKind::Anti, {}, KeyRows(), right, rk, true);
  ASSERT_TRUE(anti);
  EXPECT_EQ(anti->front().field_names(), std::vector<std::string>{"r.x"});
  EXPECT_EQ(rows_of(*anti), std::vector<std::string>{"Int64(1)"});
}

}  // namespace semi_join_test
}  // namespace tolv::processor::testing
