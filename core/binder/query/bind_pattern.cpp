#include "core/binder/query/bind_pattern.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"

namespace tolv::binder {

namespace {


// The table `label` names, when it is of the wanted kind: its id, and for a
// rel table its source and destination node tables, read under one lock.
struct ResolvedLabel {
  std::uint64_t id = kNoTableId;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> ends;
};

std::expected<ResolvedLabel, BindError> resolve_label(BindState& state, const std::string& label, bool node) {
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  const CatalogEntry* entry = visible_entry(state, label);
  if (entry == nullptr) {
    return std::unexpected(BindError::message(node ? fmt::format("Table '{}' not found", label)
                                        : fmt::format("Rel table '{}' not found", label)));
  }
  const auto wanted = node ? CatalogEntryKind::NodeTable : CatalogEntryKind::RelTable;
  if (entry->kind() != wanted) {
    return std::unexpected(BindError::message(node ? fmt::format("'{}' is not a node table", label)
                                        : fmt::format("'{}' is not a rel table", label)));
  }
  ResolvedLabel out{entry->id(), std::nullopt};
  if (const RelTableEntry* rel = entry->get_if<RelTableEntry>()) out.ends = std::pair{rel->src_table_id, rel->dst_table_id};
  return out;
}

BindError already_defined(const std::string& name) {
  return BindError::message(fmt::format("Variable '{}' already defined", name));
}

std::expected<void, BindError> bind_node(BindState& state, ast::NodePattern node, Scope& scope, bool reuse,
                                         BoundPatternElement& out) {
  std::optional<std::string> label;
  if (!node.labels.empty()) label = std::move(node.labels.front());
  std::optional<std::uint64_t> table_id;
  if (label) {
    auto id = resolve_label(state, *label, true);
    if (!id) return std::unexpected(std::move(id.error()));
    table_id = id->id;
  }
  if (node.variable) {
    if (const ScopeEntry* entry = find_in_scope(scope, *node.variable)) {
      if (!reuse && (!entry->is_node() || (table_id && *table_id != entry->table_id))) {
        return std::unexpected(already_defined(*node.variable));
      }
      // CREATE creates no node for a name bound before: properties or
      // another table written for it would be dropped without a word.
      if (reuse && (!node.properties.empty() || (table_id && (!entry->is_node() || *table_id != entry->table_id)))) {
        return std::unexpected(already_defined(*node.variable));
      }
      if (!label) table_id = entry->table_id;
      out.node_variable = std::move(node.variable);
      out.node_table_name = std::move(label);
      out.node_table_id = table_id;
      out.node_properties = std::move(node.properties);
      return {};
    }
  }
  ScopeEntry entry;
  entry.name = node.variable ? std::move(*node.variable) : hidden_node_name(state.next_hidden_number());
  entry.table_name = label;
  entry.table_id = table_id.value_or(kNoTableId);
  entry.kind = VariableKind::Node;
  out.node_variable = entry.name;
  out.node_table_name = std::move(label);
  out.node_table_id = table_id;
  out.node_properties = std::move(node.properties);
  scope.push_back(std::move(entry));
  return {};
}

std::expected<void, BindError> bind_edge(BindState& state, ast::EdgePattern edge, Scope& scope,
                                         BoundPatternElement& out) {
  BoundPatternEdge bound;
  if (!edge.labels.empty()) bound.rel_table_name = std::move(edge.labels.front());
  if (bound.rel_table_name) {
    auto resolved = resolve_label(state, *bound.rel_table_name, false);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    bound.rel_table_id = resolved->id;
    if (resolved->ends) {
      bound.rel_src_table_id = resolved->ends->first;
      bound.rel_dst_table_id = resolved->ends->second;
    }
  }
  if (edge.variable && find_in_scope(scope, *edge.variable) != nullptr) {
    return std::unexpected(already_defined(*edge.variable));
  }
  // The variable of a variable-length step stands for the walk, which has no
  // properties: a property map there would become a test on the walk that no
  // row passes, and the pattern would silently find nothing.
  if ((edge.lower_bound || edge.upper_bound) && !edge.properties.empty()) {
    return std::unexpected(BindError::message(
        "A variable-length relationship cannot have a property map: its variable stands for the walk"));
  }
  ScopeEntry entry;
  entry.name = edge.variable ? std::move(*edge.variable) : hidden_edge_name(state.next_hidden_number());
  entry.table_name = bound.rel_table_name;
  entry.table_id = bound.rel_table_id.value_or(kNoTableId);
  entry.kind = VariableKind::Rel;
  bound.variable = entry.name;
  bound.direction = edge.direction;
  bound.properties = std::move(edge.properties);
  bound.lower_bound = edge.lower_bound;
  bound.upper_bound = edge.upper_bound;
  scope.push_back(std::move(entry));
  out.edge = std::move(bound);
  return {};
}

}  // namespace

std::expected<void, BindError> bind_pattern(BindState& state, ast::Pattern pattern, Scope& scope, bool reuse,
                                            BoundPatternElement& out) {
  if (pattern.node) {
    if (auto r = bind_node(state, std::move(*pattern.node), scope, reuse, out); !r) return r;
  }
  if (pattern.edge) {
    if (auto r = bind_edge(state, std::move(*pattern.edge), scope, out); !r) return r;
  }
  return {};
}

namespace {

// The node table at one end of a rel table: `at_destination` picks the
// destination side for -> (the source side for <-). An undirected
// relationship gives the table both ends share, or, between two tables,
// the end opposite `from` (the table of the node the step starts at); from
// a table at neither end the step finds nothing, and the node is given the
// destination table so that the step reads as one.
std::optional<std::uint64_t> end_table(const RelTableEntry& rel, ast::Direction direction, bool at_destination,
                                       std::optional<std::uint64_t> from) {
  switch (direction) {
    case ast::Direction::LeftToRight: return at_destination ? rel.dst_table_id : rel.src_table_id;
    case ast::Direction::RightToLeft: return at_destination ? rel.src_table_id : rel.dst_table_id;
    case ast::Direction::Both:
      if (rel.src_table_id == rel.dst_table_id) return rel.dst_table_id;
      if (from == rel.src_table_id) return rel.dst_table_id;
      if (from == rel.dst_table_id) return rel.src_table_id;
      if (from && *from != kNoTableId) return rel.dst_table_id;
      return std::nullopt;
  }
  return std::nullopt;
}

// Where a walk over a relationship between two tables from a node of known
// table ends. Undirected, every hop changes table: a walk of one length
// (lower and upper bound equal) ends on the start's table after an even
// number of hops, on the other after an odd one. Directed, it takes at most
// one hop: none (lower bound 0) ends on the start's table. `either` when
// it may end on either table.
struct WalkEnd {
  std::optional<std::uint64_t> table;
  bool either = false;
};

WalkEnd walk_end(const RelTableEntry& rel, const BoundPatternEdge& edge, bool at_destination,
                 const BoundPatternElement& from, bool single, bool one_length) {
  WalkEnd end;
  const std::uint64_t src = rel.src_table_id;
  const std::uint64_t dst = rel.dst_table_id;
  if (!single && src != dst && from.node_table_id && *from.node_table_id != kNoTableId) {
    const std::uint64_t start = *from.node_table_id;
    const std::uint64_t lower = edge.lower_bound.value_or(1);
    if (edge.direction == ast::Direction::Both) {
      if (start == src || start == dst) {
        if (one_length) {
          end.table = lower % 2 == 0 ? start : (start == src ? dst : src);
        } else {
          end.either = true;
        }
      }
    } else if (lower == 0) {
      const std::uint64_t near = (edge.direction == ast::Direction::LeftToRight) == at_destination ? src : dst;
      if (start != near || edge.upper_bound == 0u) {
        end.table = start;
      } else {
        end.either = true;
      }
    }
  }
  return end;
}

// A walk that may end on either table needs a label on an end that is
// named or read further, as a node variable holds rows of one table.
BindError either_end_refusal(const Catalog::EntryMap& entries, const BoundPatternElement& el,
                             const RelTableEntry& rel) {
  const auto name = [&](std::uint64_t id) {
    auto it = entries.find(id);
    return it == entries.end() ? std::string() : it->second.name();
  };
  const std::string shown = is_hidden_name(*el.node_variable) ? "_anon_" : *el.node_variable;
  return BindError::message(
      fmt::format("Node '{}' may be a node of '{}' or of '{}' at the end of a variable-length walk over '{}': "
                  "give it a label",
                  shown, name(rel.src_table_id), name(rel.dst_table_id), rel.name));
}

// Names viewed in the scope and the pattern's elements, which stay put
// while the views are held: a short list searched in place (a pattern names
// a few nodes), a hash set once it grows long.
class NameViews {
 public:
  void insert(std::string_view name) {
    if (!set_.empty()) {
      set_.insert(name);
    } else if (!contains(name)) {
      list_.push_back(name);
      if (list_.size() > kListed) set_.insert(list_.begin(), list_.end());
    }
  }
  bool contains(std::string_view name) const {
    if (!set_.empty()) return set_.contains(name);
    return std::find(list_.begin(), list_.end(), name) != list_.end();
  }

 private:
  static constexpr std::size_t kListed = 16;
  absl::InlinedVector<std::string_view, kListed> list_;
  absl::flat_hash_set<std::string_view> set_;
};

bool unlabelled_node(const BoundPatternElement& el) {
  return !el.node_table_id && !el.node_table_name && el.node_variable;
}

// Gives `el` the table at one end of `edge`, reached from `from`; `read_on`
// when the pattern reads it further (scans it or steps on from it). The
// first refusal is kept in `refused`.
void infer_end_table(const Catalog::EntryMap& entries, BoundPatternElement& el, const BoundPatternEdge& edge,
                     bool at_destination, const BoundPatternElement& from, bool read_on,
                     std::optional<BindError>& refused) {
  if (!edge.rel_table_id || !unlabelled_node(el)) return;
  auto rel_it = entries.find(*edge.rel_table_id);
  const RelTableEntry* rel = rel_it == entries.end() ? nullptr : rel_it->second.get_if<RelTableEntry>();
  if (rel == nullptr) return;
  const bool single = !edge.lower_bound && !edge.upper_bound;
  const bool one_length = single || (edge.lower_bound && edge.lower_bound == edge.upper_bound);
  const WalkEnd end = walk_end(*rel, edge, at_destination, from, single, one_length);
  std::optional<std::uint64_t> table = end.table;
  if (end.either) {
    if ((read_on || !is_hidden_name(*el.node_variable)) && !refused) refused = either_end_refusal(entries, el, *rel);
    return;
  }
  if (!table) table = end_table(*rel, edge.direction, at_destination, one_length ? from.node_table_id : std::nullopt);
  if (!table) return;
  auto node_it = entries.find(*table);
  if (node_it == entries.end() || node_it->second.kind() != CatalogEntryKind::NodeTable) return;
  el.node_table_id = *table;
  el.node_table_name = node_it->second.name();
}

}  // namespace

std::expected<void, BindError> infer_reached_node_tables(BindState& state, std::vector<BoundPatternElement>& elements,
                                                        const Scope& scope, std::size_t first_new) {
  // Only a node without label is given a table: with none, nothing is read.
  if (std::none_of(elements.begin(), elements.end(), unlabelled_node)) return {};
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  const auto& entries = shared.catalog.entries();
  std::optional<BindError> refused;
  const auto infer = [&](BoundPatternElement& el, const BoundPatternEdge& edge, bool at_destination,
                         const BoundPatternElement& from, bool read_on) {
    infer_end_table(entries, el, edge, at_destination, from, read_on, refused);
  };
  // Bound: in the scope before this clause, or a node of an earlier path of
  // the clause (the planner walks such a path from that end).
  NameViews bound;
  for (std::size_t i = 0; i < first_new && i < scope.size(); ++i) {
    if (scope[i].is_node()) bound.insert(scope[i].name);
  }
  std::size_t begin = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].edge && i + 1 < elements.size()) continue;
    const std::size_t last = i;
    const bool from_end = last > begin && elements[begin].node_variable &&
                          !bound.contains(*elements[begin].node_variable) && elements[last].node_variable &&
                          bound.contains(*elements[last].node_variable);
    if (from_end) {
      for (std::size_t k = last; k-- > begin;) infer(elements[k], *elements[k].edge, false, elements[k + 1], k > begin);
    } else {
      // An unbound first node without label is scanned: its relationship
      // may still name its table.
      const bool first_bound = elements[begin].node_variable && bound.contains(*elements[begin].node_variable);
      if (last > begin && !first_bound) {
        infer(elements[begin], *elements[begin].edge, false, elements[begin + 1], true);
      }
      for (std::size_t k = begin; k < last; ++k) {
        infer(elements[k + 1], *elements[k].edge, true, elements[k], k + 1 < last);
      }
    }
    for (std::size_t k = begin; k <= last; ++k) {
      if (elements[k].node_variable) bound.insert(*elements[k].node_variable);
    }
    begin = last + 1;
  }
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace tolv::binder
