/*
 * Counts the live records and plans each record's body on the first request, if it has one.
 */
#include "core/binder/exists_subquery.h"

#include <atomic>

#include "core/binder/query/exists_shape.h"

namespace tolv::binder {

namespace {

std::atomic<std::size_t> live_records{0};

}  // namespace

ExistsSubquery::ExistsSubquery(std::string text, std::shared_ptr<const ExistsShape> shape)
    : text_(std::move(text)), shape_(std::move(shape)) {
  live_records.fetch_add(1, std::memory_order_relaxed);
}

ExistsSubquery::~ExistsSubquery() { live_records.fetch_sub(1, std::memory_order_relaxed); }

std::size_t ExistsSubquery::live_count() { return live_records.load(std::memory_order_relaxed); }

bool ExistsSubquery::has_body() const { return shape_ != nullptr && shape_->body != nullptr; }

const ExistsSubquery::PlanResult* ExistsSubquery::body_plan(const Planner& plan) const {
  if (!has_body()) return nullptr;
  // Concurrent callers wait here until plan_ is set. A returned error is kept like a plan, while a
  // planner that throws leaves the next call to try again.
  std::call_once(planned_, [&] { plan_ = plan(*shape_); });
  return &plan_;
}

}  // namespace tolv::binder
