// EXISTS subqueries correlated with the rows of the enclosing query.
//
// The binder shapes each EXISTS body for its enclosing scope
// (core/binder/query/exists_shape.h): its key variables, the enclosing
// values it reads as parameters, how a SKIP or LIMIT counts and how the
// keys are pinned. `correlated_exists` runs that shape for a chunk of
// enclosing rows and answers, for each row, whether the body has a row
// for it:
//
// - With key variables, a row passes when the identities of all its keys
//   (its "{v}._id" column, or the "_id" field of a node value in column
//   "v" after an aggregation) occur together in one row of the body's
//   result: a semi join, one run for many rows. A window (the body's last
//   SKIP or LIMIT) counts the body's rows per set of identities. A body
//   that runs per key identities runs once per distinct set of them, the
//   identities given as the pins' parameters; a body that runs for listed
//   enclosing rows is given the identities of the rows no earlier run was
//   asked about (an `ExistsMemo` keeps which were asked).
// - Each distinct set of the enclosing values the body reads is one run,
//   given those values as they are, of their own kind (a FLOAT stays a
//   FLOAT), beside the values the enclosing run already gives
//   (`inherited`); an `ExistsMemo` keeps the answers for the later chunks
//   of the same operator.
// - A body that reads nothing of the enclosing rows runs once, and every
//   row gets its answer.
//
// The body is planned once per kinds of the values its runs are given
// (`SubqueryPrepare`: the body bound with the statement when the values
// type its parameters as it was bound, else bound with each parameter
// typed as its value's kind); every run then executes that plan with the
// run's values. Nothing of the body is rewritten at run time.
//
// `prepare` binds and plans one body; its error text is returned unchanged,
// as is a run's. Other errors: "EXISTS subquery result has no column '{}'"
// (a WITH in the body dropped a key variable), "EXISTS subquery reads
// '{}', which the enclosing rows do not hold".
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
#include "core/binder/query/exists_shape.h"
#include "core/processor/execution_context.h"

namespace tolv {

using binder::KeyPin;
using binder::KeyPins;

// One body bound and planned: runs it with values for its parameters.
using BodyRun =
    std::function<std::expected<std::vector<DataChunk>, std::string>(const processor::EnclosingValues& values)>;
// Plans the shaped body (with the shape's pins) for parameters typed as
// the kinds of their values in `values` (the values of the first run the
// plan serves): the shape's bound body when it was bound for those types,
// else the body bound for them.
using SubqueryPrepare = std::function<std::expected<BodyRun, std::string>(const binder::ExistsShape& shape,
                                                                          const processor::EnclosingValues& values)>;

// A shape with where the enclosing rows hold its keys and values, and its
// plans by the kinds of their values (correlated_exists.cpp).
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
// the body runs only for values no earlier call answered, and its plans
// are kept there. `inherited`: the parameters the enclosing run already
// gives values (the statement's, or an enclosing EXISTS body's); the
// shape's own are named apart from them, and every run is given them.
// `placed`: where `outer` holds the keys and values, placed before the plan
// ran (bound_expr.h, `Exists::outer`); they are taken there unless `outer`
// is not the input the plan foresaw (a placed column past its width, or
// one read as whole nodes that holds none). Elsewhere they are found by
// name once per layout of `outer`. In check mode (plan_fields.h) a placed
// column the name lookup finds elsewhere fails with "Internal error: the
// enclosing {key|value} {name} of EXISTS is placed at column {p} where the
// input has [..]" ("the _id of column {p}", "the field {k} of column {p}"
// for whole values).
std::expected<std::vector<uint8_t>, std::string> correlated_exists(
    const std::shared_ptr<const binder::ExistsShape>& shape, const DataChunk& outer, const SubqueryPrepare& prepare,
    ExistsMemo* memo = nullptr, const processor::EnclosingValues* inherited = nullptr,
    const binder::ExistsOuterColumns* placed = nullptr);

}  // namespace tolv
