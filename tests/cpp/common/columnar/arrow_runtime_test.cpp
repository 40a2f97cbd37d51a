/*
 * Checks that ensure_arrow_compute leaves Arrow's compute functions callable, by summing a small
 * array, and that it can be called again.
 */
#include "core/common/columnar/arrow_runtime.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

namespace tolv {
namespace arrow_runtime_test {

TEST(ArrowRuntime, ComputeKernelsAreRegistered) {
  ASSERT_TRUE(ensure_arrow_compute().has_value());
  arrow::Int64Builder builder;
  ASSERT_TRUE(builder.AppendValues({1, 2, 3}).ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  auto array = builder.Finish().ValueOrDie();
  auto sum = arrow::compute::Sum(array);
  ASSERT_TRUE(sum.ok()) << sum.status().ToString();
  // Sum skips nulls by default, so 1 + 2 + 3 and a null give 6, not a null result.
  EXPECT_EQ(sum->scalar_as<arrow::Int64Scalar>().value, 6);
  // A second call is harmless.
  EXPECT_TRUE(ensure_arrow_compute().has_value());
}

}  // namespace arrow_runtime_test
}  // namespace tolv
