// The join-order search over runs of n node scans joined in a chain
// (s0.k = s1.k, s1.k = s2.k, ...) and in a clique of equalities; the search
// enumerates about 3^n splits, at most 15 relations.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/binder/query/bind_expression.h"
#include "core/optimizer/join_order.h"

namespace {

using namespace tolv::planner;  // NOLINT: the plan records

using B = tolv::binder::BoundExpr;

// `s{i}.k`, as binding makes it for an unlabelled variable.
tolv::binder::BoundExprHandle key_of(int i) {
  B::Children object;
  object.push_back(B(B::ColumnRef{fmt::format("s{}", i)}));
  return std::make_shared<const B>(B::PropertyRef{"k"}, std::move(object));
}

LogicalPlan run_of(int n, bool clique) {
  LogicalPlan run;
  for (int i = 0; i < n; ++i) {
    LogicalScanNode s;
    s.table_name = "T";
    s.alias = fmt::format("s{}", i);
    s.cardinality = 10 + static_cast<std::uint64_t>(i) * 37 % 1000;
    run.push_back(std::move(s));
  }
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < (clique ? n : i + 2); ++j) {
      run.push_back(LogicalFilter{tolv::binder::bound_equal(key_of(i), key_of(j)), {}, 0});
    }
  }
  return run;
}

void BM_JoinOrderChain(benchmark::State& state) {
  const LogicalPlan run = run_of(static_cast<int>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(tolv::optimizer::optimize_join_order(run));
}

void BM_JoinOrderClique(benchmark::State& state) {
  const LogicalPlan run = run_of(static_cast<int>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(tolv::optimizer::optimize_join_order(run));
}

BENCHMARK(BM_JoinOrderChain)->Arg(4)->Arg(8)->Arg(12)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinOrderClique)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace
