/*
 * Tests the vector similarity and distance functions by the route a query would use: load the
 * extension, look the function up by name, and run it through the scalar evaluator. The tables
 * cover ordinary results, empty and mismatched vectors, NaN and the error texts.
 */
#include <gtest/gtest.h>

#include "core/function/evaluator/scalar_evaluator.h"
#include "core/function/extension/vector_extension.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace vector_functions_test {

using namespace tolv::testing;

// The functions as the registry holds them, called through the evaluator.
ScalarResult call_vector(std::string_view name, const std::vector<Value>& args) {
  // Each call builds its own registry, so no state passes between cases. The context must outlive
  // the evaluation because the function pointer points into its registry.
  const ExtensionContext context{make_function_registry(), nullptr, nullptr};
  (void)VectorExtension().load(context);
  const ScalarFunction* f = context.function_registry->registry.get_scalar(name);
  // A missing name becomes an error result, so the test reports it instead of dereferencing null.
  if (f == nullptr) return std::unexpected(std::string("not registered"));
  return evaluate_scalar_function(*f, args);
}

Value ints(std::initializer_list<int64_t> xs) {
  ValueList out;
  for (int64_t x : xs) out.push_back(Value::int64(x));
  return Value::list(std::move(out));
}

TEST(VectorFunctionsTest, Results) {
  struct Row {
    std::string_view name;
    Value a, b;
    double expected;
  };
  // Vectors of different lengths give 0.0 rather than an error, as does a zero vector in
  // cosine_similarity. l2_distance is the squared distance: (0, 0) to (3, 4) gives 9 + 16 = 25,
  // while euclidean_distance takes the root, 5. The mixed row sums 1 + 2 + 0.5 * 2 + 2 = 6.
  const Row rows[] = {
      {"cosine_similarity", ints({1, 0}), ints({2, 0}), 1.0},
      {"cosine_similarity", ints({1, 0}), ints({0, 1}), 0.0},
      {"cosine_similarity", ints({0, 0}), ints({1, 1}), 0.0},
      {"cosine_similarity", ints({1, 2}), ints({1, 2, 3}), 0.0},
      {"cosine_similarity", ints({}), ints({}), 0.0},
      {"euclidean_distance", ints({0, 0}), ints({3, 4}), 5.0},
      {"euclidean_distance", ints({}), ints({}), 0.0},
      {"l2_distance", ints({0, 0}), ints({3, 4}), 25.0},
      {"l2_distance", ints({}), ints({}), 0.0},
      {"dot_product", ints({1, 2, 3}), ints({4, 5, 6}), 32.0},
      {"dot_product", ints({1, 2}), ints({1, 2, 3}), 0.0},
      {"dot_product", ints({}), ints({}), -0.0},
      // Int64, Int32, Float and Double elements mix.
      {"dot_product", list({i64(1), Value::int32(2), f32(0.5f), f64(2.0)}), ints({1, 1, 2, 1}), 6.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + r.a.to_debug_string() + " " + r.b.to_debug_string());
    // The third argument shows that two is a minimum: extra arguments are accepted and do not
    // alter the result.
    const auto result = call_vector(r.name, {r.a, r.b, str("ignored")});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, f64(r.expected)) << result->to_debug_string();
  }
}

TEST(VectorFunctionsTest, NanNormGivesNan) {
  const auto result = call_vector("cosine_similarity", {list({f64(std::nan(""))}), ints({1})});
  ASSERT_TRUE(result.has_value());
  // NaN is unequal to itself under IEEE rules, so the test asks isnan instead of comparing with an
  // expected value.
  EXPECT_TRUE(std::isnan(result->as_double()));
}

TEST(VectorFunctionsTest, Errors) {
  // The upper-case name still finds the function, and the message uses the registered spelling.
  EXPECT_EQ(call_vector("COSINE_SIMILARITY", {ints({1})}).error(), "cosine_similarity requires 2 arguments");
  EXPECT_EQ(call_vector("l2_distance", {}).error(), "l2_distance requires 2 arguments");
  // Int16 is not an accepted element type, although the evaluator's general conversion to double
  // takes it.
  EXPECT_EQ(call_vector("dot_product", {list({Value::int16(1)}), ints({1})}).error(),
            "Expected numeric value in vector list, got Int16(1)");
  // The first argument is converted first.
  EXPECT_EQ(call_vector("euclidean_distance", {str("x"), list({str("y")})}).error(),
            "Expected List value for vector, got String(\"x\")");
}

}  // namespace vector_functions_test
}  // namespace tolv
