// A one-group fold carried on piece by piece (a pipeline's aggregate)
// against one fold over the pieces joined into one column, as the whole
// input would be: same value, same kind, across pieces of other types,
// pieces without values, wrapping sums and ties.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "core/processor/aggregate/aggregate_fold.h"
#include "core/processor/value_column.h"

namespace tolv::processor::testing {
namespace aggregate_fold_test {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using K = AggregateKind;

std::string result_text(const AggregateFold& fold) {
  auto column = fold.finish();
  EXPECT_TRUE(column) << column.error().to_string();
  if (!column) return "";
  std::string out;
  cell_value(*column->array, 0).fmt_debug(out);
  return out;
}

TEST(AggregateFoldPieces, MatchFoldOverTheJoinedColumn) {
  const int64_t top = std::numeric_limits<int64_t>::max();
  const Value null;
  struct Case {
    K kind;
    std::vector<std::vector<Value>> pieces;
  };
  const std::vector<Case> cases = {
      // Integers wrap; doubles add in row order across pieces.
      {K::Sum, {{Value::int64(top - 1), Value::int64(1)}, {Value::int64(5), null}}},
      {K::Sum, {{Value::float64(1e16), Value::float64(1.0)}, {Value::float64(1.0), Value::float64(-1e16)}}},
      // A piece of another type: the values so far go on as one state.
      {K::Sum, {{Value::int64(top), Value::int64(1)}, {Value::float64(0.5)}}},
      {K::Sum, {{Value::int32(2)}, {Value::int64(3)}}},
      {K::Avg, {{Value::int64(1), Value::int64(2)}, {Value::float64(0.5)}}},
      {K::Avg, {{Value::float64(0.25)}, {Value::int64(top), Value::int64(top)}}},
      {K::Min, {{Value::int64(3), Value::int64(1)}, {Value::float64(1.0), Value::float64(2.0)}}},
      {K::Max, {{Value::float64(7.0)}, {Value::int64(7), Value::int64(1)}}},
      {K::Count, {{Value::int64(1), null}, {Value::string("a"), null, Value::float64(2.0)}}},
      {K::Collect, {{Value::int64(1), null}, {Value::string("a")}, {null}}},
      // Typed MIN/MAX keep the earlier of equal values and their type.
      {K::Max, {{Value::int64(5), Value::int64(7)}, {Value::int64(7), Value::int64(1)}, {null}}},
      {K::Min, {{Value::string("b"), Value::string("a")}, {Value::string("a"), Value::string("c")}}},
      // Pieces without a value, first or later.
      {K::Min, {{null, null}, {Value::float64(2.5), Value::float64(1.5)}}},
      {K::Sum, {{null}, {Value::int64(4)}, {null}}},
      {K::Avg, {{null}, {null}}},
      {K::Count, {{null}, {null}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case& test = cases[c];
    std::vector<ArrayPtr> arrays;
    std::vector<Value> all;
    for (const auto& piece : test.pieces) {
      arrays.push_back(values_to_column(piece).array);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    // The whole input: the pieces joined, or through their values when
    // their types differ.
    auto concatenated = arrow::Concatenate(arrays);
    const ArrayPtr joined = concatenated.ok() ? *concatenated : values_to_column(all).array;
    AggregateFold whole(test.kind, joined, 1);
    whole.fold_one_group(static_cast<uint32_t>(joined->length()));

    AggregateFold pieces(test.kind, arrays.front(), 1);
    pieces.fold_one_group(static_cast<uint32_t>(arrays.front()->length()));
    for (size_t p = 1; p < arrays.size(); ++p) pieces.fold_next_piece(arrays[p]);
    EXPECT_EQ(result_text(pieces), result_text(whole)) << "case " << c;
  }
}

}  // namespace aggregate_fold_test
}  // namespace tolv::processor::testing
