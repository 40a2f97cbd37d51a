#include "core/processor/expand/expansion_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/common/text/float_format.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor {

namespace {

double weight_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.get<ValueKind::Int64>());
    case ValueKind::Int32: return static_cast<double>(v.get<ValueKind::Int32>());
    case ValueKind::Double: return v.get<ValueKind::Double>();
    case ValueKind::Float: return static_cast<double>(v.get<ValueKind::Float>());
    default: return 1.0;
  }
}

// Counting sort of (from, step) pairs into CSR form.
void to_csr(uint32_t num_nodes, const std::vector<std::pair<uint32_t, ExpansionGraph::Step>>& pairs,
            std::vector<uint32_t>& start, std::vector<ExpansionGraph::Step>& steps) {
  start.assign(num_nodes + 1, 0);
  for (const auto& p : pairs) ++start[p.first + 1];
  for (uint32_t i = 0; i < num_nodes; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  steps.resize(pairs.size());
  for (const auto& p : pairs) steps[fill[p.first]++] = p.second;
}

}  // namespace

constexpr uint32_t kAbsent = std::numeric_limits<uint32_t>::max();

std::vector<uint32_t>* ExpansionGraph::dense_for(uint64_t table, uint64_t limit) {
  auto& slots = dense_[table];
  if (slots.size() < limit) slots.resize(limit, kAbsent);
  return &slots;
}

uint32_t ExpansionGraph::intern(NodeKey key) {
  auto d = dense_.find(key.table);
  if (d != dense_.end() && key.offset < d->second.size()) {
    uint32_t& slot = d->second[key.offset];
    if (slot == kAbsent) {
      slot = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(key);
    }
    return slot;
  }
  auto [it, inserted] = ids_.try_emplace(key, static_cast<uint32_t>(nodes_.size()));
  if (inserted) nodes_.push_back(key);
  return it->second;
}

std::optional<uint32_t> ExpansionGraph::find(NodeKey key) const {
  auto d = dense_.find(key.table);
  if (d != dense_.end() && key.offset < d->second.size()) {
    if (d->second[key.offset] == kAbsent) return std::nullopt;
    return d->second[key.offset];
  }
  auto it = ids_.find(key);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

ExecResult<ExpansionGraph> ExpansionGraph::build(const TableRegistry& tables, std::span<const uint64_t> rel_table_ids,
                                                 const std::optional<std::string>& weight_property) {
  ExpansionGraph g;
  // (source, step) pairs in table order, then edge order: the CSR keeps
  // that order within each node's list.
  std::vector<std::pair<uint32_t, Step>> out_pairs;
  std::vector<std::pair<uint32_t, Step>> in_pairs;
  for (uint64_t table_id : rel_table_ids) {
    auto guard = tables.rel_table(table_id);
    if (!guard) continue;
    const RelTable& rel = **guard;
    g.src_tables_.push_back(rel.src_table_id());
    g.dst_tables_.push_back(rel.dst_table_id());
    std::optional<size_t> weight_col;
    if (weight_property) {
      for (size_t c = 0; c < rel.columns().size(); ++c) {
        if (rel.columns()[c].name == *weight_property) {
          weight_col = c;
          break;
        }
      }
    }
    const std::vector<Value>* weights =
        weight_col && *weight_col < rel.properties().size() ? &rel.properties()[*weight_col] : nullptr;
    const auto& edges = rel.edges();
    out_pairs.reserve(out_pairs.size() + edges.size());
    in_pairs.reserve(in_pairs.size() + edges.size());
    g.edge_index_.reserve(g.edge_index_.size() + edges.size());
    // Size the direct arrays by the largest endpoint when that stays within
    // a few entries per edge; larger offsets go through the hash map.
    uint64_t max_src = 0, max_dst = 0;
    for (const auto& [src, dst] : edges) {
      if (src != kDeletedEndpoint) max_src = std::max(max_src, src);
      if (dst != kDeletedEndpoint) max_dst = std::max(max_dst, dst);
    }
    const uint64_t cap = 4 * static_cast<uint64_t>(edges.size()) + 1024;
    if (!edges.empty() && max_src < cap) g.dense_for(rel.src_table_id(), max_src + 1);
    if (!edges.empty() && max_dst < cap) g.dense_for(rel.dst_table_id(), max_dst + 1);
    for (uint64_t e = 0; e < edges.size(); ++e) {
      const auto [src, dst] = edges[e];
      if (src == kDeletedEndpoint || dst == kDeletedEndpoint) continue;
      if (g.edge_index_.size() >= std::numeric_limits<uint32_t>::max() - 1) {
        return std::unexpected(execution_error("RecursiveExtend graph exceeds 2^32 edges"));
      }
      const uint32_t s = g.intern({rel.src_table_id(), src});
      const uint32_t d = g.intern({rel.dst_table_id(), dst});
      const auto edge = static_cast<uint32_t>(g.edge_index_.size());
      g.edge_index_.push_back(e);
      if (weight_property) {
        const double w = weights != nullptr && e < weights->size() ? weight_of((*weights)[e]) : 1.0;
        if (!(w >= 0.0)) {
          std::string text = "RecursiveExtend weight must be a non-negative number, got ";
          append_float_display(text, w);
          return std::unexpected(execution_error(std::move(text)));
        }
        g.weights_.push_back(w);
      }
      out_pairs.push_back({s, Step{d, edge}});
      in_pairs.push_back({d, Step{s, edge}});
    }
  }
  to_csr(g.num_nodes(), out_pairs, g.out_start_, g.out_);
  to_csr(g.num_nodes(), in_pairs, g.in_start_, g.in_);
  return g;
}

}  // namespace tolv::processor
