// What an EXISTS node of a bound tree holds: the body as written (its text),
// its shape for the enclosing scope (query/exists_shape.h: the bound body,
// the types its parameters were bound with, the pins) and the plan of that
// bound body.
//
// The plan is made once per record (`body_plan`, with
// core/main/connection/query_processing.h's `plan_exists_body`) while the
// statement is planned (exists_bodies.h); a node the planning walk does not
// reach is planned by the first run that evaluates it. A planning error is
// kept in the record and reported only by a run whose rows reach the node. A
// cached plan of the statement keeps the record and so the body's plan, so
// later runs plan nothing. Its enclosing values are the body's parameters,
// given per run.
//
// Thread safety: the text and the shape are set when the record is made and
// never change; `body_plan` may be called from any thread and makes the
// plan once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolv::planner {
class LogicalOperator;
}

namespace tolv::binder {

struct ExistsShape;  // query/exists_shape.h

class ExistsSubquery {
 public:
  // The plan of the bound body, or the text of the error planning it gave
  // (a run reports it, as a run that planned the body would).
  using Plan = std::shared_ptr<const std::vector<planner::LogicalOperator>>;
  using PlanResult = std::expected<Plan, std::string>;
  using Planner = std::function<PlanResult(const ExistsShape& shape)>;

  ExistsSubquery(std::string text, std::shared_ptr<const ExistsShape> shape);
  ~ExistsSubquery();
  ExistsSubquery(const ExistsSubquery&) = delete;
  ExistsSubquery& operator=(const ExistsSubquery&) = delete;

  // How many records exist now in the process: none means no bound tree
  // holds an EXISTS with a body, so a walk looking for one can be skipped.
  static std::size_t live_count();

  // The body as written, as its parser tree prints: how the node prints
  // and compares.
  const std::string& text() const { return text_; }
  // None before the body is shaped.
  const std::shared_ptr<const ExistsShape>& shape() const { return shape_; }
  // Whether the shape holds a bound body to plan.
  bool has_body() const;

  // The body's plan, made by `plan` on the first call; null for a record
  // without a bound body.
  const PlanResult* body_plan(const Planner& plan) const;

 private:
  std::string text_;
  std::shared_ptr<const ExistsShape> shape_;
  mutable std::once_flag planned_;
  mutable PlanResult plan_;
};

using ExistsSubqueryHandle = std::shared_ptr<const ExistsSubquery>;

// Where the rows an EXISTS is evaluated over hold what its body reads of
// them, decided before the plan runs (processor/operator/read_positions.h).
// Per key variable v (`ExistsShape::keys`, in order): the column "{v}._id",
// or, `in_value` set, the column "v" whose values are whole nodes (their
// "_id" field). Per value (`ExistsShape::values`, in order) "v" or "v.k":
// the column of that name, or, `in_value` set, the field k of column "v".
struct ExistsOuterColumn {
  std::uint32_t at = 0;
  bool in_value = false;
  bool operator==(const ExistsOuterColumn&) const = default;
};
struct ExistsOuterColumns {
  std::vector<ExistsOuterColumn> keys;
  std::vector<ExistsOuterColumn> values;
  bool operator==(const ExistsOuterColumns&) const = default;
};

}  // namespace tolv::binder
