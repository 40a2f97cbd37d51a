// The compiled-in "VECTOR" extension: the table function
// "vector_similarity_scan" (kind Custom; the table-function operator runs
// the scan) and four scalar functions over two lists of numbers:
// cosine_similarity, euclidean_distance, dot_product and l2_distance.
//
// Each scalar function reads its first two arguments (more are ignored)
// with `value_to_f64_vector` and returns a Double. Errors:
//   "{name} requires 2 arguments"  fewer than two arguments
//   the conversion texts of `value_to_f64_vector`, first argument first.
// Lists of different lengths give 0.0; sums run in index order from -0.0,
// so two empty lists give -0.0 for dot_product and 0.0 for the others.
//
// Stateless and thread-safe.
#pragma once

#include <span>

#include "core/function/extension/extension.h"

namespace tolv {

class VectorExtension final : public Extension {
 public:
  std::string name() const override { return "VECTOR"; }
  // Registers the table function and the four scalar functions, in that
  // order. Never fails.
  std::expected<void, std::string> load(const ExtensionContext& context) const override;
};

// The four functions' bodies, as registered.
ScalarResult vector_cosine_similarity(std::span<const Value> args);
ScalarResult vector_euclidean_distance(std::span<const Value> args);
ScalarResult vector_dot_product(std::span<const Value> args);
ScalarResult vector_l2_distance(std::span<const Value> args);

}  // namespace tolv
