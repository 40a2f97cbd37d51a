// The record of one vector index as the table registry holds it: the
// layered graph (`HnswIndex`) and its description (`VectorIndexRecord`).
// The storage only creates empty indexes; inserting, clearing and searching
// belong to the vector-search code, which reaches an index through the
// registry's write guard and sets `modified` before every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"

namespace tolv {

// The distance kind of a vector index, one byte.
enum class VectorMetric : uint8_t { Cosine = 0, Euclidean = 1, Manhattan = 2, SquaredEuclidean = 3, NegativeDot = 4 };

struct HnswNode {
  std::vector<double> vector;
  // One list of node ids per level, from level 0 up to the node's level.
  std::vector<std::vector<uint64_t>> neighbours;

  friend bool operator==(const HnswNode&, const HnswNode&) = default;
};

struct HnswIndex {
  std::optional<uint64_t> entry_point;
  // Node id (row offset) -> node. A hash map: searches look a node up for
  // every neighbour they score, and nothing walks the nodes in id order.
  absl::flat_hash_map<uint64_t, HnswNode> nodes;
  uint32_t max_level = 0;
  uint64_t rng_state = 42;
  VectorMetric metric = VectorMetric::Cosine;

  friend bool operator==(const HnswIndex&, const HnswIndex&) = default;
};

struct VectorIndexRecord {
  HnswIndex index;
  std::string name;
  std::string table_name;
  std::string column_name;
  // "vi_{}" with the index id; names the index file "{}.idx".
  std::string internal_name;
  uint64_t index_id = 0;
  uint32_t dimensions = 0;
  bool modified = false;

  friend bool operator==(const VectorIndexRecord&, const VectorIndexRecord&) = default;
};

}  // namespace tolv
