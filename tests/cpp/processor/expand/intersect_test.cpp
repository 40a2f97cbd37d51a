/*
 * Checks the join of probe rows with several sides on one node id. Each test builds small chunks
 * by hand, has find_id_column locate the id columns for a bound variable, and passes the result
 * with the same probe to intersect_results. The rows that come back are compared as text, in
 * order, along with the column names. A probe row survives only if every side holds its id, and
 * results without rows must still carry the full column list.
 */
#include <gtest/gtest.h>

#include "core/processor/expand/intersect.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/processor/graph_fixture.h"

namespace tolv::processor::testing {
namespace intersect_test {

// Flattens the chunks into one text per row, so the comparison covers row order but not where
// chunks are cut; tests that care about the chunk count assert it separately.
std::vector<std::string> row_texts(const std::vector<DataChunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    for (const auto& row : chunk_to_rows(chunk)) out.push_back(texts(row));
  }
  return out;
}

TEST(Intersect, CombinationsFirstSideSlowest) {
  std::vector<DataChunk> probe{chunk_of({ints({7, 8})}, {"c._id"})};
  // Side A: two rows for 7; side B: three rows for 7, split over two chunks.
  std::vector<std::vector<DataChunk>> sides{
      {chunk_of({ints({7, 9, 7}), ints({1, 2, 3})}, {"c._id", "x"})},
      {chunk_of({ints({7, 7}), ints({10, 20})}, {"c._id", "y"}), chunk_of({ints({7}), ints({30})}, {"c._id", "y"})}};
  auto ids = find_id_column(tolv::testing::bound_trees({var("c")}), probe, sides);
  // Probe id 7 has 2 rows in side A (x = 1, 3) and 3 in side B (y = 10, 20, 30), giving 1 * 2 * 3
  // = 6 rows; 8 is in neither side and gives none.
  auto out = intersect_results(ids, sides, probe);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  // Probe columns come first, then each side's in side order. The id columns are not merged, so
  // "c._id" appears three times.
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"c._id", "c._id", "x", "c._id", "y"}));
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{
                                 "Int64(7), Int64(7), Int64(1), Int64(7), Int64(10)",
                                 "Int64(7), Int64(7), Int64(1), Int64(7), Int64(20)",
                                 "Int64(7), Int64(7), Int64(1), Int64(7), Int64(30)",
                                 "Int64(7), Int64(7), Int64(3), Int64(7), Int64(10)",
                                 "Int64(7), Int64(7), Int64(3), Int64(7), Int64(20)",
                                 "Int64(7), Int64(7), Int64(3), Int64(7), Int64(30)",
                             }));
}

TEST(Intersect, KeysAndEmptySides) {
  // 0.0 and -0.0 are different keys; Null ids never match.
  std::vector<DataChunk> probe{chunk_of({{Value::float64(-0.0), Value(), Value::float64(1.5)}}, {"v._id"})};
  std::vector<std::vector<DataChunk>> sides{
      {chunk_of({{Value::float64(0.0), Value(), Value::float64(1.5)}, {Value::string("long text over sixteen bytes"),
                                                                        Value::string("n"), Value::string("m")}},
                {"v._id", "t"})}};
  auto ids = find_id_column(tolv::testing::bound_trees({var("v")}), probe, sides);
  EXPECT_EQ(ids.probe, 0u);
  auto out = intersect_results(ids, sides, probe);
  ASSERT_TRUE(out);
  // Only 1.5 pairs up, with the third side row, "m". A plain == on doubles would also pair -0.0
  // with 0.0 and let the long text through.
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"Double(1.5), Double(1.5), String(\"m\")"}));

  // A side with no usable id leaves no row; the output still names every
  // column.
  std::vector<std::vector<DataChunk>> with_empty{sides[0], {chunk_of({{Value()}}, {"v._id"})}};
  // The ids found for `sides` still fit, since the added side has "v._id" at column 0 too.
  out = intersect_results(ids, with_empty, probe);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ(out->front().num_rows(), 0u);
  EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"v._id", "v._id", "t", "v._id"}));
}

// Each side's id is its column "{v}._id": a bare "v" or a property "v.id"
// is never read as one, and a side without that column gives no row.
TEST(Intersect, IdColumnLookup) {
  std::vector<DataChunk> probe{chunk_of({ints({2}), ints({3}), ints({1})}, {"c", "c.id", "c._id"})};
  std::vector<std::vector<DataChunk>> sides{{chunk_of({ints({2}), ints({1})}, {"c.id", "c._id"})}};
  const std::vector<binder::BoundExprHandle> key = tolv::testing::bound_trees({var("c")});
  auto ids = find_id_column(key, probe, sides);
  // The indexes are checked as well as the rows: pairing the probe's "c" (2) with the side's
  // "c.id" (2) would produce the very same output row.
  EXPECT_EQ(ids.probe, 2u);
  EXPECT_EQ(ids.build, 1u);
  auto out = intersect_results(ids, sides, probe);
  ASSERT_TRUE(out);
  EXPECT_EQ(row_texts(*out), (std::vector<std::string>{"Int64(2), Int64(3), Int64(1), Int64(2), Int64(1)"}));

  // Both values equal the side's "c._id" of 1, so reading either column as the id would show up as
  // a row.
  std::vector<DataChunk> without{chunk_of({ints({1}), ints({1})}, {"c", "c.id"})};
  for (const IdColumns missing : {find_id_column(key, without, sides), find_id_column({}, without, sides)}) {
    out = intersect_results(missing, sides, without);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().num_rows(), 0u);
    EXPECT_EQ(out->front().field_names(), (std::vector<std::string>{"c", "c.id", "c.id", "c._id"}));
  }
}

}  // namespace intersect_test
}  // namespace tolv::processor::testing
