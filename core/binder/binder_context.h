// The binder's input besides the statement, and the state of binding one
// statement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/function/registry/function_registry.h"

namespace tolv::binder {

class BoundExprArena;

// The catalog that statements are checked against. Binding only reads it,
// taking `catalog->mutex` for one lookup at a time (never across file
// access or two bind steps). The caller builds a context per statement.
struct BinderContext {
  std::shared_ptr<SharedCatalog> catalog;
  // Parameters whose values the caller gives the run beside the statement
  // (an EXISTS body's values of its enclosing row); any other parameter
  // was not given.
  std::set<std::string, std::less<>> supplied_parameters = {};
  // How a supplied parameter types where it stands: as the literal its
  // value would be written as (Int64, Double, String, Bool, List, Map; a
  // null is Any), constant for a single literal. A parameter not listed
  // types as Any, not constant.
  struct ParameterType {
    LogicalType type = LogicalType::Any;
    bool constant = false;
    friend bool operator==(const ParameterType&, const ParameterType&) = default;
  };
  std::map<std::string, ParameterType, std::less<>> parameter_types = {};
  // The explicit transaction the statement runs in, when it runs in one:
  // tables made by a later transaction (`SharedCatalog::table_makers`) are
  // not found.
  std::optional<std::uint64_t> snapshot_txn = std::nullopt;
  // The functions calls are typed by (their entries' result types); null
  // for the built-ins alone.
  FunctionRegistryHandle functions = nullptr;
  // False when the caller knows the statement names no parameter (its
  // text has no "$"): the search for parameters not given is skipped.
  bool may_name_parameters = true;
};

// State of one bind_statement call: the context and the counter behind the
// hidden names of anonymous pattern elements (unique within the statement,
// EXISTS subqueries and UNION sides included). Not shared between threads.
class BindState {
 public:
  explicit BindState(const BinderContext& context) : context_(context) {}

  SharedCatalog& shared() const { return *context_.catalog; }
  const BinderContext& context() const { return context_; }
  std::uint64_t next_hidden_number() { return ++hidden_counter_; }
  // The slot of parameter `name` in the statement's parameter table: one
  // per name, numbered in order of first appearance.
  std::uint32_t parameter_slot(std::string_view name) {
    for (std::size_t i = 0; i < parameter_names_.size(); ++i) {
      if (parameter_names_[i] == name) return static_cast<std::uint32_t>(i);
    }
    parameter_names_.emplace_back(name);
    return static_cast<std::uint32_t>(parameter_names_.size() - 1);
  }
  const std::vector<std::string>& parameter_names() const { return parameter_names_; }
  // Set while an EXISTS body is checked in its enclosing scope: that
  // binding only finds the body's errors and its trees are dropped, so the
  // EXISTS inside it are not shaped and bound then (binding the shaped
  // body does that, once).
  bool checking_exists_body() const { return checking_exists_body_; }
  void set_checking_exists_body(bool on) { checking_exists_body_ = on; }
  // The arena the statement's bound trees are built in, made at its first
  // use.
  BoundExprArena& arena();

 private:
  const BinderContext& context_;
  std::shared_ptr<BoundExprArena> arena_;
  std::uint64_t hidden_counter_ = 0;
  bool checking_exists_body_ = false;
  std::vector<std::string> parameter_names_;
};

// The catalog entry named `name` as the statement's transaction sees it:
// null when there is none, or when the entry is a table made by a
// transaction that began after the statement's own. The caller holds
// `shared().mutex`.
inline const CatalogEntry* visible_entry(const BindState& state, std::string_view name) {
  const SharedCatalog& shared = state.shared();
  const CatalogEntry* entry = shared.catalog.get_entry(name);
  const std::optional<std::uint64_t> reader = state.context().snapshot_txn;
  if (entry == nullptr || !reader) return entry;
  const auto maker = shared.table_makers.find(entry->id());
  return maker != shared.table_makers.end() && maker->second > *reader ? nullptr : entry;
}

}  // namespace tolv::binder
