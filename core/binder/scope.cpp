/*
 * Finds variables in a scope by name, and builds and recognises numbered hidden names. Building
 * and recognising share the two prefixes, so changing one changes both sides together.
 */
#include "core/binder/scope.h"

#include <charconv>

#include <fmt/format.h>

namespace tolv::binder {

namespace {
constexpr std::string_view kHiddenNode = "_anon#";
constexpr std::string_view kHiddenEdge = "_anon_edge#";
}  // namespace

// value_type is read only for the Value kind; for nodes and rels the kind alone decides.
LogicalType ScopeEntry::reference_type() const {
  switch (kind) {
    case VariableKind::Node:
      return LogicalType::Node;
    case VariableKind::Rel:
      return LogicalType::Rel;
    case VariableKind::Value:
      break;
  }
  return value_type;
}

ScopeEntry ScopeEntry::value(std::string name, LogicalType type) {
  ScopeEntry e;
  e.name = std::move(name);
  e.kind = VariableKind::Value;
  e.value_type = type;
  return e;
}

// The first match wins. The pointer leads into the caller's storage and is valid only as long as
// that is; no match gives null.
const ScopeEntry* find_in_scope(std::span<const ScopeEntry> scope, std::string_view name) {
  for (const ScopeEntry& e : scope) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

namespace {

std::string numbered(std::string_view prefix, std::uint64_t number) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so the conversion always fits.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  std::string name;
  name.reserve(prefix.size() + static_cast<std::size_t>(end - digits));
  name.append(prefix);
  name.append(digits, end);
  return name;
}

}  // namespace

std::string hidden_node_name(std::uint64_t number) { return numbered(kHiddenNode, number); }
std::string hidden_edge_name(std::uint64_t number) { return numbered(kHiddenEdge, number); }

bool is_hidden_name(std::string_view name) {
  // Both tests are needed: "_anon_edge#12" does not start with "_anon#".
  return name.starts_with(kHiddenNode) || name.starts_with(kHiddenEdge);
}

std::string_view hidden_display_name(const ScopeEntry& entry) {
  return entry.kind == VariableKind::Rel ? "_anon_edge_" : "_anon_";
}

}  // namespace tolv::binder
