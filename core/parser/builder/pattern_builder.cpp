// Path patterns: nodes, relationships with direction and hop bounds, and the
// key/value pairs of property maps.
#include <iterator>
#include <string>
#include <utility>

#include "core/parser/builder/builders.h"

namespace tolv::parser {

using ast::EdgePattern;
using ast::Expression;
using ast::NodePattern;

namespace {

// Appends the map's entries to `out`.
Built<std::monostate> add_property_map(Pair map, ast::PropertyList& out, std::uint32_t depth) {
  for (const Pair c : map.children()) {
    if (c.rule() != Rule::property_key_value) continue;
    auto entry = build_property(c, depth);
    if (!entry) return fail(entry.error());
    out.push_back(std::move(*entry));
  }
  return std::monostate{};
}

void add_labels(Pair label, std::vector<std::string>& labels) {
  for (const Pair c : label.children()) labels.emplace_back(c.trimmed_text());
}

// The parts nodes and relationships share: variable, labels, properties.
// Other pairs are left to the caller.
template <typename Element>
Built<std::monostate> add_common_part(Pair c, Element& element, std::uint32_t depth) {
  switch (c.rule()) {
    case Rule::variable: element.variable = std::string(c.trimmed_text()); break;
    case Rule::label: add_labels(c, element.labels); break;
    case Rule::property_map:
      if (auto ok = add_property_map(c, element.properties, depth); !ok) return fail(ok.error());
      break;
    default: break;
  }
  return std::monostate{};
}

Built<std::monostate> build_node(Pair pair, NodePattern& node, std::uint32_t depth) {
  for (const Pair c : pair.children()) {
    if (auto ok = add_common_part(c, node, depth); !ok) return fail(ok.error());
  }
  return std::monostate{};
}

// The hop bounds of `*` or `*lower..upper`.  A bound must be a non-negative
// 64-bit count. An inverted range (`*2..1`) is kept as written: it matches
// no path, which expansion decides, not the syntax tree.
Built<std::monostate> read_bounds(Pair var_length, EdgePattern& edge) {
  std::vector<std::uint64_t> values;
  for (const Pair c : var_length.children()) {
    if (c.rule() != Rule::integer) continue;
    const std::string_view text = c.trimmed_text();
    auto v = read_uint64(text);
    if (!v) {
      return fail("Variable-length bound must be a non-negative 64-bit integer, got `" + std::string(text) + "`");
    }
    values.push_back(*v);
  }
  if (values.size() == 2) {
    edge.lower_bound = values[0];
    edge.upper_bound = values[1];
  } else {
    edge.lower_bound = 1;
    edge.upper_bound.reset();
  }
  return std::monostate{};
}

Built<std::monostate> build_edge(Pair pair, EdgePattern& edge, std::uint32_t depth) {
  // The arrow head decides; the grammar lets white space or a comment stand
  // between it and its dash ("- >"), so the head is the first or last
  // character, not a two-character "<-" or "->".
  const std::string_view text = pair.trimmed_text();
  if (text.size() < 2) {
    edge.direction = ast::Direction::Both;
  } else if (text.starts_with('<')) {
    edge.direction = ast::Direction::RightToLeft;
  } else if (text.ends_with('>')) {
    edge.direction = ast::Direction::LeftToRight;
  } else {
    edge.direction = ast::Direction::Both;
  }
  for (const Pair c : pair.children()) {
    auto ok = c.rule() == Rule::var_length ? read_bounds(c, edge) : add_common_part(c, edge, depth);
    if (!ok) return fail(ok.error());
  }
  return std::monostate{};
}

}  // namespace

Built<std::vector<ast::Pattern>> build_pattern(Pair pair, std::uint32_t depth) {
  std::vector<ast::Pattern> out;
  // One element per node: sized once rather than grown (and moved) twice.
  std::size_t nodes = 0;
  for (const Pair c : pair.children()) nodes += c.rule() == Rule::node_pattern ? 1 : 0;
  out.reserve(nodes);
  // Elements are built in place. A relationship belongs to the element of
  // the node before it (a later one replaces it); one before any node goes
  // to the first node's element, or stands alone when no node follows.
  std::optional<EdgePattern> leading;
  for (const Pair c : pair.children()) {
    if (c.rule() == Rule::node_pattern) {
      ast::Pattern& element = out.emplace_back();
      if (leading) element.edge = std::exchange(leading, std::nullopt);
      element.node.emplace();
      if (auto ok = build_node(c, *element.node, depth); !ok) return fail(ok.error());
    } else if (c.rule() == Rule::edge_pattern) {
      std::optional<EdgePattern>& slot = out.empty() ? leading : out.back().edge;
      slot.emplace();
      if (auto ok = build_edge(c, *slot, depth); !ok) return fail(ok.error());
    }
  }
  if (leading) out.push_back(ast::Pattern{std::nullopt, std::move(leading)});
  return out;
}

Built<std::pair<std::string, Expression>> build_property(Pair pair, std::uint32_t depth) {
  // identifier ~ ":" ~ expression: one of each.
  std::string_view key;
  std::optional<Pair> value;
  for (const Pair c : pair.children()) {
    if (c.rule() == Rule::identifier) {
      key = c.trimmed_text();
    } else if (c.rule() == Rule::expression) {
      value = c;
    }
  }
  if (!value) return fail("Missing property value");
  auto built = build_expression(*value, depth);
  if (!built) return fail(built.error());
  return Built<std::pair<std::string, Expression>>(std::in_place, std::string(key), std::move(*built));
}

Built<std::vector<ast::Pattern>> collect_patterns(Pair pair, std::uint32_t depth) {
  std::vector<ast::Pattern> out;
  for (const Pair c : pair.children()) {
    if (c.rule() != Rule::pattern) continue;
    auto built = build_pattern(c, depth);
    if (!built) return fail(built.error());
    if (out.empty()) {
      out = std::move(*built);
    } else {
      out.insert(out.end(), std::make_move_iterator(built->begin()), std::make_move_iterator(built->end()));
    }
  }
  return out;
}

}  // namespace tolv::parser
