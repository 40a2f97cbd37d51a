// Joining the pattern parts of a query (node scans, variable-length
// expansions, UNWIND, cycle intersections) into one operator, in the order
// they were planned: single-variable WHERE conjuncts are copied into the
// predicates of the node scans they concern, then the parts are folded left
// to right into HashJoin nodes (where a WHERE equality links a variable of
// the new part with one already joined) or CrossProduct nodes.
//
// An equality becomes a join key only once both of its variables are on the
// two sides: WHERE b.x = c.y over parts [a, b, c] keys the join that adds c,
// not the one that adds b (whose sides hold no c). Either operand may be an
// expression (a.x + 1 = b.y, a.id = i % 1000): the join evaluates it on the
// side whose variables it reads.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::planner {

// An equality whose operands read disjoint, non-empty sets of variables,
// found in a WHERE clause: a join of rows carrying one operand's variables
// with rows carrying the other's may key on it.
struct JoinCondition {
  std::set<std::string> left_vars;   // what the left operand reads
  std::set<std::string> right_vars;  // what the right operand reads
  binder::BoundExprHandle expression;  // the whole equality, as the join key takes it

  // Whether one operand reads only variables of `a` and the other only
  // variables of `b`.
  bool links(const std::set<std::string>& a, const std::set<std::string>& b) const;
};

struct JoinTree {
  enum class Kind : std::uint8_t { Leaf, HashJoin, Cross };
  Kind kind = Kind::Leaf;
  std::optional<LogicalOperator> leaf;
  std::vector<binder::BoundExprHandle> keys;  // HashJoin only
  std::unique_ptr<JoinTree> left;
  std::unique_ptr<JoinTree> right;
};

// `parts` must not be empty. `condition` is the pending WHERE (null: none);
// it is not changed (the query's Filter still evaluates it whole).
JoinTree order_joins(LogicalPlan parts, const binder::BoundExprHandle& condition);

// Appends the tree's operators to `plan`: a leaf's operator, or a HashJoin
// (build side = the left subtree, probe side = the right, both wrapped) or
// CrossProduct (left, right, both wrapped).
void materialize_join_tree(JoinTree tree, LogicalPlan& plan);

// Adds to each aliased ScanNode's predicate the conjuncts of `condition`
// that name its alias and nothing else (And-ed onto an existing predicate),
// leaving out those a scan cannot evaluate or that must not run twice
// (can_evaluate_in_scan, early_filters.h).
void push_down_scan_predicates(LogicalPlan& parts, const binder::BoundExprHandle& condition);

// The conjuncts of a condition's And nodes (left operand's first; anything
// else is one), each a handle sharing the condition's tree. The condition
// must not be null.
std::vector<binder::BoundExprHandle> split_conjuncts(const binder::BoundExprHandle& condition);
// `condition AND more`; either alone when the other is null (a scan's or a
// step's predicate taking more conjuncts after those it has).
binder::BoundExprHandle and_onto(binder::BoundExprHandle condition, binder::BoundExprHandle more);

// The variables an expression names (EXISTS, constants, parameters and
// stars name none).
std::set<std::string> expression_variables(const binder::BoundExpr& expression);

// The Variable an operand reaches through any PropertyAccess chain, or none.
const std::string* reduce_to_variable(const binder::BoundExpr& expression);

// The equalities among the top-level And conjuncts of `condition` that may
// key a join, in order: each operand reads at least one variable, no
// variable is read by both, and each operand may be evaluated once per row
// of its own side instead of once per pair (can_evaluate_in_scan,
// early_filters.h: no volatile call, no EXISTS, only kinds a join reads
// columns for).
std::vector<JoinCondition> collect_join_conditions(const binder::BoundExprHandle& condition);

// The variables each operand of `equality` reads, when it is a join
// equality as `collect_join_conditions` takes them; none otherwise.
std::optional<std::pair<std::set<std::string>, std::set<std::string>>> join_operand_variables(
    const binder::BoundExpr& equality);

}  // namespace tolv::planner
