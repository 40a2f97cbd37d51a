// Comparisons of Int64 operands: few rows run as a loop, many through the
// compute library; both give the same booleans, nulls where an operand is
// null, a sliced column read from its offset, either side a constant.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/processor/expression/kernels/operators.h"

namespace tolv::processor {
namespace int64_comparison_test {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct Case {
  std::string name;
  std::function<bool(int64_t, int64_t)> compare;
};

// `values` repeated to `rows` rows, every fifth null.
std::shared_ptr<arrow::Array> column(const std::vector<int64_t>& values, int64_t rows) {
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < rows; ++i) {
    EXPECT_TRUE((i % 5 == 4 ? builder.AppendNull() : builder.Append(values[i % values.size()])).ok());
  }
  std::shared_ptr<arrow::Array> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

Operand scalar(int64_t v) {
  return Operand{arrow::Datum(std::make_shared<arrow::Int64Scalar>(v)), PhysicalType::Int64};
}

TEST(Int64Comparison, LoopAndComputeLibraryAgreeWithNullsOffsetsAndConstants) {
  const std::vector<Case> cases = {{"eq", std::equal_to<int64_t>()},     {"neq", std::not_equal_to<int64_t>()},
                                   {"lt", std::less<int64_t>()},         {"lt_eq", std::less_equal<int64_t>()},
                                   {"gt", std::greater<int64_t>()},      {"gt_eq", std::greater_equal<int64_t>()}};
  const std::vector<int64_t> left_values = {kMin, -7, -1, 0, 1, 3, 7, kMax, 3, -7, 0};
  const std::vector<int64_t> right_values = {0, -7, 3, kMin, 1, kMax, 7, 2};
  // 12 rows take the loop, 3000 the compute library.
  for (const int64_t rows : {int64_t{12}, int64_t{3000}}) {
    const auto left = column(left_values, rows + 3)->Slice(3);
    const auto right = column(right_values, rows);
    for (const Case& c : cases) {
      for (const int64_t k : {int64_t{3}, kMin, kMax}) {
        // column op column, column op constant, constant op column
        const std::vector<std::pair<Operand, Operand>> forms = {
            {Operand{left, PhysicalType::Int64}, Operand{right, PhysicalType::Int64}},
            {Operand{left, PhysicalType::Int64}, scalar(k)},
            {scalar(k), Operand{right, PhysicalType::Int64}}};
        for (size_t f = 0; f < forms.size(); ++f) {
          auto result = binary_kernel(c.name, forms[f].first, forms[f].second, rows);
          ASSERT_TRUE(result.has_value()) << c.name;
          ASSERT_EQ(result->type, PhysicalType::Bool);
          const auto& out = static_cast<const arrow::BooleanArray&>(*result->array);
          ASSERT_EQ(out.length(), rows);
          for (int64_t i = 0; i < rows; ++i) {
            const auto& l = static_cast<const arrow::Int64Array&>(*left);
            const auto& r = static_cast<const arrow::Int64Array&>(*right);
            const bool l_null = f != 2 && l.IsNull(i);
            const bool r_null = f != 1 && r.IsNull(i);
            ASSERT_EQ(out.IsNull(i), l_null || r_null) << c.name << " form " << f << " row " << i;
            if (out.IsNull(i)) continue;
            const int64_t a = f == 2 ? k : l.Value(i);
            const int64_t b = f == 1 ? k : r.Value(i);
            ASSERT_EQ(out.Value(i), c.compare(a, b)) << a << " " << c.name << " " << b;
          }
        }
      }
      // A null constant makes every row null.
      auto nulls = binary_kernel(c.name, Operand{left, PhysicalType::Int64},
                                 Operand{arrow::Datum(arrow::MakeNullScalar(arrow::int64())), PhysicalType::Int64}, rows);
      ASSERT_TRUE(nulls.has_value());
      ASSERT_EQ(nulls->array->length(), rows);
      ASSERT_EQ(nulls->array->null_count(), rows) << c.name;
    }
  }
}

}  // namespace int64_comparison_test
}  // namespace tolv::processor
