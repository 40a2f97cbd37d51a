// The graph a variable-length expansion searches: the edges of a list of
// rel tables in compressed (CSR) form, built once per run.
//
// Nodes are keyed by (node table id, row offset) and numbered densely in
// first-seen order; edges by (rel table position, edge index), so equal
// offsets of different tables never merge. `out` holds each node's
// forward edges, `in` its backward edges, each list in table order and
// then insertion order, as (neighbour node, edge number) pairs. Edge
// weights come from the property `weight_property` when given: Int64,
// Int32, Double and Float values are read as numbers, any other value and
// a table without that column weigh 1.0.
//
// Errors: "RecursiveExtend weight must be a non-negative number, got {}" for
// a negative or NaN weight (the shortest-path search needs non-negative
// weights to end). A rel table id that does not exist contributes nothing.
//
// Thread safety: built under each table's read guard in turn; immutable
// afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/processor/expression/expression_evaluator.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

struct NodeKey {
  uint64_t table = 0;
  uint64_t offset = 0;
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const NodeKey& k) {
    return H::combine(std::move(h), k.table, k.offset);
  }
};

class ExpansionGraph {
 public:
  struct Step {
    uint32_t node;
    uint32_t edge;
  };

  static ExecResult<ExpansionGraph> build(const TableRegistry& tables, std::span<const uint64_t> rel_table_ids,
                                          const std::optional<std::string>& weight_property);

  uint32_t num_nodes() const { return static_cast<uint32_t>(nodes_.size()); }
  uint32_t num_edges() const { return static_cast<uint32_t>(edge_index_.size()); }
  std::optional<uint32_t> find(NodeKey key) const;
  const NodeKey& key(uint32_t node) const { return nodes_[node]; }
  // The edge's index within its own rel table.
  uint64_t edge_index(uint32_t edge) const { return edge_index_[edge]; }
  double weight(uint32_t edge) const { return weights_.empty() ? 1.0 : weights_[edge]; }
  // Node tables at the source and destination ends of the tables read, in
  // table order (repeats kept).
  const std::vector<uint64_t>& src_tables() const { return src_tables_; }
  const std::vector<uint64_t>& dst_tables() const { return dst_tables_; }

  std::span<const Step> out(uint32_t node) const { return slice(out_start_, out_, node); }
  std::span<const Step> in(uint32_t node) const { return slice(in_start_, in_, node); }

 private:
  static std::span<const Step> slice(const std::vector<uint32_t>& start, const std::vector<Step>& steps,
                                     uint32_t node) {
    return {steps.data() + start[node], steps.data() + start[node + 1]};
  }
  uint32_t intern(NodeKey key);
  // Offsets of a node table below `limit` are numbered through a direct
  // array instead of the hash map (endpoints are dense in practice).
  std::vector<uint32_t>* dense_for(uint64_t table, uint64_t limit);

  absl::flat_hash_map<NodeKey, uint32_t> ids_;
  // table -> node number by offset (kAbsent where none yet)
  absl::flat_hash_map<uint64_t, std::vector<uint32_t>> dense_;
  std::vector<NodeKey> nodes_;
  std::vector<uint64_t> edge_index_;
  std::vector<double> weights_;
  std::vector<uint64_t> src_tables_, dst_tables_;
  std::vector<uint32_t> out_start_, in_start_;
  std::vector<Step> out_, in_;
};

}  // namespace tolv::processor
