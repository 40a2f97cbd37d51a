// The variables in scope while one query is bound.
//
// A scope is an ordered list of ScopeEntry; every lookup takes the first
// entry of the wanted name (byte for byte, case-sensitive), searching from
// the front. A name may occur several times (a MERGE may add a variable
// twice); later clauses only ever append, except WITH, which replaces the
// list.
//
// Anonymous pattern elements enter the scope under hidden names that no
// statement can spell ("_anon#3", "_anon_edge#4": '#' cannot appear in a
// variable), unique within one statement, so their property maps can be
// bound and planned like those of named elements.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog_entry.h"
#include "core/common/types.h"

namespace tolv::binder {

// What a variable stands for.
enum class VariableKind : std::uint8_t {
  Node,   // a node of a pattern
  Rel,    // a relationship of a pattern
  Value,  // anything else: UNWIND, FOREACH, list-predicate and lambda
          // variables, WITH aliases of expressions
};

struct ScopeEntry {
  std::string name;
  // The label the variable was bound with (node or rel table); absent for
  // variables without a table.
  std::optional<std::string> table_name;
  // Catalog id of that table; kNoTableId when no table is known.
  std::uint64_t table_id = kNoTableId;
  // For a node without label: the table its pattern reaches it in, when
  // the relationship fixes it (what SET and DELETE write). Property names
  // on the variable are still not checked against it.
  std::optional<std::string> reached_table_name;
  std::uint64_t reached_table_id = kNoTableId;
  VariableKind kind = VariableKind::Value;
  // The value's type for kind Value (Any when unknown); unused otherwise.
  LogicalType value_type = LogicalType::Any;

  bool is_node() const { return kind == VariableKind::Node; }
  // The type a reference to the variable has: Node, Rel or the value type.
  LogicalType reference_type() const;

  // A Value entry without table.
  static ScopeEntry value(std::string name, LogicalType type = LogicalType::Any);

  friend bool operator==(const ScopeEntry&, const ScopeEntry&) = default;
};

using Scope = std::vector<ScopeEntry>;

// The first entry named `name`, or nullptr.
const ScopeEntry* find_in_scope(std::span<const ScopeEntry> scope, std::string_view name);

// Names of anonymous pattern elements; `number` is unique per statement.
std::string hidden_node_name(std::uint64_t number);
std::string hidden_edge_name(std::uint64_t number);
// True for names made by the two functions above.
bool is_hidden_name(std::string_view name);
// The name a hidden entry shows as a result column: "_anon_" for a node,
// "_anon_edge_" for a relationship.
std::string_view hidden_display_name(const ScopeEntry& entry);

}  // namespace tolv::binder
