// Grouping and folding alone (`aggregate_groups`) over an Int64 key of
// `groups` distinct values with the aggregates COUNT(*), AVG(Double) and
// MAX(Int64): the one pass on the calling thread, and the split (blocks
// and 64 shards) on a pool of one and of four threads. Arguments: rows,
// groups. The row count where the split on four threads overtakes the one
// pass sets `kParallelAggregateRows`; the one-thread pool shows the split's
// own cost.
#include <memory>
#include <vector>

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include "core/common/task_system.h"
#include "core/processor/aggregate/grouped_aggregate.h"

namespace tolv::processor {
namespace {

struct Input {
  std::vector<std::shared_ptr<arrow::Array>> keys;
  std::vector<AggregateInput> aggregates;
};

Input make_input(int64_t rows, int64_t groups) {
  arrow::Int64Builder key;
  arrow::Int64Builder age;
  arrow::DoubleBuilder score;
  for (int64_t i = 0; i < rows; ++i) {
    (void)key.Append((i * 31) % groups);
    (void)age.Append((i * 7919) % 80 + 18);
    (void)score.Append(static_cast<double>(i % 1000) / 10.0);
  }
  Input in;
  in.keys.push_back(*key.Finish());
  in.aggregates = {{AggregateKind::CountStar, nullptr},
                   {AggregateKind::Avg, *score.Finish()},
                   {AggregateKind::Max, *age.Finish()}};
  return in;
}

WorkerPool* pool(size_t threads) {
  static WorkerPool one(1);
  static WorkerPool four(4);
  return threads == 1 ? &one : &four;
}

// `threads` 0: one pass on the calling thread; otherwise the split on a
// pool of that many threads.
void run(benchmark::State& state, size_t threads) {
  const Input in = make_input(state.range(0), state.range(1));
  const auto rows = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto out = threads == 0 ? aggregate_groups(in.keys, in.aggregates, rows, nullptr, UINT32_MAX)
                            : aggregate_groups(in.keys, in.aggregates, rows, pool(threads), 0);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AggregateOneThread(benchmark::State& state) { run(state, 0); }
// The sharded split on a pool of one thread: its cost over the plain run.
void BM_AggregateShardedOneWorker(benchmark::State& state) { run(state, 1); }
void BM_AggregateSharded(benchmark::State& state) { run(state, 4); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {5'000, 20'000, 50'000, 200'000, 1'000'000}) {
    for (int64_t groups : {10, 1000, 100'000}) {
      if (groups <= rows) b->Args({rows, groups});
    }
  }
}

BENCHMARK(BM_AggregateOneThread)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AggregateShardedOneWorker)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AggregateSharded)->Apply(sizes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tolv::processor
