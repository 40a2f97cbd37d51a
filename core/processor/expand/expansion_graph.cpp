#include "core/processor/expand/expansion_graph.h"

#include <algorithm>
#include <limits>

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

void add_keys(const RelTable::Adjacency& map, uint64_t table, std::vector<NodeKey>& out) {
  for (const auto& [offset, list] : map) {
    if (!list.empty()) out.push_back({table, offset});
  }
}

}  // namespace

ExpansionGraph ExpansionGraph::open(const TableRegistry& tables, std::span<const uint64_t> rel_table_ids,
                                    const std::optional<std::string>& weight_property) {
  ExpansionGraph g;
  g.weights_.assign(rel_table_ids.size(), nullptr);
  for (size_t i = 0; i < rel_table_ids.size(); ++i) {
    auto guard = tables.rel_table(rel_table_ids[i]);
    if (!guard) continue;
    const RelTable& rel = **guard;
    const Side side{&rel, static_cast<uint32_t>(i), rel.src_table_id(), rel.dst_table_id()};
    if (weight_property) {
      for (size_t c = 0; c < rel.columns().size(); ++c) {
        if (rel.columns()[c].name == *weight_property) {
          if (c < rel.properties().size()) g.weights_[i] = &rel.properties()[c];
          break;
        }
      }
    }
    g.live_edges_ += rel.live_edge_count();
    g.sides_.push_back(side);
    g.guards_.push_back(std::move(*guard));
  }
  return g;
}

uint32_t& ExpansionGraph::NodeNumbers::slot(uint64_t offset) {
  if (offset >= kDirectLimit) return far_.try_emplace(offset, kNoNode).first->second;
  const uint64_t page = offset >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  auto& p = pages_[page];
  if (!p) {
    constexpr size_t kPageSize = size_t{1} << kPageBits;
    p = std::make_unique_for_overwrite<uint32_t[]>(kPageSize);
    std::fill_n(p.get(), kPageSize, kNoNode);
  }
  return p[offset & ((uint64_t{1} << kPageBits) - 1)];
}

uint32_t ExpansionGraph::intern(NodeKey key) {
  NodeNumbers* numbers = nullptr;
  for (auto& [table, n] : numbers_) {
    if (table == key.table) {
      numbers = &n;
      break;
    }
  }
  if (numbers == nullptr) numbers = &numbers_.emplace_back(key.table, NodeNumbers{}).second;
  uint32_t& slot = numbers->slot(key.offset);
  if (slot == kNoNode && keys_.size() < kNoNode) {
    slot = static_cast<uint32_t>(keys_.size());
    keys_.push_back(key);
  }
  return slot;
}

double ExpansionGraph::weight(EdgeRef edge) const {
  const std::vector<Value>* w = edge.rel < weights_.size() ? weights_[edge.rel] : nullptr;
  return w != nullptr && edge.index < w->size() ? weight_of((*w)[edge.index]) : 1.0;
}

std::vector<uint64_t> ExpansionGraph::src_tables() const {
  std::vector<uint64_t> out;
  for (const Side& s : sides_) out.push_back(s.src_table);
  return out;
}

std::vector<uint64_t> ExpansionGraph::dst_tables() const {
  std::vector<uint64_t> out;
  for (const Side& s : sides_) out.push_back(s.dst_table);
  return out;
}

std::vector<NodeKey> ExpansionGraph::nodes_with_edges() const {
  std::vector<NodeKey> out;
  for (const Side& s : sides_) {
    add_keys(s.rel->forward(), s.src_table, out);
    add_keys(s.rel->backward(), s.dst_table, out);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolv::processor
