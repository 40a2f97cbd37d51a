// Column building and cell reading, each against a reference in the same
// binary: a vector's block copy against a bare memcpy of its bytes, a
// column built from values against Arrow's builder fed the same numbers,
// and cell reads against reading the Arrow array directly.
#include <cstring>
#include <vector>

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/columnar/data_chunk.h"
#include "core/common/columnar/vector.h"

namespace tolv {
namespace {

// Pairs each column operation with a reference doing the same work over 1,048,576 rows, so the
// ratio within a pair shows what the engine's own path adds. Input is built before the timed loop,
// which leaves only the copy, build or read inside it. filled_int64_vector feeds the copy and read
// pairs, while the two building benchmarks fill a list of Value themselves. Each benchmark counts
// iterations times kRows as its items, so the rates compare directly.
constexpr uint64_t kRows = 1 << 20;

ValueVector filled_int64_vector() {
  ValueVector vector(PhysicalType::Int64, kRows);
  for (uint64_t row = 0; row < kRows; ++row) vector.set_i64(row, static_cast<int64_t>(row * 7));
  return vector;
}

void BM_VectorToArrow(benchmark::State& state) {
  ValueVector vector = filled_int64_vector();
  for (auto _ : state) benchmark::DoNotOptimize(vector.to_arrow());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_VectorToArrow);

void BM_ReferenceMemcpy(benchmark::State& state) {
  ValueVector vector = filled_int64_vector();
  // Allocated once before timing, so the loop measures the byte copy without the cost of a new
  // buffer per pass.
  std::vector<uint8_t> target(vector.data().size());
  for (auto _ : state) {
    std::memcpy(target.data(), vector.data().data(), target.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ReferenceMemcpy);

void BM_ValuesToArrow(benchmark::State& state) {
  std::vector<Value> values;
  for (uint64_t row = 0; row < kRows; ++row) values.push_back(Value::int64(static_cast<int64_t>(row)));
  for (auto _ : state) benchmark::DoNotOptimize(values_to_arrow(values));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ValuesToArrow);

void BM_ReferenceArrowBuilder(benchmark::State& state) {
  std::vector<Value> values;
  for (uint64_t row = 0; row < kRows; ++row) values.push_back(Value::int64(static_cast<int64_t>(row)));
  for (auto _ : state) {
    arrow::Int64Builder builder;
    (void)builder.Reserve(kRows);
    // UnsafeAppend skips the capacity check, so the reservation must cover the whole list: values
    // holds exactly kRows entries.
    for (const Value& v : values) builder.UnsafeAppend(v.as_int64());
    benchmark::DoNotOptimize(builder.Finish());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ReferenceArrowBuilder);

void BM_ChunkGetValue(benchmark::State& state) {
  DataChunk chunk({filled_int64_vector().to_arrow()});
  for (auto _ : state) {
    int64_t sum = 0;
    // The sum comes to 7 * (0 + ... + 1,048,575) = 3,848,287,027,200, well inside int64_t; using
    // it afterwards keeps the reads from being optimised away.
    for (uint64_t row = 0; row < kRows; ++row) sum += chunk.get_value(0, row)->as_int64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ChunkGetValue);

void BM_ReferenceArrayRead(benchmark::State& state) {
  auto array = filled_int64_vector().to_arrow().array;
  // The local array pointer keeps the data alive after the temporary vector is gone. The cast is
  // unchecked and relies on the vector having been made as Int64.
  const auto& ints = static_cast<const arrow::Int64Array&>(*array);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int64_t row = 0; row < ints.length(); ++row) sum += ints.IsNull(row) ? 0 : ints.Value(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ReferenceArrayRead);

}  // namespace
}  // namespace tolv
