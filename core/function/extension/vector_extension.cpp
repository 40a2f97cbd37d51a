/*
 * Adapts the vector math functions to the scalar function interface and registers them. Each
 * scalar body follows one path: `read_pair` turns the first two arguments into vectors of doubles,
 * a failure is passed on unchanged, and the number computed from the pair is wrapped as a Double.
 * `load` ties these bodies to their SQL names.
 */
#include "core/function/extension/vector_extension.h"

#include <mutex>
#include <string>
#include <vector>

#include "core/common/columnar/vector.h"
#include "core/vector/distance.h"

namespace tolv {
namespace {

using Vectors = std::pair<std::vector<double>, std::vector<double>>;

// `name` serves only the argument-count text. The count is tested before either argument is read,
// so a body called directly with too few values fails cleanly instead of indexing past the span.
std::expected<Vectors, std::string> read_pair(std::span<const Value> args, std::string_view name) {
  if (args.size() < 2) return std::unexpected(std::string(name) + " requires 2 arguments");
  auto a = value_to_f64_vector(args[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = value_to_f64_vector(args[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  return Vectors{std::move(*a), std::move(*b)};
}

}  // namespace

ScalarResult vector_cosine_similarity(std::span<const Value> args) {
  auto v = read_pair(args, "cosine_similarity");
  if (!v) return std::unexpected(std::move(v.error()));
  // Settled before the call, so the helper only receives pairs of one length: [1, 2] against [1,
  // 2, 3] gives 0.0.
  if (v->first.size() != v->second.size()) return Value::float64(0.0);
  return Value::float64(vector::cosine_of_equal_length(v->first, v->second));
}

ScalarResult vector_euclidean_distance(std::span<const Value> args) {
  auto v = read_pair(args, "euclidean_distance");
  if (!v) return std::unexpected(std::move(v.error()));
  // Unlike the cosine body, this one and the two below do not compare the lengths; they pass the
  // pair on as it is.
  return Value::float64(vector::euclidean_distance(v->first, v->second));
}

ScalarResult vector_dot_product(std::span<const Value> args) {
  auto v = read_pair(args, "dot_product");
  if (!v) return std::unexpected(std::move(v.error()));
  return Value::float64(vector::dot_product(v->first, v->second));
}

ScalarResult vector_l2_distance(std::span<const Value> args) {
  auto v = read_pair(args, "l2_distance");
  if (!v) return std::unexpected(std::move(v.error()));
  return Value::float64(vector::l2_distance(v->first, v->second));
}

std::expected<void, std::string> VectorExtension::load(const ExtensionContext& context) const {
  const FunctionRegistryHandle& registry = context.function_registry;
  if (registry) {
    // The lock covers this block only. It is released before the `register_shared_function` calls,
    // which receive the whole handle rather than the locked registry.
    std::lock_guard lock(registry->mutex);
    registry->registry.register_table_function("vector_similarity_scan",
                                               TableFunction::custom("vector_similarity_scan"));
  }
  // The final 2 matches the two arguments that `read_pair` demands; change both together.
  register_shared_function(registry, "cosine_similarity",
                           ScalarFunction::custom("cosine_similarity", vector_cosine_similarity, 2));
  register_shared_function(registry, "euclidean_distance",
                           ScalarFunction::custom("euclidean_distance", vector_euclidean_distance, 2));
  register_shared_function(registry, "dot_product",
                           ScalarFunction::custom("dot_product", vector_dot_product, 2));
  register_shared_function(registry, "l2_distance",
                           ScalarFunction::custom("l2_distance", vector_l2_distance, 2));
  return {};
}

}  // namespace tolv
