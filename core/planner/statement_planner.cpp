/*
 * Maps a bound statement to its logical plan by visiting the statement's kind with a set of
 * overloads. Queries and both sides of a UNION go to plan_query, CREATE and MERGE to the write
 * planner, and the other kinds with an overload fill one record from the statement's fields.
 * EXPLAIN re-enters plan_statement for its inner statement. No state outlives a call.
 */
#include "core/planner/statement_planner.h"

#include <utility>

#include "core/planner/query_planner.h"
#include "core/planner/write_planner.h"

namespace tolv::planner {

namespace {

using S = binder::BoundStatement;
using Result = std::expected<LogicalPlan, PlanError>;

LogicalPlan single(LogicalOperator op) {
  LogicalPlan plan;
  plan.push_back(std::move(op));
  return plan;
}

PlanOptions sorted(const ast::OptionMap& options) { return PlanOptions(options.begin(), options.end()); }

// An OperatorBox takes one operator, while a plan is a list. A list of one gives up its operator
// unwrapped; a longer list, and an empty one too, goes through wrap_plan.
LogicalOperator as_one_operator(LogicalPlan plan) {
  if (plan.size() == 1) return std::move(plan.front());
  return wrap_plan(std::move(plan));
}

struct Planner {
  Result operator()(const S::Query& q) const { return plan_query(q); }
  Result operator()(const S::StandaloneCall& s) const {
    // Records are filled by position, so the values must follow the field order in
    // write_records.h; the closing number is the cardinality.
    return single(LogicalStandaloneCall{s.function_name, s.args, 1});
  }
  Result operator()(const S::CreateNodeTable& s) const {
    return single(LogicalCreateNodeTable{s.name, s.columns, s.primary_key, 1});
  }
  Result operator()(const S::CreateRelTable& s) const {
    return single(LogicalCreateRelTable{s.name, s.from, s.to, s.columns, 1});
  }
  Result operator()(const S::DropTable& s) const { return single(LogicalDropTable{s.name, 1}); }
  Result operator()(const S::CopyFrom& s) const {
    return single(LogicalCopyFrom{s.table_name, s.table_id, s.file_path, sorted(s.options), 0});
  }
  Result operator()(const S::AlterTable& s) const { return single(LogicalAlterTable{s.table_name, s.action, 1}); }
  Result operator()(const S::CreateVectorIndex& s) const {
    return single(LogicalCreateVectorIndex{s.index_name, s.table_name, s.column_name, s.metric, s.dimensions, 1});
  }
  Result operator()(const S::CreateIndex& s) const {
    return single(LogicalCreateIndex{s.index_type, s.index_name, s.table_name, s.column_name, 1});
  }
  Result operator()(const S::DropIndex& s) const { return single(LogicalDropIndex{s.index_name, s.table_name, 1}); }
  Result operator()(const S::Union& s) const {
    auto left = plan_query(*s.left);
    // The left side's error returns before the right side is planned, so when both would fail the
    // left one is reported.
    if (!left) return left;
    auto right = plan_query(*s.right);
    if (!right) return right;
    return single(LogicalUnion{OperatorBox(as_one_operator(std::move(*left))),
                               OperatorBox(as_one_operator(std::move(*right))), s.all, 0});
  }
  Result operator()(const S::Merge& s) const { return plan_merge(s.merge, true); }
  Result operator()(const S::CreateDml& s) const { return plan_create_patterns(s.patterns); }
  Result operator()(const S::Explain& s) const {
    auto inner = plan_statement(*s.inner);
    if (!inner) return inner;
    // This must come before as_one_operator, which would wrap an empty plan into an operator and
    // hide it. An inner statement that lands in the catch-all overload below ends here.
    if (inner->empty()) return std::unexpected(PlanError::empty_explain());
    return single(LogicalExplain{OperatorBox(as_one_operator(std::move(*inner))), s.explain_type, 1});
  }
  Result operator()(const S::CreateSequence& s) const {
    return single(LogicalCreateSequence{s.name, s.if_not_exists, s.or_replace, s.start_with, s.increment,
                                        s.min_value, s.max_value, s.cycle, 1});
  }
  Result operator()(const S::DropSequence& s) const { return single(LogicalDropSequence{s.name, s.if_exists, 1}); }
  Result operator()(const S::ExportDatabase& s) const {
    return single(LogicalExportDatabase{s.file_path, s.file_type, s.schema_only, sorted(s.options), 1});
  }
  Result operator()(const S::ImportDatabase& s) const {
    return single(LogicalImportDatabase{s.file_path, s.query, s.index_query, 1});
  }
  Result operator()(const S::CreateFtsIndex& s) const {
    return single(LogicalCreateFtsIndex{s.index_name, s.table_name, s.column_name, s.if_not_exists, s.docs_table,
                                        s.terms_table, s.posting_table, 1});
  }
  // COPY TO, CREATE MACRO and kinds 21 to 32: run by the statement executor.
  template <typename T>
  Result operator()(const T&) const {
    // An exact overload above wins over this template, so it takes just the kinds that have none.
    // A newly added kind therefore compiles without an overload and plans to nothing.
    return LogicalPlan{};
  }
};

}  // namespace

std::expected<LogicalPlan, PlanError> plan_statement(const binder::BoundStatement& statement) {
  return std::visit(Planner{}, statement.kind);
}

std::expected<LogicalPlan, PlanError> plan_statement(binder::BoundStatement&& statement) {
  if (auto* call = statement.as<S::StandaloneCall>()) {
    return single(LogicalStandaloneCall{call->function_name, std::exchange(call->args, {}), 1});
  }
  // Other kinds go through the const overload, so `statement` keeps its fields.
  return plan_statement(std::as_const(statement));
}

}  // namespace tolv::planner
