#include "core/binder/exists_subquery.h"

#include "core/binder/query/exists_shape.h"

namespace tolv::binder {

bool ExistsSubquery::has_body() const { return shape_ != nullptr && shape_->body != nullptr; }

const ExistsSubquery::PlanResult* ExistsSubquery::body_plan(const Planner& plan) const {
  if (!has_body()) return nullptr;
  std::call_once(planned_, [&] { plan_ = plan(*shape_); });
  return &plan_;
}

}  // namespace tolv::binder
