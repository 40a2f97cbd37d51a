// EXISTS subqueries correlated with the rows of the enclosing query.
//
// The binder gives every pattern element of the body that names an outer
// node or relationship the outer variable's label (bind_expression.h), so
// the body can be planned and run on its own. `correlated_exists` then
// answers, for each enclosing row, whether the body has a row for it:
//
// - Key variables: the body's pattern variables (MATCH, OPTIONAL MATCH)
//   whose identity the enclosing rows carry: a "{v}._id" column, or the
//   "_id" field of a node value in column "v" (after an aggregation). The body runs
//   without its RETURN (which does not decide whether a row exists), and a
//   row passes when the identities of all its key variables occur together
//   in one row of the body's result: a semi join, one run for many rows.
//   Every WITH of the body carries the key variables bound before it (so a
//   grouping WITH groups per enclosing node). An enclosing node that only
//   an EXISTS inside the body names is matched first by the body (its label
//   as that pattern gives it), so the inner EXISTS correlates through the
//   body's rows. Such a body (unless it runs per key identities, below)
//   runs for the enclosing rows it is asked about alone: it unwinds the
//   list of their key identities (the parameter "enclosing#rows", named
//   apart at each level as the outer values below) into one variable per
//   key variable, matches each such node to its identity, and every key
//   variable is pinned to its own (`KeyPin::from`), so the inner EXISTS
//   runs for the enclosing rows' nodes, not for every node of the label.
//   An `ExistsMemo` keeps which identities were asked.
// - A SKIP or LIMIT (in a WITH or the RETURN of a body with key variables)
//   counts the rows of one enclosing row, as the body would for that row
//   alone. On the body's last clause, when that clause has no aggregate,
//   the clause carries the key variables and loses its SKIP, LIMIT and
//   ORDER BY, and a row passes when the body's rows for its identities
//   outnumber the SKIP (and the LIMIT is not 0). Otherwise the body runs
//   once per distinct set of key identities, with the keys pinned to
//   parameters ("enclosing#pin#{k}") that each run gives the identities
//   (`KeyPins`); a RETURN that limits its rows is kept.
// - Outer values: a variable the body does not define, or a property
//   `v.key` of such a variable, that names a column of the enclosing rows
//   is read through the parameter "enclosing#{column}" (named
//   "enclosing#{column}#{n}" instead when the enclosing run already gives n
//   parameters, so every level of nested bodies names its own apart), and
//   each run is given that row's value as it is, of its own kind (a FLOAT
//   stays a FLOAT). Rows with equal values share one run of the body,
//   and an `ExistsMemo` keeps the answers for the later chunks of the same
//   operator.
// - A body that names nothing of the enclosing rows runs once, and every
//   row gets its answer.
//
// The body is shaped once for the columns of the enclosing rows (a later
// chunk with other columns shapes it anew) and bound and planned once per
// kinds of the values its runs are given (`SubqueryPrepare`, typing each
// parameter as its value's kind); every run then executes that plan with
// the run's values. Nothing of the shape is rewritten per run.
//
// `prepare` binds and plans one body; its error text is returned unchanged,
// as is a run's. Other error: "EXISTS subquery result has no column '{}'"
// (a WITH in the body dropped a key variable).
//
// Thread safety: a function of its arguments; an `ExistsMemo` and a
// `PreparedExists` serve one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/parser/ast/clause.h"
#include "core/processor/execution_context.h"

namespace tolv {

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

// One body bound and planned: runs it with values for its parameters.
using BodyRun =
    std::function<std::expected<std::vector<DataChunk>, std::string>(const processor::EnclosingValues& values)>;
// Binds and plans `body` with `pins`, each parameter typed as the kind of
// its value in `values` (the values of the first run the plan serves).
using SubqueryPrepare = std::function<std::expected<BodyRun, std::string>(
    const ast::Query& body, const processor::EnclosingValues& values, const KeyPins& pins)>;

// The body as shaped for one operator's enclosing rows, with its plans by
// the kinds of their values (correlated_exists.cpp).
struct PreparedExists;

// The answer of a body for one set of the enclosing values it reads.
struct ExistsAnswer {
  bool filled = false;
  bool any = false;                         // a body without key variables
  std::unordered_set<std::string> present;  // the key identities found
  // A body that runs for listed enclosing rows only: the key identities
  // its runs were asked about so far (`present` holds those it found).
  std::unordered_set<std::string> asked;
};

struct ValuesHash {
  size_t operator()(const std::vector<Value>& values) const;
};

// Answers kept between the chunks of one operator, by the enclosing values
// the body reads (an empty list when it reads none): within one operator
// the body and the snapshot do not change, so neither do its answers.
// `prepared` may be shared beyond the operator (the plans of an EXISTS
// inside a body serve every run of that body).
struct ExistsMemo {
  std::unordered_map<std::vector<Value>, ExistsAnswer, ValuesHash> answers;
  std::shared_ptr<PreparedExists> prepared;
};

// One flag per row of `outer` (1: the body has a row for it). With `memo`,
// the body runs only for values no earlier call answered, and its shape and
// plans are kept there. `inherited`: the parameters the enclosing run
// already gives values (the statement's, or an enclosing EXISTS body's);
// the body's own are named apart from them, and every run is given them.
std::expected<std::vector<uint8_t>, std::string> correlated_exists(
    const ast::Query& body, const DataChunk& outer, const SubqueryPrepare& prepare, ExistsMemo* memo = nullptr,
    const processor::EnclosingValues* inherited = nullptr);

}  // namespace tolv
