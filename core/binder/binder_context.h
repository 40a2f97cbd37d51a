// The binder's input besides the statement, and the state of binding one
// statement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/catalog/catalog.h"

namespace tolv::binder {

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
  };
  std::map<std::string, ParameterType, std::less<>> parameter_types = {};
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

 private:
  const BinderContext& context_;
  std::uint64_t hidden_counter_ = 0;
};

}  // namespace tolv::binder
