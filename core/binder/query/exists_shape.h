// The shape of an EXISTS body, made when the body is bound.
//
// The body is correlated with the rows of the enclosing query
// (core/processor/correlated_exists.h runs it); what it needs from them is
// known from the enclosing scope, so the binder works it out once:
//
// - Key variables: the body's pattern variables (MATCH, OPTIONAL MATCH)
//   that name an enclosing node or relationship. The body runs without its
//   RETURN (which does not decide whether a row exists), and an enclosing
//   row passes when the identities of all its key variables occur together
//   in one row of the body's result. Every WITH of the body carries the key
//   variables bound before it (so a grouping WITH groups per enclosing
//   node). An enclosing node that only an EXISTS inside the body names is a
//   key too, matched first by the body (its label as that pattern gives
//   it), so the inner EXISTS correlates through the body's rows. Such a
//   body (unless it runs per key identities, below) runs for the enclosing
//   rows it is asked about alone: it unwinds the list of their key
//   identities (the parameter "enclosing#rows{level}") into one variable
//   per key variable, matches each such node to its identity, and every key
//   variable is pinned to its own (`KeyPin::from`).
// - A SKIP or LIMIT (in a WITH or the RETURN of a body with key variables)
//   counts the rows of one enclosing row. On the body's last clause, when
//   that clause has no aggregate, the clause carries the key variables and
//   loses its SKIP, LIMIT and ORDER BY (`window` keeps them: a row passes
//   when the body's rows for its identities outnumber the SKIP and the
//   LIMIT is not 0). Otherwise the body runs once per distinct set of key
//   identities, the keys pinned to parameters "enclosing#pin#{k}{level}".
// - Outer values: a value variable of the enclosing scope that the body
//   does not define, or a property `v.key` of an enclosing node or
//   relationship `v` the body does not define, is read through the
//   parameter "enclosing#{k}{level}" (k: the k-th such value). `values`
//   names the enclosing column each one reads ("v" or "v.key").
//
// - The shaped body is bound with the statement (exists_binding.h) and
//   held as `body` with the types its parameters were bound with.
//
// `level` names a body's parameters apart from those its run is already
// given (the statement's, an enclosing body's): "" when none are given,
// "#{n}" when n are (`enclosing_level`).
//
// Thread safety: a shape is immutable once made and shared by the plans
// that hold its EXISTS expression.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/scope.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

struct BoundStatement;  // bound_statement.h

// The stem of the parameters that stand for enclosing values (no written
// parameter name holds "#").
inline constexpr std::string_view kEnclosingParameter = "enclosing#";

// A key variable held in a run of the body, checked right after the clause
// that first binds it: to the value of the parameter `parameter` (an
// identity the run is given), or, when `from` names a variable of the body
// (an enclosing identity the body unwound), to that variable's value.
struct KeyPin {
  std::string variable;
  std::string parameter;
  std::string from;
  bool operator==(const KeyPin&) const = default;
};
using KeyPins = std::vector<KeyPin>;

// The kind of the enclosing query's variable `name`, none when it has none.
using OuterVariables = std::function<std::optional<VariableKind>(std::string_view name)>;

struct ExistsShape {
  // The SKIP and LIMIT of the body's last clause, counted per enclosing
  // row over one run of the body.
  struct RowWindow {
    uint64_t skip = 0;
    std::optional<uint64_t> limit;
    bool keeps(uint64_t rows) const { return rows > skip && limit.value_or(1) > 0; }
  };

  ast::Query query;  // the body as it runs
  // The key variables (the body's own, then those only a nested EXISTS
  // names), as the enclosing rows name them.
  std::vector<std::string> keys;
  std::optional<RowWindow> window;
  bool per_key = false;                     // one run per set of key identities
  std::vector<std::string> key_parameters;  // per key, under `per_key`
  bool from_rows = false;                   // runs for the listed enclosing rows
  std::string rows_parameter;
  KeyPins pins;
  // The enclosing columns the body reads, and the parameter of each.
  std::vector<std::string> values;
  std::vector<std::string> value_parameters;

  // The body bound with the enclosing statement (its pins applied) for
  // runs whose parameters, the enclosing run's and its own, type as
  // `body_types` (the types the enclosing columns give them); none when
  // binding it failed, so that a run binds it and reports the error.
  using ParameterTypes = std::map<std::string, BinderContext::ParameterType, std::less<>>;
  std::shared_ptr<const BoundStatement> body;
  ParameterTypes body_types;
};

// "" when a run is given no parameters beside the body's own, else "#{given}".
std::string enclosing_level(size_t given);

// The shape of `body` (bound already, its outer variables labelled) under
// an enclosing scope described by `outer`.
std::shared_ptr<ExistsShape> shape_exists(const ast::Query& body, const OuterVariables& outer,
                                                std::string_view level);

}  // namespace tolv::binder
