// An integer column's remainders by a constant (taken by multiplication)
// are C's remainders: the dividend's sign, nulls kept in place, a sliced
// column read from its offset.
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/processor/expression/kernels/operators.h"

namespace tolv::processor {
namespace remainder_kernel_test {

// Runs the "mod" kernel over one nullable Int64 array and compares the rows with C++'s own % on
// the same values, for several divisors and two slice offsets.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(RemainderKernel, ColumnRemaindersByAConstantKeepSignsAndNulls) {
  arrow::Int64Builder builder;
  const std::vector<int64_t> values = {kMin, kMin + 1, -11, -10, -9, -1, 0, 1, 9, 10, 11, kMax - 1, kMax, 12345678901};
  for (size_t i = 0; i < values.size(); ++i) {
    // Indices 3, 7 and 11 become nulls, so -10, 1 and kMax - 1 are not compared as numbers.
    ASSERT_TRUE((i % 4 == 3 ? builder.AppendNull() : builder.Append(values[i])).ok());
  }
  std::shared_ptr<arrow::Array> whole;
  ASSERT_TRUE(builder.Finish(&whole).ok());
  // Divisors 0 and -1 stay out of this list: the expected value comes from C++ %, which is
  // undefined for a zero divisor and for kMin % -1.
  for (const int64_t y : {int64_t{10}, int64_t{-10}, int64_t{7}, int64_t{-7}, int64_t{1}, int64_t{2}, int64_t{-2}, kMin, kMax}) {
    // Offset 3 makes the slice begin on a null, so ignoring the array's offset would misplace
    // nulls as well as values.
    for (const int64_t offset : {int64_t{0}, int64_t{3}}) {
      const auto column = whole->Slice(offset);
      auto result = binary_kernel("mod", Operand{column, PhysicalType::Int64},
                                  Operand{arrow::Datum(std::make_shared<arrow::Int64Scalar>(y)), PhysicalType::Int64},
                                  column->length());
      ASSERT_TRUE(result.has_value());
      const auto& out = static_cast<const arrow::Int64Array&>(*result->array);
      ASSERT_EQ(out.length(), column->length());
      for (int64_t i = 0; i < column->length(); ++i) {
        const size_t at = static_cast<size_t>(offset + i);
        ASSERT_EQ(out.IsNull(i), at % 4 == 3) << at;
        if (!out.IsNull(i)) {
          // The divisor's sign does not matter: -11 % 10 and -11 % -10 are both -1.
          ASSERT_EQ(out.Value(i), values[at] % y) << values[at] << " % " << y;
        }
      }
    }
  }
}

}  // namespace remainder_kernel_test
}  // namespace tolv::processor
